// Colour equalisation: fits every picture's colour transform so that overlapping
// pictures show the same colours, from the constraints measured on the pieces.
#include "kernel/preview/CRenderPreview.h"

#include "DAzido/ZException.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/LevMar.h"
#include "ZMath/GeometryUtils.h"

#include <QtCore/QRandomGenerator>

#include <cmath>
#include <stdexcept>

namespace RenderPreview3Detail
{
const float Options[LevMar::OptionCount] = {1e-3f, 1e-8f, 1e-8f, 1e-7f, 1e-5f};

// Length of the three residuals under the transforms as they stand now, so the same constraint
// gives another value after a fit.
float Error(const PanoDef& pano, const ColorConstraint& c)
{
    float r[3];
    ConstraintResidual(pano.colorTrfs[size_t(c.imageA)], pano.colorTrfs[size_t(c.imageB)], c, r);
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// Mean and standard deviation of the error over the whole list, active or not. Errors 1 and 3 give
// a mean of 2 and a spread of sqrt(10 / 2 - 4) = 1. The list must not be empty, since its size
// divides; ColorEqualization returns early when there are no constraints.
void Stats(const PanoDef& pano, const std::vector<ColorConstraint>& list, float& mean, float& spread)
{
    float sum = 0.0f, sum2 = 0.0f;
    for (const ColorConstraint& c : list)
    {
        const float e = Error(pano, c);
        sum += e;
        sum2 += e * e;
    }
    const float n = float(list.size());
    mean = sum / n;
    spread = std::sqrt(sum2 / n - mean * mean);
}

// When this holds, the parameter vector has one extra value at the front. GainFitCost and GainFit
// must agree on that layout, so both ask here.
bool Shared(const GainFitContext& context) { return context.pano->colorEqMode == 2 && context.pass != 1; }

// The exposure offset all pictures share, from the first fitted parameter: the cost
// and the write-back both use this value, so the stored transforms are the fitted ones.
float SharedOffset(const float* p) { return std::min(0.7f, std::max(-0.7f, p[0])); }

// Averages the 3 x 3 pixels around a point of a float image with four samples per pixel. The whole
// block must lie inside: a width of 10 accepts columns 1 to 8. Otherwise it returns false and
// leaves mean unset.
bool Mean3x3(const ZImage& image, float x, float y, float mean[3])
{
    const int ix = int(x), iy = int(y);
    if (image.IsEmpty() || ix <= 0 || ix + 1 >= image.Width() || iy <= 0 || iy + 1 >= image.Height())
        return false;
    float s[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
    {
        const float* row = reinterpret_cast<const float*>(image.Line(iy + dy));
        for (int dx = -1; dx <= 1; ++dx)
            for (int k = 0; k < 3; ++k)
                s[k] += row[4 * (ix + dx) + k];
    }
    for (int k = 0; k < 3; ++k)
        mean[k] = s[k] / 9.0f;
    return true;
}
} // namespace RenderPreview3Detail

// Compares both ways: A's colour goes through A to radiance and through B back to a pixel, to be
// held against B's measured colour, and the same from B to A. Each channel joins the two
// differences into one residual, so da = 0.03 and db = 0.04 give 0.05, which is scaled by coverage
// and weight before SoftLimit.
void ConstraintResidual(const ColorTrf& trfA, const ColorTrf& trfB, const ColorConstraint& c, float r[3])
{
    float a[3] = {c.colorA[0], c.colorA[1], c.colorA[2]};
    trfA.PixelToRadiance(a[0], a[1], a[2]);
    trfB.RadianceToPixel(a[0], a[1], a[2]);
    float b[3] = {c.colorB[0], c.colorB[1], c.colorB[2]};
    trfB.PixelToRadiance(b[0], b[1], b[2]);
    trfA.RadianceToPixel(b[0], b[1], b[2]);
    const float w = c.coverage * c.weight;
    for (int k = 0; k < 3; ++k)
    {
        const float da = b[k] - c.colorA[k], db = a[k] - c.colorB[k];
        r[k] = SoftLimit(w * std::sqrt(da * da + db * db), 0.1f);
    }
}

// Cost function for the solver: unpacks the trial parameters p into the document's transforms,
// then writes three residuals per active constraint to hx. The transforms are changed in place, so
// after a run they hold the last trial, which need not be the best one.
void GainFitCost(const float* p, float* hx, int /*m*/, int n, GainFitContext& context)
{
    PanoDef& pano = *context.pano;
    const bool shared = RenderPreview3Detail::Shared(context);
    const float s = shared ? RenderPreview3Detail::SharedOffset(p) : 0.0f;
    const float* values = shared ? p + 1 : p;
    for (int i = 0; i < context.imageCount; ++i)
    {
        // Pictures outside the mask take no values from p and keep their transform, yet
        // constraints may still compare against them.
        if (context.mask[size_t(i)] < 1)
            continue;
        ColorTrf& trf = pano.colorTrfs[size_t(i)];
        trf.SetParams(values, context.pass);
        values += trf.ParamCount(context.pass);
        if (shared)
            trf.oeG = s;
    }
    int written = 0;
    for (const ColorConstraint& c : *context.constraints)
    {
        if (!c.active)
            continue;
        // Stops before writing past hx. The count is still raised, so the check below fails: with
        // n = 6 a third active constraint makes written 9.
        if (written + 3 > n)
        {
            written += 3;
            break;
        }
        ConstraintResidual(pano.colorTrfs[size_t(c.imageA)], pano.colorTrfs[size_t(c.imageB)], c, hx + written);
        written += 3;
    }
    if (written != n)
        ZTHROW_TR("CRenderPreview", "dif_3color_float internal error");
}

void CRenderPreview::ConstraintStats(GainFitContext& context)
{
    float mean, spread;
    RenderPreview3Detail::Stats(*m_pano, *context.constraints, mean, spread);
    // Both figures are scaled by 1000, and the second is the standard deviation from Stats.
    Log(QStringLiteral("      mean %1, variance %2\n").arg(mean * 1000.0f, 0, 'g', 6).arg(spread * 1000.0f, 0, 'g', 6));
}

// Switches on the constraints whose error lies below mean + k * spread: a mean of 0.02, a spread
// of 0.01 and k = 2 cut at 0.04. A negative k sets a limit so high that it serves to take them
// all. The returned mean covers the whole list as it was before the selection.
float CRenderPreview::ActivateConstraints(GainFitContext& context, float k)
{
    std::vector<ColorConstraint>& list = *context.constraints;
    float mean, spread;
    RenderPreview3Detail::Stats(*m_pano, list, mean, spread);
    const float T = k < 0.0f ? 1e9f : mean + k * spread;
    int active = 0;
    for (ColorConstraint& c : list)
    {
        c.active = T > RenderPreview3Detail::Error(*m_pano, c);
        active += c.active ? 1 : 0;
    }
    Log(QStringLiteral("    Activate Color constraints : %1 input => %2 remaining \n").arg(list.size()).arg(active));
    return mean;
}

// Sets active from the layers alone, so a choice made earlier by ActivateConstraints does not
// carry over. Returns the mean error of the constraints it switched on.
float CRenderPreview::ActivateByLayer(GainFitContext& context)
{
    // A picture found in no layer counts as layer 0; one found in several takes the last.
    std::vector<int> layerOf(size_t(context.imageCount), 0);
    for (int l = 0; l < int(m_pano->BlendedLayers.size()); ++l)
        for (const ImageLayerRecord& e : m_pano->BlendedLayers[size_t(l)].entries)
            if (e.imageIndex >= 0 && e.imageIndex < context.imageCount)
                layerOf[size_t(e.imageIndex)] = l;
    float sum = 0.0f;
    int n = 0;
    for (ColorConstraint& c : *context.constraints)
    {
        c.active = layerOf[size_t(c.imageA)] == layerOf[size_t(c.imageB)];
        if (c.active)
        {
            sum += RenderPreview3Detail::Error(*m_pano, c);
            ++n;
        }
    }
    // No active constraint: no error rather than a NaN stored in the document.
    return n > 0 ? sum / float(n) : 0.0f;
}

// Marks the pictures within the given number of links from seed, where a constraint, active or
// not, is a link. On a chain 0-1-2-3, seed 0 and two steps mark 0, 1 and 2 and return 3. The seed
// must be a valid picture index.
int CRenderPreview::GrowImageRegion(int seed, int steps, std::vector<int>& mask)
{
    const size_t N = size_t(m_pano->ImageCount());
    mask.assign(N, 0);
    mask[size_t(seed)] = 1;
    for (int s = 0; s < steps; ++s)
    {
        // New marks go into a copy, because marking in place would let the region run along
        // several links in one step, depending on the order of the list.
        std::vector<int> next = mask;
        for (const ColorConstraint& c : m_constraints)
            if (mask[size_t(c.imageA)] != mask[size_t(c.imageB)])
                next[size_t(c.imageA)] = next[size_t(c.imageB)] = 1;
        mask.swap(next);
    }
    int count = 0;
    for (int v : mask)
        count += v != 0 ? 1 : 0;
    return count;
}

// Fits the masked pictures to the active constraints, writes the result into their transforms and
// returns the final RMS residual. A return of -1 means that nothing was fitted and the transforms
// are unchanged.
float CRenderPreview::GainFit(GainFitContext& context, int pass, int itmax, bool progress)
{
    PanoDef& pano = *m_pano;
    context.progress = progress;
    context.pass = pass;
    context.lastIteration = -1;
    const bool shared = RenderPreview3Detail::Shared(context);
    int m = shared ? 1 : 0;
    for (int i = 0; i < context.imageCount; ++i)
        if (context.mask[size_t(i)] >= 1)
            m += pano.colorTrfs[size_t(i)].ParamCount(pass);
    int active = 0;
    for (const ColorConstraint& c : *context.constraints)
        active += c.active ? 1 : 0;
    const int n = 3 * active;
    // A least squares fit needs at least as many residuals as unknowns: 30 parameters take 10
    // active constraints, at three residuals each.
    if (n < m || m == 0)
        return -1.0f;

    std::vector<float> p(size_t(m), 0.0f);
    {
        // Starts from the current transforms, packed in picture order as GainFitCost unpacks them.
        // The shared offset, if there is one, starts at 0.
        float* values = p.data() + (shared ? 1 : 0);
        for (int i = 0; i < context.imageCount; ++i)
            if (context.mask[size_t(i)] >= 1)
            {
                const ColorTrf& trf = pano.colorTrfs[size_t(i)];
                trf.GetParams(values, pass);
                values += trf.ParamCount(pass);
            }
    }
    // The target is zero throughout, so the solver minimises the residuals themselves.
    std::vector<float> x(size_t(n), 0.0f);
    std::fill(std::begin(context.info), std::end(context.info), 0.0f);
    try
    {
        LevMar::DifOrThrow(
            [&context](const float* q, float* hx, int mm, int nn) { GainFitCost(q, hx, mm, nn, context); }, p.data(),
            x.data(), m, n, itmax, RenderPreview3Detail::Options, context.info, [&context](int iteration) {
                // Repeated calls for the same iteration advance the progress bar once;
                // lastIteration starts at -1 so that iteration 0 counts too.
                if (iteration != context.lastIteration)
                {
                    context.lastIteration = iteration;
                    if (context.progress)
                        Q_EMIT context.renderer->ProgressStep();
                }
            });
    }
    catch (const std::runtime_error& e)
    {
        // The error is reported but does not end the run: what p holds at this point is still
        // written back below.
        Connector()->Error(QString::fromUtf8(e.what()));
    }

    // The cost function left its last trial in the transforms, so the solver's final p has to be
    // written over it, with the same limit on the offset.
    const float s = shared ? RenderPreview3Detail::SharedOffset(p.data()) : 0.0f;
    const float* values = p.data() + (shared ? 1 : 0);
    for (int i = 0; i < context.imageCount; ++i)
        if (context.mask[size_t(i)] >= 1)
        {
            ColorTrf& trf = pano.colorTrfs[size_t(i)];
            trf.SetParams(values, pass);
            values += trf.ParamCount(pass);
            if (shared)
                trf.oeG = s;
        }
    // The solver's error is a sum of squares over n residuals: 0.03 over 300 gives sqrt(0.0001) =
    // 0.01.
    const float initial = std::sqrt(context.info[LevMar::InitialError] / float(n));
    const float final = std::sqrt(context.info[LevMar::FinalError] / float(n));
    Log(QStringLiteral("    Gain%6 %5% : Initial RMS %1, optimized RMS %2 - iterations %3 - stopped %4\n")
            .arg(initial, 0, 'g', 6)
            .arg(final, 0, 'g', 6)
            .arg(context.info[LevMar::Iterations], 0, 'g', 6)
            .arg(context.info[LevMar::StopReason], 0, 'g', 6)
            .arg(initial > 0.0f ? std::fabs(final - initial) * 100.0f / initial : 0.0f, 4, 'f', 1)
            .arg(pass));
    return final;
}

void CRenderPreview::DumpColorTransforms(const std::vector<ColorTrf>& transforms)
{
    for (size_t i = 0; i < transforms.size(); ++i)
    {
        const ColorTrf& t = transforms[i];
        const float exif = i < m_pano->exifExposures.size() ? m_pano->exifExposures[i] : 0.0f;
        Log(QStringLiteral("    %1 : %2 | dT exif %3 | ").arg(int(i), 3).arg(t.modelType, 2).arg(exif, 5, 'f', 3) +
            t.ToDebugString() + QStringLiteral(" | GammaIO %2 %3").arg(t.gammaIn, 0, 'g', 6).arg(t.gammaOut, 0, 'g', 6) +
            QStringLiteral("\n"));
    }
}

// Resets the colour transforms, then alternates between selecting constraints and fitting. Up to
// 100 pictures are solved together; above that, many small fits on random neighbourhoods keep the
// number of unknowns per fit low.
void CRenderPreview::ColorEqualization()
{
    PanoDef& pano = *m_pano;
    const int N = pano.ImageCount();
    const bool mode2 = pano.colorEqMode == 2;
    const bool perLayer = pano.colorEqPerLayer == 1;
    const bool relax = N > 100;
    const int C = int(m_constraints.size());
    // Leaves before anything is reset, so the existing transforms and colorDirty stay as they
    // were.
    if (!m_steps.ColorEq || C == 0)
        return;
    if (pano.colorTrfs.size() < size_t(N))
        pano.colorTrfs.resize(size_t(N));
    for (ColorTrf& t : pano.colorTrfs)
        t.ResetParams();
    if (mode2)
        for (int i = 0; i < N; ++i)
        {
            ColorTrf& t = pano.colorTrfs[size_t(i)];
            if (t.modelType == 1)
                t.SetModelType(3);
            else if (t.modelType == 4)
                t.SetModelType(6);
            if (t.modelType != 0)
            {
                const ImageDef* def = pano.Image(i);
                // Sensitivity times exposure time: ISO 200 at 0.02 s gives 200 * 0.02 / 100 =
                // 0.04.
                const double dT = def ? double(def->exif.iso) * def->exif.exposureTime / 100.0 : 0.0;
                // Frames without exposure data (video) keep the neutral gain.
                t.dT = dT > 0.0 && std::isfinite(dT) ? float(dT) : 1.0f;
            }
        }

    GainFitContext context;
    context.imageCount = N;
    context.pano = &pano;
    context.renderer = this;
    context.mask.assign(size_t(N), 1);
    context.constraints = &m_constraints;
    const auto store = [&pano](float e) { pano.colorEqError = double(e); };

    if (relax)
    {
        Q_EMIT ProgressNextStage(0, 2 * N, tr("Color equalization"));
        Log(QStringLiteral("HISTOGRAM EQUALIZATION - RELAX\n"));
        Log(QStringLiteral("   Number of constraints %1\n").arg(C));
        Log(QStringLiteral("   Mode %1\n").arg(pano.colorEqMode));
        const int lastPass = mode2 ? 1 : 2;
        for (int pass = 1; pass <= lastPass; ++pass)
        {
            context.constraints = &m_constraints;
            store(ActivateConstraints(context, -1.0f));
            if (perLayer)
                store(ActivateByLayer(context));
            for (int l = 0; l < N; ++l)
            {
                const int seed = int(QRandomGenerator::global()->bounded(quint32(N)));
                // Takes neighbours up to two links away, but falls back to one link if that marks
                // more than 30 pictures. The second call builds the mask afresh.
                if (GrowImageRegion(seed, 2, context.mask) > 30)
                    GrowImageRegion(seed, 1, context.mask);
                // Halfway and at two thirds of the rounds the outliers are chosen again with the
                // better transforms: for N = 120 in rounds 60 and 80.
                if (N == 2 * l || 3 * l == 2 * N)
                {
                    context.constraints = &m_constraints;
                    ConstraintStats(context);
                    ActivateConstraints(context, 2.0f);
                    if (perLayer)
                        ActivateByLayer(context);
                    ConstraintStats(context);
                }
                std::vector<ColorConstraint> local;
                // One end in the region is enough. The picture at the other end is then held
                // fixed, which ties the region to its surroundings.
                for (const ColorConstraint& c : m_constraints)
                    if (context.mask[size_t(c.imageA)] > 0 || context.mask[size_t(c.imageB)] > 0)
                        local.push_back(c);
                context.constraints = &local;
                store(GainFit(context, pass, 10, false));
                // local ends with this round, so the context must not keep pointing to it.
                context.constraints = &m_constraints;
                Q_EMIT ProgressStep();
            }
        }
    }
    else
    {
        Q_EMIT ProgressNextStage(0, 100, tr("Color equalization"));
        Log(QStringLiteral("HISTOGRAM EQUALIZATION\n"));
        Log(QStringLiteral("   Number of constraints %1\n").arg(C));
        Log(QStringLiteral("   Mode %1\n").arg(pano.colorEqMode));
        for (int pass = 1; pass <= 2; ++pass)
        {
            store(ActivateConstraints(context, -1.0f));
            if (perLayer)
                store(ActivateByLayer(context));
            const float r = GainFit(context, pass, 100, true);
            // When no fit took place, the stored error remains the mean from the selection above.
            if (r != -1.0f)
                store(r);
        }
    }
    DumpColorTransforms(pano.colorTrfs);
    pano.colorDirty = false;
}

// A point too close to the border for a full 3 x 3 block leaves the black points as they are.
void PickHistogramBlackPoint(PanoDef* pano, const ZImage& image, float x, float y)
{
    float m[3];
    if (RenderPreview3Detail::Mean3x3(image, x, y, m))
        pano->ColorHisto.SetBlackPoints(m[0], m[1], m[2]);
}

void PickHistogramWhitePoint(PanoDef* pano, const ZImage& image, float x, float y)
{
    float m[3];
    if (RenderPreview3Detail::Mean3x3(image, x, y, m))
        pano->ColorHisto.SetWhitePoints(m[0], m[1], m[2]);
}
