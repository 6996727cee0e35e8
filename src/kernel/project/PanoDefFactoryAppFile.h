#pragma once
// Reading ".pano" projects: the document source that parses a project file into
// section records, and the factory that assembles a panorama definition from it.

#include "DAzido/Version.h"
#include "DAzido/ZMessageConnector.h"
#include "ZImage/WeightTables.h"
#include "kernel/project/PanoFileSections.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtXml/QDomElement>

#include <vector>

class PanoDef;

// File-model tests of the conversions of older projects.
bool IsVersionAtLeast(const Version& fileModel, const QString& text);
bool IsVersionAtMost(const Version& fileModel, const QString& text);
bool IsVersionBelow(const Version& fileModel, const QString& text);

// Turns pictures with EXIF orientation 6 or 8 by a quarter turn, with their control
// points (projects of file model 1.5 and older).
void RotatePortraitPictures(PanoDef& pano);

class FactoryFrom
{
public:
    FactoryFrom() = default;
    FactoryFrom(const FactoryFrom&) = delete;
    FactoryFrom& operator=(const FactoryFrom&) = delete;
    virtual bool IsInteractive() const = 0;
    virtual ~FactoryFrom() = default;
};

class FactoryFromAppFile : public FactoryFrom
{
public:
    FactoryFromAppFile(QString path, QStringList pictures, bool relocated, qint32 autoActions);
    ~FactoryFromAppFile() override = default;

    bool IsInteractive() const override { return false; }

    // Parses the file and reads every section. False when fewer than two pictures
    // are listed; throws when the file cannot be opened or a Match section lacks
    // its pair or size.
    bool Read();

    // 1 every picture where the project says, 2 every missing one found in the
    // project's folder, 0 at least one found nowhere.
    static qint32 CheckImages(QString path, QStringList& found, QStringList& relocated);
    // Links between the first pictures of the stacks of a template project.
    static std::vector<LGLink> ReadTemplate(QString path);

    // Section readers: a null section reads as one without elements.
    void ReadVersionSection(const QDomElement& section);
    static void ReadEditorOptionsSection(const QDomElement& section, EditorOptionsSection& out);
    static void ReadFinalRenderSection(const QDomElement& section, FinalRenderSection& out);
    static void ReadImageSection(const QDomElement& section, ImageSectionList& images);
    static void ReadCameraSection(const QDomElement& section, CameraSectionList& cameras);
    static void ReadColorSection(const QDomElement& section, ColorSectionList& colors);
    // Throws on a missing or negative pair index or size. Problems it mends are
    // appended to warnings when given.
    static void ReadMatchSection(const QDomElement& section, MatchRecordList& matches,
                                 QStringList* warnings = nullptr);
    static void ReadStacksSection(const QDomElement& section, StackList& stacks);
    static void ReadMaskSection(const QDomElement& section, std::vector<MaskData>& masks);
    static void ReadProjectionSection(const QDomElement& section, ProjectionSection& out);
    static void ReadFilterSection(const QDomElement& section, FilterSection& out);
    static void ReadColorCorrectionSection(const QDomElement& section, ColorCorrectionSection& out);
    static void ReadExposureWeightingSection(const QDomElement& section, WeightProfile& out);
    static void ReadColorHistoSection(const QDomElement& section, ColorHistoSection& out);
    static void ReadSmartblendSection(const QDomElement& section, SmartblendSection& out);
    static void ReadOptimSection(const QDomElement& section, OptimSection& out);
    static void ReadBlendedLayersSection(const QDomElement& section,
                                         std::vector<BlendedLayerDef>& layers);

    // Drops the four section lists (assembly does so when it ends).
    void ReleaseSections();

    QString path;
    QStringList pictures;
    bool relocated = false;
    qint32 autoActions = 0;
    qint32 PanoID = 0;
    Version FileModel;
    QString APPVersion;
    EditorOptionsSection editorOptions;
    FinalRenderSection finalRender;
    std::vector<BlendedLayerDef> layers;
    ColorHistoSection levels;
    ColorCorrectionSection colorCorrection;
    WeightProfile exposureWeighting;
    ProjectionSection projection;
    FilterSection filter;
    OptimSection optim;
    SmartblendSection smartblend;
    StackList stacks;
    std::vector<MaskData> masks;
    ImageSectionList imageSections;
    CameraSectionList cameraSections;
    ColorSectionList colorSections;
    MatchRecordList matchSections;
    // What a damaged file made the reader skip or mend, one line each.
    QStringList warnings;
};

class PanoDefFactory : public QObject, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    explicit PanoDefFactory(QObject* parent = nullptr);
    ~PanoDefFactory() override = default;

    // The most pictures a project may hold: the document's pair tables grow with the
    // square of the count (about 100 MB here), and no rig or shooting this program
    // stitches comes near it.
    static constexpr int kMaxPictures = 1000;

    // Reads the source and builds a new document owned by the caller. False when
    // the source lists fewer than two or more than kMaxPictures pictures, a picture
    // cannot be loaded or the factory was aborted; out is then null once a document
    // had been created.
    bool Create(FactoryFromAppFile* source, PanoDef*& out);

    bool IsAborted() const { return m_abort; }

Q_SIGNALS:
    void ProgressNextStage(int min, int max, QString title);
    void ProgressStep();

public Q_SLOTS:
    void OnAbort() { m_abort = true; }

private:
    bool m_abort = false;
};
