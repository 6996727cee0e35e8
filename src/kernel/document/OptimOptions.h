#pragma once
// What one run of the geometric optimiser does: its stages, their parameters,
// how focal, distortion and lens model are handled, and which pictures it touches.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QRectF>
#include <QtCore/QString>

// One link given to the matrix stage: a number and a list of picture indexes.
using MatLGLink = QPair<qint32, QList<qint32>>;

class OptimOptions
{
public:
    OptimOptions();
    OptimOptions(const OptimOptions&) = default;
    OptimOptions& operator=(const OptimOptions& other);

    void Init();
    void Reset(qint32 modelType);
    qint32 CountEnabled() const;
    bool IsConsistent() const;
    QString ToString() const;
    QByteArray ToByteArray() const;
    void FromByteArray(const QByteArray& bytes);

    // Version written by ToByteArray.
    static constexpr qint32 kBlobVersion = 17;

    QList<qint32> pictureIndexes;
    qint32 neighbourhood = 2;
    bool fixFocal = false;
    float focal = 0.0f;
    bool fixDistortion = false;
    float distortion1 = 0.0f;
    float distortion2 = 0.0f;
    bool resetLocations = false;
    QList<float> optimPos;
    qint32 modelType = 0;
    bool optimiseFocal = false;
    bool optimisePositions = false;
    bool stageSO = false;
    bool stageSOH = false;
    qint32 focalHandling = -1;
    qint32 distortionHandling = -1;
    qint32 modelHandling = -1;
    qint32 multipleVPHandling = 0;
    bool resetCameras = true;
    bool stageLG = false;
    bool lgOption = false;
    bool stageMLG = false;
    qint32 mlgParam = 1;
    qint32 mlgRows = 1;
    qint32 mlgBrackets = 1;
    bool mlgWrap360 = false;
    QList<MatLGLink> matLGLinks;
    float reservedFloat = 25.0f;
    bool stageGrid = false;
    bool stageF1 = false;
    bool stageL1 = false;
    bool stageGA = false;
    qint32 gaParam = 0;
    bool stageDP = false;
    qint32 pictA = -1;
    qint32 pictB = -1;
    QRectF rectA;
    QRectF rectB;
    bool stageCBP = false;
    qint32 cbpMode = 2;
    float cbpThreshold = 5.0f;
    qint32 cbpLimit = 50;
    float cbpLinkThreshold = 40.0f;
    bool stageF2 = false;
    bool stageL2 = false;
    bool stageHardlinks = false;
    QList<QList<qint32>> stackHardLinks;
};
