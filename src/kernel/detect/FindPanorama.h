#pragma once
// The panorama detector of one group of pictures: orders the group's pictures,
// extracts and matches keypoints, validates the picture pairs, cuts the linked
// pictures into independent panoramas and makes one document of each.
//
// Pair tables: entry [a][b] holds the matches found from the keys of picture a
// towards picture b, picture a's points in the record's first point set.

#include "DAzido/ZMessageConnector.h"
#include "kernel/detect/ImageSet.h"
#include "kernel/detect/PairModels.h"
#include "kernel/document/CMatch2D.h"
#include "kernel/document/OptimOptions.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <array>
#include <atomic>
#include <vector>

class GroupDef;
class ImageDef;
class PanoDef;
struct PictureKeys;

// Work of one picture in the keypoint stage.
struct SiftPictureJob
{
    ImageDef* picture = nullptr;
    QString logText;
    qint32 pictureIndex = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 halvings = 0;
    bool detectCircle = false;
    PictureKeys* keys = nullptr;
};

// Work record of one matching thread: the keypoint sets and the group it matches.
struct GroupMatchJob
{
    std::vector<PictureKeys>* keys = nullptr;
    MatLGLink group;
};

using PairMatchTable = std::vector<std::vector<CMatch2D>>;
using PairCountTable = std::vector<std::vector<qint32>>;

// Both directions of every linked pair get the merged points, each seen from its
// own side, with equal counts.
void SymmetrizePairLinks(int n, PairMatchTable& matches, PairCountTable& counts);

class FindPanorama : public QObject, public FindAlgorithms, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    // Result codes of the stages.
    enum Code
    {
        Done = 0,
        NotEnoughImages = 1,
        ReadError = 2,
        NoMemory = 3,
        Aborted = 99
    };

    explicit FindPanorama(GroupDef* group, QObject* parent = nullptr);
    ~FindPanorama() override;

    // The panoramas found, owned by the caller (possibly none). The abort flag is
    // cleared first unless keepAbortRequest: a job that cleared it before starting
    // its thread keeps an abort asked for in between.
    QVector<PanoDef*> Detect(bool keepAbortRequest = false);
    // One document of all pictures from the group's PanoTools script.
    QVector<PanoDef*> ImportPanoToolsProject();
    PanoDef* CreatePanoDef(std::vector<qint32> indexes);
    void Clear();
    static void ThrowDetectionError(int code);

    // Stages, in the order the driver runs them.
    void Templating();
    bool RawDecoding();
    bool DecodePicture(ImageDef* picture, const QString& label);
    int SiftDo();
    // Halves w and h until the picture suits extraction (the SIFT order bounds the
    // halvings under the pixel limit, and no side stays above 5000); appends each
    // size halved to logText and returns the number of halvings.
    static int ReductionOf(int& w, int& h, int order, bool fisheye, double radius, QString& logText);
    int SiftPicture(SiftPictureJob& job);
    void KdTreeMatch(GroupMatchJob& job);
    void KdTreeMTMatch(std::vector<PictureKeys>& keys, MatLGLink group, int threads);
    static void FisheyeCircleConsensus(const std::vector<ImageDef*>& pictures);
    void PointValidationDo();
    // Matches the unlinked pairs that a first placement of the linked pictures shows
    // overlapping, each key only against the keys near where it lands, and validates
    // them as the other pairs.
    void GuidedPairMatching();
    bool PairValidationThread(int i, int j, int minMatches, int wanted, bool strict);
    void FindIndependentPanoramas();

    bool IsAborted() const { return abortRequested.load(std::memory_order_relaxed); }

    // Memory threads of the raw decoding: min(cores, available bytes / 512 MiB), at least 1.
    static int RawDecodingThreads(int cores, quint64 availableBytes);

public Q_SLOTS:
    void Abort(bool abort);
    void Abort();

Q_SIGNALS:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();
    void PanoramaDetected(PanoDef* pano);

public:
    GroupDef* group;
    std::atomic<bool> abortRequested{false};
    std::vector<ImageDef*> pictures;
    QVector<QVector<qint32>> stackIndexes;
    std::vector<qint32> halvingCounts;
    PairMatchTable pairMatches;
    PairCountTable pairCounts;
    QList<MatLGLink> linkGroups;
    std::vector<std::vector<qint32>> panoramas;
    // Keys of every picture, kept from extraction until the guided matching.
    std::vector<PictureKeys> pictureKeys;
    // Pictures extracted, extraction, matching, validation and total ticks.
    std::array<qint64, 5> statistics{0, 0, 0, 0, -1};

private:
    void MatchPass(std::vector<PictureKeys>& keys, const MatLGLink& group, int threads, bool parallelQueries);
    void Matching(std::vector<PictureKeys>& keys, int threads);
    void AllocatePairTables(int n);
    void Log(const QString& text);
};
