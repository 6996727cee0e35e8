#pragma once
// The editing controller of one panorama document. It owns the document, a working
// copy of it, the geometric optimiser and the preview renderer (both on the working
// copy) and the undo history. Every edit runs under the document's mutex, names a
// history step and queues a render request; the optimise-and-preview pass (run)
// copies the document into the working copy, optimises, previews, writes the result
// back and commits the step. Direct users call run() on their own thread;
// StartCalculation() runs it on the controller's own low-priority thread.

#include "DAzido/ZMessageConnector.h"
#include "ZImage/ZImage.h"
#include "kernel/document/BlendedLayerDef.h"
#include "kernel/controller/History.h"
#include "kernel/controller/PreviewSeam.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ImageDef;
class OptimizePanorama;
class PanoDef;

// Which colour parameters of a picture the colour optimisation may change.
enum EAnchorType : int
{
    AnchorNone = 0, // the picture is an anchor
    AnchorOeG = 1,
    AnchorDT = 2,
    AnchorDTOeG = 3,
    AnchorOeRGB = 4,
    AnchorDTWb = 5,
    AnchorAll = 6,
};

class Pano : public QThread, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    // Builds the preview renderer over the working copy.
    using PreviewFactory = std::function<std::unique_ptr<PanoPreviewSeam>(PanoDef* workingCopy)>;

    // Takes ownership of document.
    Pano(PanoDef* document, int logId);
    Pano(PanoDef* document, int logId, const PreviewFactory& previewFactory);
    ~Pano() override;

    // The optimise-and-preview pass, on the calling thread.
    void run() override;

    // Writes the project to the document's project path / to path. False, with the
    // reason on the message relay, when the file could not be written; the document
    // then stays modified.
    bool Save();
    bool SaveAs(QString path);

    // Commits the pending step (document mutex held).
    void CommitHistory();

    // The preview factory of the two-argument constructor; the production renderer
    // (CRenderPreview) by default.
    static void SetDefaultPreviewFactory(PreviewFactory factory);

    // For direct users and tests; read under the document mutex.
    PanoDef* Document() const { return document; }
    PanoDef* WorkingCopy() const { return workingCopy; }
    OptimizePanorama* Optimizer() const { return optimizer; }
    PanoPreviewSeam* Preview() const { return preview.get(); }
    History& GetHistory() { return history; }
    QString PendingLabel() const { return pendingLabel; }
    QString AdvisorInformation() const { return advisorInformation; }
    QString AdvisorAdvice() const { return advisorAdvice; }
    QString PassReport() const { return passReport; }
    int RtpMode() const { return rtpMode; }
    const QVector<PreviewImageState>& ImageStates() const { return imageStates; }
    QImage PreviewQImage() const { return previewImage; }
    const ZImage& PreviewBitmap() const { return previewBitmap; }

    static void RegisterMetaTypes();

