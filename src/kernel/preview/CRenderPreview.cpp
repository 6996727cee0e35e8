/*
 * Runs one preview pass over a document. The pass copies the pending request under the document's
 * mutex, then, when m_rtpMode is 0, goes through position, pieces, colour and blending, looking at
 * the abort flag after each stage. If an automatic crop is wanted, the finished preview gives the
 * crop and the same four stages run once more. Timers kept by name in the profiler measure the
 * work; the pass ends by turning them into a report and resetting them, so the next pass counts
 * from zero.
 */
#include "kernel/preview/CRenderPreview.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZException.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QMutexLocker>

#include <cmath>

namespace CRenderPreviewDetail
{
// Timers that BuildReport clears once it has read them. A timer used in the report but missing
// here would keep adding up from pass to pass.
const char* const ResetTimers[] = {
    "RenderPreview::Render", "RenderPreview::ComputePosition", "RenderPreview::RenderPieces", "R2_Lock",
    "R2_RenderBloc", "R2_Pairs", "RenderPreview::ColorEqualization", "RenderPreview::Blending",
    "B2_ColorTrf", "B2_Blend", "B2_Filter", "B2_Histo", "B2_Layers",
    "RenderPreview::RTPPrepareVertexArray", "RenderPreview::RTPInit", "RenderPreview::RTPOutline",
    "RenderPreview::RTPTransfer", "RenderPreview::RTPInside", "RenderPreview::RTPClean",
    "RenderPreview::RTPTriangle", "RenderPreview::RTPRenderToLayers",
    "RenderPreview::RTPRenderFullToZImage", "RenderPreview::RTPHisto"};

int64_t Ticks(const char* name) { return Profiler::TotalTicks(QLatin1String(name)); }
QString Duration(int64_t ticks) { return Profiler::FormatDuration(ticks); }
QString Duration(const char* name) { return Duration(Ticks(name)); }
QString Calls(const char* name) { return QString::number(Profiler::CallCount(QLatin1String(name))); }

// Runs one stage under its timer.
template <class F>
void Timed(const char* name, F&& stage)
{
    Profiler::Start(QLatin1String(name));
    stage();
    Profiler::Stop(QLatin1String(name));
}
} // namespace CRenderPreviewDetail

CRenderPreview::CRenderPreview(PanoDef* pano)
{
    // The address, padded to 16 hex digits, tells instances apart: an object at 0x7f10 is named
    // "(0x0000000000007f10)CRenderPreview".
    setObjectName(QStringLiteral("(0x%1)CRenderPreview")
                      .arg(quintptr(this), 16, 16, QLatin1Char('0')));
    m_pano = pano;
    m_keepPieces = true;
    // Without settings m_rtpMode keeps its initial 0, which selects the staged preview.
    if (const EngineSettings* settings = EngineGlobals::Settings())
        m_rtpMode = settings->previewMode;
}

CRenderPreview::~CRenderPreview() = default;

// Only raises an atomic flag, so it needs no lock; Render reads it between stages.
void CRenderPreview::Abort() { m_abort = true; }

void CRenderPreview::Log(const QString& text) { Connector()->Log(text, QVariant()); }

void CRenderPreview::Rotate(const CMatrix& R) { m_pano->PanoramaRotate(R); }

void CRenderPreview::SetRenderSteps(PanoUpdate steps)
{
    // The controller already holds the document's mutex; taking it here as well keeps
    // the store apart from the copy at the start of a pass.
    QMutexLocker lock(&m_pano->mutex);
    // The whole request is replaced, not merged: flags of an earlier request that no pass has
    // copied yet are lost unless the caller passes them again.
    m_pendingSteps = std::move(steps);
}

void CRenderPreview::EnsurePieceLists()
{
    const size_t n = size_t(m_pano->ImageCount());
    // Only the count is compared, so exchanging one picture for another keeps the existing lists.
    if (m_imagePieces.size() == n)
        return;
    // Clearing first makes every list start empty. Going from 5 pictures to 4 with resize alone
    // would leave four old lists, possibly under the index of another picture.
    m_imagePieces.clear();
    m_imagePieces.resize(n);
}

