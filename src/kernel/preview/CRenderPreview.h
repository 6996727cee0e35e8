#pragma once
// The quick preview of one panorama document. The editing controller owns one over
// its working copy, stores a request (SetRenderSteps) with every edit and runs
// Render once per pass on its own thread: viewpoint adjustment, pieces, colour
// equalisation and blending, a second time after an automatic crop. Abort() may
// come from any thread; the pass stops after the stage that sees it.

#include "DAzido/ZMessageConnector.h"
#include "kernel/preview/ColorConstraint.h"
#include "kernel/preview/PanoUpdate.h"
#include "kernel/render/ImagePieces.h"
#include "ZImage/ColorHistogram.h"
#include "ZImage/ColorTrf.h"
#include "ZImage/ToneMapping.h"
#include "ZImage/ZImage.h"
#include "ZMath/CMatrix.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QImage>

#include <atomic>
#include <memory>
#include <vector>

class PanoDef;

// One picture's layer for the real-time preview.
struct PreviewLayer
{
    int width = 0, height = 0; // bounding box of the picture's pieces (inclusive bounds)
    int x = 0, y = 0;
    float centerX = 0.0f, centerY = 0.0f;
    QVector<float> rects; // x0, y0, x1, y1 per piece
    float scale = 1.0f;
    bool dirty = true;
    // Shared with whoever still shows it (the controller's copy of the layers);
    // freed with the last owner.
    std::shared_ptr<ZImage> image;
    float level = 0.0f;

    // Subsampling level (1 to 32) of the layer for a window of windowWidth screen
    // pixels over [x0, x1] x [y0, y1] panorama pixels; 32 when it is not visible.
    int ViewportLevel(int windowWidth, int x0, int x1, int y0, int y1) const;
};

// Rotations of the levelling fits (one per picture or per drawn line).
struct LevelingData
{
    int count = 0;
    std::vector<CMatrix> rotations;
};

// Drawn lines turned into longitude / latitude pairs for the planar straightening.
struct VerticalesData
{
    int verticalCount = 0;
    std::vector<float> verticals; // theta1, phi1, theta2, phi2 per line
    int horizontalCount = 0;
    std::vector<float> horizontals;
};

// Costs of the levelling and straightening fits (parameters p, residuals hx).
void LevelCostQuarterTurn(const float* p, float* hx, int m, int n, const LevelingData& data);
void LevelCostRoll0(const float* p, float* hx, int m, int n, const LevelingData& data);
void LevelCostRollMinus90(const float* p, float* hx, int m, int n, const LevelingData& data);
void LevelCostRollPlus90(const float* p, float* hx, int m, int n, const LevelingData& data);
void VerticalesPlanarCost(const float* p, float* hx, int m, int n, const VerticalesData& data);

// Warps one piece of a locked picture (camera at the picture's level) into a float
// RGBA image with the blend weight in alpha; false when no pixel got a sample.
bool RenderBloc(const PanoDef& pano, const ZImage& picture, RenderPiece& piece);
// Weight of a mean colour's luminance in a colour constraint.
float ConstraintLuminanceWeight(float luminance);
// Cells per overlapping pair for n pictures.
float ConstraintCellBudget(int n, int mode);

// Accumulates the pieces' colour-transformed images weighted by alpha, then divides.
void Blend_LinearBlend(std::vector<RenderPiece*> pieces, ZImage& dest);
// Writes the covered pixels of a float RGBA image into an 8- or 16-bit RGBA image at
// (ox, oy), clamped into the integer range.
void BlendConvertTo(const ZImage& source, ZImage& dest, int ox, int oy);
void ToneMapEstimateAndApply(int type, ToneMapParams& params, ZImage& image);
void ToneMapApply(int type, const ToneMapParams& params, ZImage& image);
void HistogramCount(const ZImage& image, ColorHistogram& histogram, const std::atomic<bool>* abort);
void HistogramApplyLevels(ZImage& image, ColorHistogram& histogram, const std::atomic<bool>* abort);
void PickHistogramBlackPoint(PanoDef* pano, const ZImage& image, float x, float y);
void PickHistogramWhitePoint(PanoDef* pano, const ZImage& image, float x, float y);

// One constraint's colour residuals through the two pictures' transforms.
void ConstraintResidual(const ColorTrf& trfA, const ColorTrf& trfB, const ColorConstraint& c, float r[3]);

class CRenderPreview;
struct GainFitContext
{
    int imageCount = 0;
    PanoDef* pano = nullptr;
    CRenderPreview* renderer = nullptr;
    std::vector<int> mask;
    float info[10] = {};
    bool progress = false;
    int pass = 1;
    std::vector<ColorConstraint>* constraints = nullptr;
    int lastIteration = -1;
};
void GainFitCost(const float* p, float* hx, int m, int n, GainFitContext& context);

