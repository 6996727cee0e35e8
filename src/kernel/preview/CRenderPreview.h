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
    // Shared with whoever still shows it; freed with the last owner.
    std::shared_ptr<ZImage> image;
    float level = 0.0f;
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
    void Log(const QString& text);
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