void CRenderPreview::Render()
{
    using namespace CRenderPreviewDetail;
    Profiler::Start(QStringLiteral("RenderPreview::Render"));
    // Clears the flag of an earlier aborted pass, which would otherwise end this one after its
    // first stage.
    m_abort = false;
    {
        // An edit may store a new request meanwhile: copy it under the edits' lock.
        QMutexLocker lock(&m_pano->mutex);
        // The stages work from this copy, so a request stored during the pass waits for the next
        // one. The pending request is not cleared: another Render without a new request repeats
        // it.
        m_steps = m_pendingSteps;
    }
    Log(QStringLiteral("PREVIEWING %1\n").arg(m_steps.ToString(), 0, QLatin1Char(' ')));
    EnsurePieceLists();

    // Read once, so that the progress scale and the later crop decision agree.
    const bool autoCrop = (m_pano->autoFlags & PanoDatas::auto_Crop) != 0;
    // Returns false as soon as an abort is seen, so no stage starts on the results of an
    // interrupted one.
    const auto runStages = [this](bool colour) {
        Timed("RenderPreview::ComputePosition", [this] { ComputePosition(); });
        if (m_abort)
            return false;
        Timed("RenderPreview::RenderPieces", [this] { RenderPieces(); });
        if (m_abort)
            return false;
        Timed("RenderPreview::ColorEqualization", [this, colour] {
            if (colour)
                ColorEqualization();
        });
        if (m_abort)
            return false;
        Timed("RenderPreview::Blending", [this] { Blending(); });
        return !m_abort;
    };

    bool completed = true;
    if (m_steps.SkipAll)
        completed = false;
    else if (m_pano->ImageCount() == 0)
    {
        // Nothing to look at: no stage runs, the one-shot actions wait for pictures.
        Log(QStringLiteral("  no picture to preview\n"));
        completed = false;
    }
    else
    {
        // Taken before the stages run, so a change of the flag during them does not affect this
        // pass.
        const bool colourChanged = m_pano->colorDirty;
        if (m_rtpMode == 0)
        {
            // One figure per stage: four for a single run, eight when a crop may bring a second
            // one.
            Q_EMIT ProgressOpen(autoCrop ? QStringLiteral("10 100 100 100 10 100 100 100")
                                         : QStringLiteral("10 100 100 100"),
                                tr("Previewing"));
            completed = runStages(colourChanged);
            if (completed && !m_steps.RTP && autoCrop)
            {
                // Changes this pass's copy only; the pending request stays as the controller
                // stored it.
                m_steps.Reset();
                m_steps.RenderPieces = true;
                // The zeros matter: with an empty preview GetAutoCrop is not called.
                float x0 = 0.0f, x1 = 0.0f, y0 = 0.0f, y1 = 0.0f;
                if (!m_previewImage.IsEmpty())
                    m_pano->GetAutoCrop(m_previewImage, false, x0, x1, y0, y1);
                // An empty preview has nothing to crop to.
                if (!m_previewImage.IsEmpty() && x0 < x1 && y0 < y1)
                {
                    // ComputeCrop takes a centre and half sizes, not edges: x0 = 100 and x1 = 500
                    // become centre 300 and half width 200.
                    const float xc = (x0 + x1) * 0.5f;
                    const float yc = (y0 + y1) * 0.5f;
                    m_pano->ComputeCrop(double(xc), double(yc), double(x1 - xc), double(y1 - yc), 0.0);
                    // Passing true equalises the colours of the cropped view even if colorDirty
                    // was not set.
                    completed = runStages(true);
                }
                else
                    Log(QStringLiteral("  empty preview: no automatic crop\n"));
            }
        }
    }
    // The automatic actions are one-shot, but a skipped, aborted or empty pass keeps them for the
    // next one. An abort during the second run counts too, so the crop is then computed again.
    if (completed)
        m_pano->autoFlags &= ~(PanoDatas::auto_Crop | PanoDatas::auto_Color | PanoDatas::auto_Level);

    if (!m_keepPieces)
        ReleasePieces();
    // Must stop before BuildReport, which reads this timer as the total.
    Profiler::Stop(QStringLiteral("RenderPreview::Render"));
    Q_EMIT ProgressClose();
    BuildReport();
}