class CRenderPreview : public QObject, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    explicit CRenderPreview(PanoDef* pano);
    ~CRenderPreview() override;

    // One preview pass; throws what a stage throws.
    void Render();
    // Replaces the pending request.
    void SetRenderSteps(PanoUpdate steps);
    void ReleasePieces();
    void EnsurePieceLists();

    // Stages.
    void ComputePosition();
    void RenderPieces();
    void ColorEqualization();
    void Blending();

    // Viewpoint.
    void FitCamerasPlane(float& nx, float& ny, float& nz, bool withOrigin);
    void Autoleveling(bool autoTheta);
    void UpdateCameras();
    void ApplyVerticales(std::vector<float> vertVertexes, std::vector<float> horiVertexes);
    void VerticalesByAngles(std::vector<float> vertVertexes);
    void VerticalesPlanar(std::vector<float> vertVertexes, std::vector<float> horiVertexes);

    // Render ranges over the pieces of every picture.
    void ComputeAllRenderRange();
    void GetThetaPhiRange(double& thetaMin, double& thetaMax, double& phiMin, double& phiMax) const;
    void GetXYnRange(double& xnMin, double& xnMax, double& ynMin, double& ynMax) const;
    static bool GetThetaOverlap(double t, const std::vector<ImagePieces>& list, double& thetaMin,
                                double& thetaMax);

    // Pieces.
    void LogPiece(const RenderPiece& piece);
    // Level at which a picture is read (returned) and its size factor d.
    static int ReadLevel(int previewWidth, int optimalWidth, float cameraScale, float& d);
    void ComputeColorConstraints();
    static void PairConstraints(int W, int H, const RenderPiece& a, const RenderPiece& b,
                                std::vector<ColorConstraint>& list, int n, int mode);

    // Colour equalisation.
    void ConstraintStats(GainFitContext& context);
    float ActivateConstraints(GainFitContext& context, float k);
    float ActivateByLayer(GainFitContext& context);
    int GrowImageRegion(int seed, int steps, std::vector<int>& mask);
    float GainFit(GainFitContext& context, int pass, int itmax, bool progress);
    void DumpColorTransforms(const std::vector<ColorTrf>& transforms);

    // Blending.
    void BuildLayers();

    // Real-time viewport.
    void SetViewportRect(int windowsWidth, int xMin, int xMax, int yMin, int yMax);
    static float RTPSetViewport(PanoDef* pano, QVector<PreviewLayer>& layers, int windowWidth, float xMin,
                                float xMax, float yMin, float yMax, int forcedLevel, int unused,
                                int previewWidth, bool setPreviewSize);
    const QVector<PreviewLayer>& Layers() const { return m_layers; }
    const std::vector<RenderPiece>& Pieces() const { return m_pieces; }
    const ZImage& BlendImage() const { return m_blendImage; }
    const std::vector<ColorConstraint>& Constraints() const { return m_constraints; }

    // Read by the controller after a pass.
    const PanoUpdate& PendingSteps() const { return m_pendingSteps; }
    const PanoUpdate& Steps() const { return m_steps; }
    const QString& Report() const { return m_report; }
    bool Aborted() const { return m_abort.load(); }
    const ZImage& PreviewImage() const { return m_previewImage; }
    const QImage& PreviewQImage() const { return m_previewQImage; }
    const std::vector<ImagePieces>& PictureLists() const { return m_imagePieces; }
    void SetKeepPieces(bool keep) { m_keepPieces = keep; }

public Q_SLOTS:
    void Abort();

Q_SIGNALS:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();

protected:
public:
    void Log(const QString& text);

protected:
    // Turns the whole panorama (every camera rotation Ri becomes Ri x R).
    void Rotate(const CMatrix& R);
    double Footprint();
    void BuildReport();

public:
    PanoDef* m_pano;
    std::atomic<bool> m_abort{false};
    std::vector<ColorConstraint> m_constraints;
    std::vector<ImagePieces> m_imagePieces;
    std::vector<RenderPiece> m_pieces;
    PanoUpdate m_steps;
    PanoUpdate m_pendingSteps;
    int m_lastWidth = 0, m_lastHeight = 0;
    int m_lastPreviewWidth = 0, m_lastPreviewHeight = 0;
    int m_rtpMode = 0;
    QVector<PreviewLayer> m_layers;
    bool m_keepPieces = true;
    ZImage m_previewImage8;
    ZImage m_blendImage;
    ZImage m_previewImage;
    QImage m_previewQImage;
    int m_viewWidth = 0;
    float m_viewXMin = 0.0f, m_viewXMax = 0.0f, m_viewYMin = 0.0f, m_viewYMax = 0.0f;
    QString m_report;
};
