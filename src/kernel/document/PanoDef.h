#pragma once
// The panorama document: source pictures, control points between every pair,
// one camera per picture, the output projection and crop window, colour state,
// output layers and the preset that says how it is rendered and named.
//
// No operation takes `mutex`: whoever shares a document with the editing
// controller holds it around every call.

#include "kernel/document/BlendedLayerDef.h"
#include "ZMath/CCamera.h"
#include "kernel/document/CMatch2D.h"
#include "ZMath/CMatrix.h"
#include "ZMath/PixelGrid.h"
#include "ZImage/ColorHistogram.h"
#include "ZImage/ColorTrf.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDatas.h"
#include "ZImage/ToneMapping.h"
#include "ZImage/WeightTables.h"
#include "ZMath/ZProjection.h"

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QImage>

#include <array>
#include <memory>
#include <vector>

class ZImage;

// One mask point drawn by the operator.
struct MaskData
{
    enum Type : qint32
    {
        Keep = 0,
        Remove = 1,
        KeepStack = 2,   // keep, for every picture of the picture's stack
        RemoveStack = 3, // remove, for every picture of the picture's stack
    };

    MaskData() = default;
    MaskData(qint32 pic, double px, double py, qint32 t) : picture(pic), x(px), y(py), type(t) {}

    qint32 picture = -1;
    double x = 0.0;
    double y = 0.0;
    qint32 type = Keep;

    bool operator==(const MaskData&) const = default;
};

// Engine class without members; kept for its meta-object.
class KernelDef : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

// What the document holds: Reset keeps it, CopyFrom copies it whole.
struct PanoContent
{
    std::vector<QPointer<ImageDef>> images; // not owned
    std::vector<std::vector<qint32>> stacks;
    std::vector<MaskData> Mask;
    std::vector<CCamera> cameras;
    std::vector<qint32> coverageHistogram;
    std::vector<ColorTrf> colorTrfs;
    std::vector<float> exifExposures;
    WeightProfile ExposureWeighting;
    ColorHistogram ColorHisto;
    ToneMapParams toneMap;
    std::vector<BlendedLayerDef> BlendedLayers;
    QImage Thumbnail;
};

// The document's working state: Init and Reset put back these values, CopyFrom
// copies it whole. A member added here is reset and copied with the others.
struct PanoRunState
{
    qint32 PanoID = 0;
    qint32 GroupID = 0;
    bool dirty = true;
    bool needsOptimization = true;
    double totalRMS = 0.0;
    // n x n when n > 0 and the tables exist; empty means absent.
    std::vector<std::vector<CMatch2D>> matches;
    std::vector<std::vector<qint32>> NbPoints;
    double XnMin = 0.0;
    double XnMax = 1.0;
    double YnMin = 0.0;
    double YnMax = 1.0;
    qint32 FrameWidth = 0;
    qint32 FrameHeight = 0;
    qint32 MaxHeight = 0;
    qint32 MaxWidth = 0;
    qint32 NRows = 0;
    qint32 NCols = 0;
    bool geometryDirty = true;
    bool colorDirty = true;
    double colorEqError = 0.0;
    bool hdriAvailable = false;
    qint32 filters = 0;
    QString projectPath;
    // The last entry of each record is -1 until its stage has run for the document.
    std::array<qint64, 5> detectionTimes{0, 0, 0, 0, -1};
    std::array<qint64, 6> optimTimes{0, 0, 0, 0, 0, -1};
    std::array<qint64, 5> previewTimes{0, 0, 0, 0, -1};
    std::array<qint64, 8> renderTimes{0, 0, 0, 0, 0, 0, 0, -1};
};

class PanoDef : public QObject, public PanoDatas, public PanoContent, public PanoRunState
{
    Q_OBJECT
public:
    explicit PanoDef(qint32 groupId = 0);
    ~PanoDef() override;
    PanoDef(const PanoDef&) = delete;
    // CopyFrom unless other is this document; the mutex stays this document's own.
    PanoDef& operator=(const PanoDef& other);

    // Lifecycle.
    void Init(qint32 groupId);
    void Reset();
    void CopyFrom(const PanoDef& source);
    // A new document copied from this one.
    std::unique_ptr<PanoDef> Clone() const;

    // Pair tables: n x n zero counts and empty records, or absent.
    void AllocatePairTables(int n);
    void FreePairTables();
    bool HasPairTables() const { return !NbPoints.empty(); }

    int ImageCount() const { return static_cast<int>(images.size()); }
    // Picture i, or null when the index is out of range or the picture is gone.
    ImageDef* Image(int i) const;

    // Queries.
    QString Description() const;
    qint32 MemorySize() const;
    bool IsHDR() const;