void CRenderPreview::BuildReport()
{
    using namespace CRenderPreviewDetail;
    QString r = QStringLiteral("TIMING RenderPreview\n");
    const int64_t total = Ticks("RenderPreview::Render");
    r += QStringLiteral("  TOTAL             : %1\n").arg(Duration(total), 0, QLatin1Char(' '));
    r += QStringLiteral("  ComputePosition   : %1\n").arg(Duration("RenderPreview::ComputePosition"), 0,
                                                            QLatin1Char(' '));
    int64_t others = 0;
    if (m_rtpMode != 0)
    {
        const std::pair<const char*, const char*> prepare[] = {
            {"    RTPInit             : %1\n", "RenderPreview::RTPInit"},
            {"    RTPOutline          : %1\n", "RenderPreview::RTPOutline"},
            {"    RTPTransfer         : %1\n", "RenderPreview::RTPTransfer"},
            {"    RTPInside           : %1\n", "RenderPreview::RTPInside"},
            {"    RTPTriangle         : %1\n", "RenderPreview::RTPTriangle"},
            {"    RTPClean            : %1\n", "RenderPreview::RTPClean"}};
        const int64_t prep = Ticks("RenderPreview::RTPPrepareVertexArray");
        r += QStringLiteral("  RTPPrepareVertexArray : %1\n").arg(Duration(prep), 0, QLatin1Char(' '));
        int64_t inner = 0;
        for (const auto& l : prepare)
        {
            r += QString::fromLatin1(l.first).arg(Duration(l.second), 0, QLatin1Char(' '));
            inner += Ticks(l.second);
        }
        // Time inside the enclosing timer that none of the inner ones covers. This holds only
        // while the inner timers run within the outer one and do not overlap; otherwise the figure
        // can turn negative.
        r += QStringLiteral("    Autres              : %1\n").arg(Duration(prep - inner), 0, QLatin1Char(' '));
        r += QStringLiteral("  RTPRenderToLayers     : %1\n")
                 .arg(Duration("RenderPreview::RTPRenderToLayers"), 0, QLatin1Char(' '));
        r += QStringLiteral("  RTPRenderFullToZImage : %1\n")
                 .arg(Duration("RenderPreview::RTPRenderFullToZImage"), 0, QLatin1Char(' '));
        r += QStringLiteral("  RTPHisto              : %1\n")
                 .arg(Duration("RenderPreview::RTPHisto"), 0, QLatin1Char(' '));
        others = total - prep - Ticks("RenderPreview::RTPRenderToLayers") -
                 Ticks("RenderPreview::RTPRenderFullToZImage") - Ticks("RenderPreview::RTPHisto");
        r += QStringLiteral("    Autres              : %1\n").arg(Duration(others), 0, QLatin1Char(' '));
    }
    else
    {
        const int64_t pieces = Ticks("RenderPreview::RenderPieces");
        r += QStringLiteral("  RenderPieces      : %1\n").arg(Duration(pieces), 0, QLatin1Char(' '));
        r += QStringLiteral("    R2_Lock         : %1\n").arg(Duration("R2_Lock"), 0, QLatin1Char(' '));
        r += QStringLiteral("    R2_RenderBloc   : %1\n").arg(Duration("R2_RenderBloc"), 0, QLatin1Char(' '));
        r += QStringLiteral("    R2_Pairs        : %1\n").arg(Duration("R2_Pairs"), 0, QLatin1Char(' '));
        r += QStringLiteral("    Autres          : %1\n")
                 .arg(Duration(pieces - Ticks("R2_Lock") - Ticks("R2_RenderBloc") - Ticks("R2_Pairs")), 0,
                      QLatin1Char(' '));
        r += QStringLiteral("  ColorEqualization : %1\n")
                 .arg(Duration("RenderPreview::ColorEqualization"), 0, QLatin1Char(' '));
        const int64_t blending = Ticks("RenderPreview::Blending");
        r += QStringLiteral("  Blending          : %1\n").arg(Duration(blending), 0, QLatin1Char(' '));
        // The second figure is the number of calls, which helps tell one slow call from many short
        // ones.
        const std::pair<const char*, const char*> blend[] = {
            {"    B2_ColorTrf     : %1 / %2\n", "B2_ColorTrf"}, {"    B2_Blend        : %1 / %2\n", "B2_Blend"},
            {"    B2_Filter       : %1 / %2\n", "B2_Filter"},   {"    B2_Histo        : %1 / %2\n", "B2_Histo"},
            {"    B2_Layers       : %1 / %2\n", "B2_Layers"}};
        int64_t inner = 0;
        for (const auto& l : blend)
        {
            r += QString::fromLatin1(l.first).arg(Duration(l.second), 0, QLatin1Char(' ')).arg(Calls(l.second));
            inner += Ticks(l.second);
        }
        r += QStringLiteral("    Autres          : %1\n").arg(Duration(blending - inner), 0, QLatin1Char(' '));
        // What the four stages leave of the total: 1000 ticks with 50, 600, 150 and 180 spent in
        // them give 20.
        others = total - Ticks("RenderPreview::ComputePosition") - pieces -
                 Ticks("RenderPreview::ColorEqualization") - blending;
    }
    r += QStringLiteral("  Autres            : %1\n").arg(Duration(others), 0, QLatin1Char(' '));

    // Raw ticks in a fixed order, position, pieces, colour, blending, total, which readers must
    // follow. They have to be taken before the reset below.
    m_pano->previewTimes = {Ticks("RenderPreview::ComputePosition"), Ticks("RenderPreview::RenderPieces"),
                            Ticks("RenderPreview::ColorEqualization"), Ticks("RenderPreview::Blending"),
                            total};
    // The flag is read afresh, so an abort that arrives after the last stage still marks the
    // report, although the pass completed.
    if (m_abort)
    {
        r += QStringLiteral("TIMING RenderPreview : aborted : %1\n").arg(Duration(total), 0, QLatin1Char(' '));
        r += QStringLiteral("==============================\n");
    }
    Log(r + QStringLiteral("\n"));
    // The log gets the timings only; the projection lines below go into the stored report alone.
    m_report = r;

    double lonMin, lonMax, latMin, latMax;
    // Runs after skipped and empty passes as well, so the document needs a projection object even
    // without pictures.
    m_pano->projectionObject->GetBounds(lonMin, lonMax, latMin, latMax);
    const double deg = 180.0 / M_PI;
    double xMin, xMax, yMin, yMax;
    m_pano->GetProjectionExtendF(xMin, xMax, yMin, yMax);
    // Bounds come in radians and are printed in degrees: -3.14159 shows as -180.00. The X/Y extent
    // below is printed unconverted.
    m_report += QStringLiteral("\nProjection Theta/Phi : %1 %2 - %3 %4\n")
                    .arg(lonMin * deg, 0, 'f', 2)
                    .arg(lonMax * deg, 0, 'f', 2)
                    .arg(latMin * deg, 0, 'f', 2)
                    .arg(latMax * deg, 0, 'f', 2);
    m_report += QStringLiteral("Projection X/Y       : %1 %2 - %3 %4\n")
                    .arg(xMin, 0, 'f', 2)
                    .arg(xMax, 0, 'f', 2)
                    .arg(yMin, 0, 'f', 2)
                    .arg(yMax, 0, 'f', 2);

    // Comes last because everything above reads these timers.
    for (const char* name : ResetTimers)
        Profiler::Reset(QLatin1String(name));
}
