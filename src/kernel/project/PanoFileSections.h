/*
 * Carries project values from parsing to assembly, with almost no behaviour beyond default values.
 * Sections that occur once are plain structs filled in place, while pictures, cameras, colours and
 * matches become separate records in the lists declared at the end. Those lists own their records
 * through unique_ptr, so they can be moved but not copied. The initialisers are what a consumer
 * sees when a reader was not run or left a field alone.
 */
#pragma once
// Parsed sections of a ".pano" project: plain records that the section readers
// fill and the document assembly moves into a new panorama definition.

#include "kernel/document/BlendedLayerDef.h"
#include "kernel/document/CMatch2D.h"
#include "kernel/document/OptimOptions.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>
#include <vector>

// One entry of the optimiser's link list: a head value and picture indices.
using LGLink = MatLGLink;

struct EditorOptionsSection
{
    qint32 EditorInitialAnchors = 0;
    qint32 EditorAutoCCUpdate = 0;
    qint32 EditorAutoCCAutoLevel = 0;
    qint32 EditorCrossStayActivated = 0;
    qint32 ProjectUseRelativePath = 0;
    qint32 ExtSaveAction = 0;
    QString ExtSavePictureFolderTpl;
};

struct FinalRenderSection
{
    QString RenderBasenameTpl;
    QString RenderPath;
    QString FileType;
    qint32 FileCompression = 0;
    qint32 FileDepth = 0;
    qint32 NCols = 0;
    qint32 NRows = 0;
    qint32 InterpolationMode = 0;
    qint32 BlendMode = 0;
    float OutputPercent = 0.0f;
    float DPI = 0.0f;
    bool Overwrite = false;
    bool FileEmbedAll = false;
    bool RemoveAlpha = false;
    // Starts as true to agree with the reader, which also treats a missing element as true.
    bool FileOutputPanorama = true;
    qint32 FileOutputLayers = 0;
    bool FileOutputPictures = false;
    qint32 MultibandLevel = 0;
    bool AlphaDiamond = false;
    bool ExposureWeights = false;
    bool Graphcut = false;
    qint32 GraphcutGhostFocal = 0;
    bool BracketedGhost = false;
};

struct ImageSection
{
    QString FullFilename;
    double Focal35mm = 0.0;
    qint32 LensModel = 0;
    double FisheyeRadius = 0.0;
    double FisheyeCoffX = 0.0;
    double FisheyeCoffY = 0.0;
    double Speed = 0.0;
    double Aperture = 0.0;
};

// Angles are kept as double while the lens values and the matrix are float, matching how the
// reader converts each of them.
struct CameraSection
{
    qint32 Model = 0;
    double Yaw = 0.0;
    double Pitch = 0.0;
    double Roll = 0.0;
    float F = 0.0f;
    float K1 = 0.0f;
    float K2 = 0.0f;
    float K3 = 0.0f;
    float OFFSET_X = 0.0f;
    float OFFSET_Y = 0.0f;
    // Identity by default, which remains in force for files that store no matrix elements.
    float H[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};

struct ColorSection
{
    qint32 Model = 0;
    qint32 Type = 0;
    // Length is whatever the file lists; check it before indexing.
    QList<float> Values;
};

// The control points of one ordered picture pair as a project or script holds them.
struct MatchRecord
{
    qint32 Image1 = 0;
    qint32 Image2 = 0;
    // The count stored in the file, independent of how many columns points really has.
    qint32 InitialNbPoints = 0;
    double RMS = 0.0;
    CMatch2D points;
};

struct ColorHistoSection
{
    float HMin = 0.0f, HMax = 0.0f;
    float HUserMin = 0.0f, HUserMax = 0.0f, HGamma = 0.0f;
    float RUserMin = 0.0f, RUserMax = 0.0f, RGamma = 0.0f;
    float GUserMin = 0.0f, GUserMax = 0.0f, GGamma = 0.0f;
    float BUserMin = 0.0f, BUserMax = 0.0f, BGamma = 0.0f;
};

struct ColorCorrectionSection
{
    qint32 ColorEqMode = 0;
    qint32 colorEqPerLayer = 0;
};

struct ProjectionSection
{
    qint32 Type = 0;
    // Filled only from files that store the normalised window; the conversion of an angular window
    // leaves it empty.
    QVector<double> parameters;
    float XnMin = 0.0f;
    float XnMax = 0.0f;
    float YnMin = 0.0f;
    float YnMax = 0.0f;
};

// Tone-mapping values of older files, in the order of their elements.
struct FilterSection
{
    // Must equal the number of element names in the filter reader, which fills values by index.
    static constexpr int kValues = 11;
    qint32 Mode = 0;
    float values[kValues] = {};
};

struct SmartblendSection
{
    qint32 MinimalPyramidal = 0;
};

struct OptimSection
{
    // Gives options its starting state before a reader decodes stored bytes over it.
    OptimSection() { options.Init(); }

    float totalRMS = 0.0f;
    QList<float> OptimPos;
    OptimOptions options;
    QList<QList<qint32>> StackHardLink;
    QList<LGLink> lgLinks;
    // These three defaults are repeated as fallbacks in the section reader and have to stay equal
    // to them.
    qint32 SiftQuality = 1;
    qint32 SiftCpNumber = 50;
    qint32 RansacModel = 0;
};

using ImageSectionList = std::vector<std::unique_ptr<ImageSection>>;
using CameraSectionList = std::vector<std::unique_ptr<CameraSection>>;
using ColorSectionList = std::vector<std::unique_ptr<ColorSection>>;
using MatchRecordList = std::vector<std::unique_ptr<MatchRecord>>;
using StackList = std::vector<std::vector<qint32>>;