public Q_SLOTS:
    // Controller.
    void StartCalculation();
    void Abort();
    void PreRun();
    void PostRun();

    // History.
    QVector<QString> GetHistoryList();
    bool HistoryCanUndo();
    void HistoryUndo(int index);
    void HistoryUndo();
    bool HistoryCanRedo();
    void HistoryRedo();
    void SetEditorOpen(bool state);
    void SetDirty(bool dirty);
    void SetDirty();
    void RefreshAdvisor();

    // Projection and coordinates.
    void SetProjection(int proj);
    int GetProjection();
    void GetMaxSize(int& width, int& height);
    void GetProjectionExtend(int& x_min, int& x_max, int& y_min, int& y_max);
    void GetProjectionExtendThetaPhi(double& theta_min, double& theta_max, double& phi_min,
                                     double& phi_max);
    bool isThetaPhiRangeValid();
    void PanoXYtoThetaPhi(double x, double y, double& theta, double& phi);
    void PanoThetaPhitoXY(double theta, double phi, double& xp, double& yp);
    void PanoXYToXYn(double x_p, double y_p, double& x_n, double& y_n);
    void XYnToPanoXY(double x_n, double y_n, double& x_p, double& y_p);
    void XYnCropToThetaPhiCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax,
                               double& thetaMin, double& thetaMax, double& phiMin,
                               double& phiMax);
    void ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax,
                               double& x_nMin, double& x_nMax, double& y_nMin, double& y_nMax);
    bool GetThetaLine(double theta, double& X);
    bool GetPhiLine(double phi, double& Y);
    QVector<int> GetPictureIndexesAtCoordinates(int x, int y);
    void SetProjectionParameter(int idx, double value);
    void SetProjectionParameters(QVector<double> values);
    QVector<double> GetProjectionParameters();
    void ProjectionSettingsValidation();

    // Geometry.
    void PanoramaFitOn();
    void PanoramaFitOff();
    int PanoramaFit();
    void PanoramaRotate(float yaw_degre, float pitch_degre, float roll_degre);
    void CamerasRotate(float yaw_degre, float pitch_degre, float roll_degre, QVector<int> cameras);
    void PanoramaCenter(float x, float y);
    void PanoramaLeveling();
    void PanoramaSetVertical(std::vector<float> vertVertexes, std::vector<float> horiVertexes);
    void PanoramaCrop(float xc, float yc, float vx, float vy, float rotation);
    void PanoramaCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax);
    void GetAutoCrop(float& xmin, float& xmax, float& ymin, float& ymax);

    // Placement and real-time preview.
    void GetImageLocation(int index, double& yaw, double& pitch, double& roll, double& focal,
                          double& fov, double& k1, double& k2, double& k3, double& offx,
                          double& offy);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov);
    void SetImageLocation(int index, double yaw, double pitch, double roll, double fov, double k1,
                          double k2, double k3, double offx, double offy);
    void SetMouseTranslation(QVector<int> indexes, float xc, float yc);
    void SetMouseRotation(QVector<int> indexes, float dRoll);
    void SetMouseZoom(QVector<int> indexes, QVector<double> fov);
    void RTPPanoMove(float xs, float ys, float current_x, float current_y);
    void RTPPanoRotate(float xs, float ys, float dangle);
    void RTPSetViewport(int windows_width, int w_xmin, int w_xmax, int w_ymin, int w_ymax);
    void SetImageLocationValidate();
    void GuessUnlinkedPictureCamera();
    void RtpPreviewUpdate(PanoDef* pPanoDef, QVector<int>& indexes);

    // Links, control points, optimiser runs and mask points
    void LinkRemoveLinks(QList<LinkAB> links);
    void LinkGetControlPoints(int im1, int im2, CMatch2D& pts);
    void LinkSetControlPoints(int im1, int im2, CMatch2D pts);
    void Link(int im1, int im2, int& NbPts, double& RMS);
    double RMS();
    void CtrlPointDelete(std::vector<int> cp_2_delete);
    void CtrlPointLocalHardLinkGetList(int id_ref, std::vector<int>& indexes);
    void CtrlPointLocalHardLinkSet(int id_ref, int index);
    // Kept for front ends that call it: does nothing.
    void AddLinksToManuallyLocatedPictures();
    void CtrlPointOptimize();
    void CtrlPointQuickOptimize();
    void CtrlPointLocalOptimize(std::vector<int> indexes, int neightboorhood);
    void CtrlPointGeometryAnalysis();
    void CtrlPointLocalGeometryAnalysis(std::vector<int> indexes);
    void CtrlPointCreate(int pictA, QRectF rectA, int pictB, QRectF rectB);
    void CtrlPointCleanBadPoint(int mode, float Threshold, int Limit, float LinkThreshold);
    // Removes every link, analyses the geometry, optimises and fits the view, each
    // step followed by a pass on the calling thread.
    void StitchAs();
    void ValidateExifChange(bool focaleChanged, bool lensmodelChanged);
    void OptimizationSetValidator(OptimizePanorama::RunAndValidateOptimizerFct fct);
    void AddMaskPoint(QPointF position, int index, MaskData::Type type);
    QVector<MaskData> GetMaskPoints();
    void RemoveMaskPoint(int pointIndex);
    void RemoveAllMaskPoints(int imageIndex);
    void RemoveAllMaskPoints();
    void RemoveAllKeepMaskPoints(int imageIndex);
    void RemoveAllKeepMaskPoints();
    void RemoveAllRemoveMaskPoints(int imageIndex);
    void RemoveAllRemoveMaskPoints();
    void MoveMaskPoint(int pointIndex, QPointF newPosition);
    bool FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& layerIndex);
    void MaskValidation();

private:
    static void RegisterLinkMetaTypes();
    // The optimiser edit: names the step, hands the options over and asks for a pass
    // that renders the pieces again (pieces) or only when the real-time preview runs.
    void OptimiserEdit(const char* label, const OptimOptions& options, bool pieces);
    // The handling modes of the document's options in a fresh record.
    OptimOptions FreshOptions() const;
    bool CheckPictures(const std::vector<int>& indexes, const char* slot);
    void LinkStepTail(bool advisor);
    // Options given while a pass runs wait here for the pass's next round (the running
    // optimiser reads its own). Document mutex held.
    void HandOver(const OptimOptions& options);
    OptimOptions handoverOptions;
    bool handoverPending = false;
    // Every edit counts here; a round that sees the count change since it copied the
    // document starts again instead of writing back a copy without the edit.
    void NoteEdit() { edits.fetch_add(1); }
    bool EditedSince(quint64 seen) const { return edits.load() != seen; }
    std::atomic<quint64> edits{0};
    // Passes running, on our thread or on direct callers'.
    std::atomic<int> passesActive{0};
    // Set by the destructor: an aborted round ends the pass instead of starting again.
    std::atomic<bool> ending{false};