    // Output naming.
    QString RenderFilename(bool frameSuffix);
    QString ExpandRenderFilename(int layer, int picture, bool overwrite, bool frameSuffix,
                                 bool fullPath);
    QString ExpandProjectFilename() const;
    QString ProjectFileName() const;
    QString ProjectFolder() const;
    QString RenderFileExtension();

    // Projection window and coordinates, on the frame grid of ZMath/PixelGrid.h. The
    // per-pixel conversions only read the document and may run from many threads at once.
    bool IsFull360() const;
    bool IsFull180() const;
    inline void PanoXYtoThetaPhi(double x, double y, double& theta, double& phi) const
    {
        projectionObject->ImageToSphere(PixelGrid::FrameToNorm(x, FrameWidth, XnMin, XnMax),
                                        PixelGrid::FrameToNorm(y, FrameHeight, YnMin, YnMax), theta, phi);
    }
    inline void PanoThetaPhitoXY(double theta, double phi, double& xp, double& yp) const
    {
        double xn, yn;
        projectionObject->SphereToImage(theta, phi, xn, yn);
        xp = PixelGrid::NormToFrame(xn, FrameWidth, XnMin, XnMax);
        yp = PixelGrid::NormToFrame(yn, FrameHeight, YnMin, YnMax);
    }
    // The pixels (x[i], y) of one row; one projection dispatch per 256 pixels, no
    // allocation. Results equal PanoXYtoThetaPhi of each pixel.
    void PanoXYtoThetaPhiRow(const double* x, double y, int n, double* theta, double* phi) const;
    // n directions to pixels; one projection dispatch for the run.
    void PanoThetaPhitoXYBatch(const double* theta, const double* phi, int n, double* xp,
                               double* yp) const;
    void GetProjectionExtendF(double& x_min, double& x_max, double& y_min, double& y_max) const;
    void XYnCropToThetaPhiCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax,
                               double& thetaMin, double& thetaMax, double& phiMin,
                               double& phiMax) const;
    void ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax,
                               double& x_nMin, double& x_nMax, double& y_nMin,
                               double& y_nMax) const;
    double DragAngle(double x1, double y1, double x2, double y2) const;
    void GetPreviewSize(int width, int& previewWidth, int& previewHeight) const;
    void PanoramaRotate(CMatrix rotation);
    void ComputeCrop(double xc, double yc, double vx, double vy, double rotation);
    void GetAutoCrop(const ZImage& picture, bool scaleToFrame, float& xmin, float& xmax,
                     float& ymin, float& ymax) const;

    // Output size and coverage.
    void ComputeOptimalSize(int& width, int& height) const;
    void ComputeCoverageHistogram(std::vector<qint32>& histogram,
                                  std::vector<double>& pictureScales);

    // Cameras.
    void ResizeImageGeometry();
    void InitCamerasFromImages(bool setFocal, double focal, bool setDistortion, double k1,
                               double k2, bool setRotation, std::vector<float> angles);

    // Mask points in the current pixel frame, stack-wide ones spread to the stack.
    std::vector<MaskData> GetMaskPointsForCut() const;

    // Colour state.
    void ColorCorrectionSetMode(int mode, int perLayer);
    void UpdateColorTransforms();
    void UpdateExifExposures();
    void AssignColorAnchors(bool perLayer);

    // Output layers.
    void RegroupLayersBy(int mode);

    // Editing operations of the panorama controller (PanoDefEditing*.cpp).
    int GetProjectionType() const;
    void SetProjection(int type);
    void ComputeFitWindow(double& x_nMin, double& x_nMax, double& y_nMin, double& y_nMax) const;
    void GetProjectionExtend(int& x_min, int& x_max, int& y_min, int& y_max) const;
    void PanoXYToXYn(double x_p, double y_p, double& x_n, double& y_n) const;
    void XYnToPanoXY(double x_n, double y_n, double& x_p, double& y_p) const;
    bool GetThetaLine(double theta, double& X) const;
    bool GetPhiLine(double phi, double& Y) const;
    QVector<int> GetPictureIndexesAtCoordinates(int x, int y) const;
    float AverageOverlap() const;
    void CamerasRotate(const CMatrix& rotation, const QVector<int>& pictures);
    void PanoramaCenter(double x, double y);
    void SetCropWindow(double x_nMin, double x_nMax, double y_nMin, double y_nMax);
    bool GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal,
                          double& fov, double& k1, double& k2, double& k3, double& offx,
                          double& offy) const;
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1,
                          double k2, double k3, double offx, double offy);
    void MoveImages(const QVector<int>& indexes, int mode, double x, double y, double dRoll,
                    const QVector<double>& fovs);
    void RTPPanoMove(double xs, double ys, double current_x, double current_y);
    void RTPPanoRotate(double xs, double ys, double dangle);
    int GuessUnlinkedPictureCamera();
    void SetAllAnchorsType(int type);
    void SetAnchorType(int i, int type);
    void SetAnchorType(const std::vector<int>& indexes, int type);
    void FilterSetEnable(int filter, bool enabled);
    bool IsFilterEnabled(int filter) const;

    // Links, control points and mask points (PanoDefEditingLinks.cpp, PanoDefEditingMasks.cpp).
    // Pictures come in any order: a pair's record is read and written in the cell of the
    // lower index. Operations given a picture or pair that does not exist change nothing
    // and return false.
    bool HasPicture(int i) const;
    bool HasPair(int a, int b) const;
    bool GetLink(int im1, int im2, int& nbPoints, double& rms) const;
    bool RemoveLink(int a, int b);
    bool GetControlPoints(int a, int b, CMatch2D& out) const;
    // False, changing nothing, also when the two point sets of pts differ in shape.
    bool SetControlPoints(int a, int b, const CMatch2D& pts);
    // Triples (picture, picture, point); returns the triples naming no pair.
    int DeleteControlPoints(std::vector<int> triples);
    void GetHardLinkCandidates(int idRef, std::vector<int>& out) const;
    enum class HardLink
    {
        Created,
        Unchanged,  // no such picture, no overlap or already linked
        NotVisible, // a point of the box falls outside the other picture's frame
    };
    HardLink CreateHardLink(int idRef, int index);
    void ApplyExifChange(bool focalChanged, bool lensModelChanged);

    bool AddMaskPoint(QPointF position, int index, int type);
    // Panorama positions; a point whose picture does not exist lies at
    // (kNoMaskPosition, kNoMaskPosition).
    QVector<MaskData> GetMaskPoints() const;
    static constexpr double kNoMaskPosition = 100000.0;
    bool RemoveMaskPoint(int pointIndex);
    void RemoveAllMaskPoints(int imageIndex);
    void RemoveAllKeepMaskPoints(int imageIndex);
    void RemoveAllRemoveMaskPoints(int imageIndex);
    bool MoveMaskPoint(int pointIndex, QPointF newPosition);
    bool FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& layerIndex) const;
    // Points of removed pictures (and of pictures the list does not name) are dropped;
    // returns how many points named no listed picture.
    int ReindexMaskPoints(QVector<int> newIndexOfImage);

    // Project file (".pano" appended when missing): written whole or not at all.
    // On failure the old file stays, the document stays modified and error, when
    // given, says why.
    bool SaveProject(const QString& fileName, QString* error = nullptr);
    static QString EscapeXml(const QString& text);

    std::unique_ptr<ZProjection> projectionObject; // never null
    mutable QRecursiveMutex mutex;

    // Pictures, layers, merging (PanoDefPictures.cpp). Indexes that name no picture,
    // in the arguments or in stored layer entries, stacks and links, are passed over.
    // Visibility of the listed pictures in every layer; true when an entry changed.
    bool SetImagesVisible(std::vector<int> indexes, bool visible);
    // Shows every picture when none is visible.
    void EnsureSomeImageVisible();
    // The visibility of the picture's first layer entry; false when no layer names it.
    bool IsImageVisible(int index) const;
    // Appends a picture (shared, not copied) with its own stack, camera, colour
    // transform and an entry in layer `layer` (the first layer when that names none).
    void AddPicture(ImageDef* picture, int layer);
    // Removes the listed pictures and renumbers every per-picture structure; returns,
    // for each former picture, its new index or -1.
    std::vector<int> RemovePictures(QList<int> indexes);
    bool SetLayers(QVector<BlendedLayerDef> layers);
    // Brings the pictures, links and cameras of another panorama in; pictures are
    // matched by file name (without folder, any letter case).
    void MergePanorama(const PanoDef& other);
    // A new panorama (owned by the caller) that holds only the selected pictures.
    void CopyToNewPanorama(QList<int> selection, PanoDef*& newPano) const;
    // Lens model, centre, scale and focal of a new picture's camera.
    static void InitCameraFromImageDef(CCamera& camera, const ImageDef& picture);
};


// The rectangle of each picture that the other one sees; false (zones of a failed
// side untouched) when the cameras look apart or no usable overlap is found.
bool ComputePairOverlapZones(const ZIImageDef& pictureA, const CCamera& cameraA,
                             const ZIImageDef& pictureB, const CCamera& cameraB, QRectF& zoneA,
                             QRectF& zoneB);

// "1/250", "2.5", "-1/4": the label of an exposure time in seconds.
QString ExposureTimeLabel(double time);