public Q_SLOTS:

    // Colour, filters, levels, exposure and blend settings.
    int ColorCorrectionGetMode();
    int ColorCorrectionGetLayerMode();
    void ColorCorrectionSetMode(int newmode, int layermode);
    void ColorCorrectionSetMode(int newmode);
    void ColorCorrectionSetAllAnchorsType(EAnchorType new_type);
    void ColorCorrectionSetAnchorType(int i, EAnchorType new_type);
    void ColorCorrectionSetAnchorType(std::vector<int> indexes, EAnchorType new_type);
    void ColorCorrectionUpdate();
    void ColorCorrectionFlags(int autoCCAutoLevel, int autoCCUpdate);
    void ColorCorrectionFlags(int autoCCAutoLevel);
    void ColorCorrectionFlags();
    void FilterSetEnable(int filter, bool enabled);
    bool IsFilterEnabled(int filter);
    void FilterUpdate();
    void FilterValidation();
    void ColorLevelUpdate();
    void ColorLevelAuto(int type, float clipW, float clipB);
    void ColorLevelAuto(int type, float clipW);
    void ColorLevelAuto(int type);
    void SetDarkPointColor(int x, int y);
    void SetWhitePointColor(int x, int y);
    bool IsHDRIAvailable();
    void ColorlevelValidation();
    bool GetColorAtPoint(int x, int y, float& R, float& G, float& B);
    void ExposureWeightsValidation();
    void BlendSettingsUpdate();
    void BlendSettingsValidation();

    // Pictures, layers, merging
    void LinkAddPicture(QVector<ImageDef*> pIDs, int layer);
    void LinkAddPicture(QVector<ImageDef*> pIDs);
    void LinkRemovePictures(QList<int> indexes);
    void LinkRemovePicturesLayers(QList<int> indexes, QVector<BlendedLayerDef> layers);
    void SetLayersValidate(QVector<BlendedLayerDef> layers);
    void RegroupLayersBy(int layerMode);
    bool IsImageVisible(int index);
    void SetImagesVisible(std::vector<int> indexes, bool visible);
    void RefreshImageDef();
    void MergePanoramas(QVector<PanoDef*> pano2merge);
    // The new panorama belongs to the caller.
    void MoveToNewPanorama(QList<int> indexes, PanoDef*& newPano);
    void CopyToNewPanorama(QList<int> indexes, PanoDef*& newPano);

private Q_SLOTS:
    void _Log(QString text, QVariant variant);
    void _Log(QString text);

Q_SIGNALS:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();
    void NeedRenderingPreview(Pano* pano);
    void PreviewRenderStart();
    void PreviewRenderDone();
    void UpdatedCtrlPoints();
    void Updated();
    void NameChanged(QString name);
    void DeleteReindexing(QVector<int> reindexer);

private:
    void Construct(const PreviewFactory& factory);
    // The edit-slot tail: hands the request over and asks for a pass.
    void Request(const PanoUpdate& request);
    // An edit whose request is already handed over: asks for a pass.
    void Edited();
    void MarkDirty(int index);
    void MarkAllDirty();
    void RefreshCenter(int index);
    void TouchImage(int index);
    bool CheckIndex(int index, const char* slot);
    void ValidationStep(const char* label);
    void AnchorSlotTail();
    void PointRequest(int x, int y, bool dark);
    bool SaveTo(const QString& givenPath);

    History history;
    int logId = 0;
    PanoDef* document = nullptr;
    PanoDef* workingCopy = nullptr;
    QString advisorAdvice;
    QString advisorInformation;
    QString passReport;
    int rtpMode = 0;
    QVector<PreviewImageState> imageStates;
    QImage previewImage;
    ZImage previewBitmap;
    OptimizePanorama* optimizer = nullptr;
    std::unique_ptr<PanoPreviewSeam> preview;
    QString pendingLabel;
};

Q_DECLARE_METATYPE(EAnchorType)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(MaskData)
Q_DECLARE_METATYPE(MaskData::Type)
Q_DECLARE_METATYPE(OptimizePanorama::RunAndValidateOptimizerFct)
