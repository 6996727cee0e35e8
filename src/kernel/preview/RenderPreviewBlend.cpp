// Blending of the preview: colour transforms, linear blend, tone mapping, levels,
// the per-picture layers and the final images.
#include "kernel/preview/CRenderPreview.h"

#include "DAzido/Profiler.h"
#include "DAzido/ZOmp.h"
#include "kernel/document/PanoDef.h"
#include "ZImage/ZLut.h"

#include <algorithm>
#include <cmath>

void Blend_LinearBlend(std::vector<RenderPiece*> pieces, ZImage& dest)
{
    // One region over the destination rows: every row is written by one thread, and
    // each pixel adds the pieces in list order: the sums of blending them one after another.
    const int W = dest.Width();
    ZParallelRows("Blend_LinearBlend", dest.Height(), [&](int y) {
        float* row = reinterpret_cast<float*>(dest.Line(y));
        for (const RenderPiece* p : pieces)
        {
            if (y < p->y0 || y > p->y1)
                continue;
            const float* s = reinterpret_cast<const float*>(p->imageCopy.Line(y - p->y0));
            float* d = row + 4 * p->x0;
            for (int i = 0, w = p->x1 - p->x0 + 1; i < w; ++i, s += 4, d += 4)
            {
                const float a = s[3];
                d[0] += s[0] * a;
                d[1] += s[1] * a;
                d[2] += s[2] * a;
                d[3] += a;
            }
        }
        // Pixels whose weights sum to 0 are skipped, which avoids a division by zero; the others
        // end up opaque.
        float* d = row;
        for (int x = 0; x < W; ++x, d += 4)
            if (!(d[3] == 0.0f))
            {
                const float a = d[3];
                d[0] /= a;
                d[1] /= a;
                d[2] /= a;
                d[3] = 1.0f;
            }
    });
}

// Writes a float piece into an integer image at the offset ox, oy. Source pixels with alpha 0
// leave the target as it was, so overlapping pieces of one layer do not erase each other with
// their empty borders. The caller must make sure that the piece fits, as Blending does.
void BlendConvertTo(const ZImage& source, ZImage& dest, int ox, int oy)
{
    const int w = source.Width();
    // The argument order matters for NaN: std::max(0.0f, v) returns its first argument when the
    // comparison fails, so NaN becomes 0 before the integer cast.
    const auto clamp01 = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    if (dest.BitsPerComponent() == 16)
    {
        for (int i = 0; i < source.Height(); ++i)
        {
            const float* s = reinterpret_cast<const float*>(source.Line(i));
            uint16_t* d = reinterpret_cast<uint16_t*>(dest.Line(oy + i)) + 4 * ox;
            for (int j = 0; j < w; ++j, s += 4, d += 4)
                if (!(s[3] == 0.0f))
                {
                    for (int k = 0; k < 3; ++k)
                        d[k] = uint16_t(int(clamp01(s[k]) * 65535.0f));
                    d[3] = 65535;
                }
        }
        return;
    }
    ZParallelRows("BlendConvertTo", source.Height(), [&](int i) {
        const float* s = reinterpret_cast<const float*>(source.Line(i));
        uint8_t* d = dest.Line(oy + i) + 4 * ox;
        for (int j = 0; j < w; ++j, s += 4, d += 4)
            if (!(s[3] == 0.0f))
            {
                // The cast truncates instead of rounding: 0.5 * 255 = 127.5 is stored as 127.
                for (int k = 0; k < 3; ++k)
                    d[k] = uint8_t(int(clamp01(s[k]) * 255.0f));
                d[3] = 255;
            }
    });
}

// The estimate stays in params after the call, so Blending can hand the same params to
// ToneMapApply and the layers get the curve measured on the whole picture. Types other than 1 and
// 2 leave image and params unchanged.
void ToneMapEstimateAndApply(int type, ToneMapParams& params, ZImage& image)
{
    if (type == 1)
    {
        EstimateToneMapGlobal(image, params);
        ApplyToneMapGlobal(image, params);
    }
    else if (type == 2)
    {
        EstimateToneMapPhotoreceptor(image, params);
        ApplyToneMapPhotoreceptor(image, params);
    }
}

void ToneMapApply(int type, const ToneMapParams& params, ZImage& image)
{
    if (type == 1)
        ApplyToneMapGlobal(image, params);
    else if (type == 2)
        ApplyToneMapPhotoreceptor(image, params);
}

namespace RenderPreviewBlendDetail
{
// The levels are mapped whether or not Apply is set, because the walk is also made for its effect
// on h; Apply decides whether the results are stored in the pixels. The bins are cleared before
// the empty test, so an empty image leaves them cleared.
template <bool Apply>
void HistogramWalk(ZImage& image, ColorHistogram& h, const std::atomic<bool>* abort)
{
    h.ClearBins();
    if (image.IsEmpty())
        return;
    const int w = image.Width();
    for (int y = 0; y < image.Height(); ++y)
    {
        float* p = reinterpret_cast<float*>(image.Line(y));
        for (int x = 0; x < w; ++x, p += 4)
        {
            if (p[3] == 0.0f)
                continue;
            const float r = h.MapLevelR(p[0]);
            const float g = h.MapLevelG(p[1]);
            const float b = h.MapLevelB(p[2]);
            if (Apply)
            {
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
        // The flag is read after a whole row, so with Apply set an abort leaves the upper rows
        // mapped and the lower ones as they were.
        if (abort && abort->load())
            return;
    }
}
} // namespace RenderPreviewBlendDetail

void HistogramCount(const ZImage& image, ColorHistogram& histogram, const std::atomic<bool>* abort)
{
    // The cast is needed because both variants share one signature; with Apply false the walk does
    // not store into the pixels.
    RenderPreviewBlendDetail::HistogramWalk<false>(const_cast<ZImage&>(image), histogram, abort);
}

void HistogramApplyLevels(ZImage& image, ColorHistogram& histogram, const std::atomic<bool>* abort)
{
    RenderPreviewBlendDetail::HistogramWalk<true>(image, histogram, abort);
}

void CRenderPreview::ReleasePieces()
{
    m_previewImage8.Free();
    m_previewImage.Free();
    m_blendImage.Free();
    // The layer images may still be shown through the controller's copy: drop our
    // share only, the last owner frees them.
    m_layers = QVector<PreviewLayer>();
    m_pieces.clear();
}

// Gives one entry per picture, at the picture's index, with the box around its pieces and an 8-bit
// image to receive them. Without the Blend step the layers of the previous run are kept.
void CRenderPreview::BuildLayers()
{
    if (!m_steps.Blend)
        return;
    PanoDef& pano = *m_pano;
    const int n = pano.ImageCount();
    m_layers = QVector<PreviewLayer>(n);
    for (PreviewLayer& l : m_layers)
    {
        // The box starts reversed so that the first piece replaces it through min and max. Until
        // the last loop, width and height hold the right and bottom edges, not sizes.
        l.x = pano.FrameWidth;
        l.y = pano.FrameHeight;
        l.width = 0;
        l.height = 0;
    }
    for (const RenderPiece& p : m_pieces)
    {
        if (p.id_image < 0 || p.id_image >= n)
            continue;
        PreviewLayer& l = m_layers[p.id_image];
        l.x = std::min(l.x, p.x0);
        l.y = std::min(l.y, p.y0);
        l.width = std::max(l.width, p.x1);
        l.height = std::max(l.height, p.y1);
        l.rects << float(p.x0) << float(p.y0) << float(p.x1) << float(p.y1);
    }
    for (int i = 0; i < n; ++i)
    {
        PreviewLayer& l = m_layers[i];
        // The edges are inclusive, hence the + 1: pieces over columns 10 to 29 and 25 to 49 give x
        // = 10 and width = 49 - 10 + 1 = 40.
        l.width = l.width - l.x + 1;
        l.height = l.height - l.y + 1;
        // A picture without pieces has a reversed box: no image.
        if (l.rects.isEmpty() || l.width < 1 || l.height < 1)
        {
            l.width = std::max(l.width, 0);
            l.height = std::max(l.height, 0);
        }
        else
            l.image = std::make_shared<ZImage>(l.width, l.height, ZImage::RGBA, 8, true);
        if (size_t(i) < pano.cameras.size())
        {
            double lon, lat, x, y;
            pano.cameras[size_t(i)].CenterToSphere(lon, lat);
            pano.PanoThetaPhitoXY(lon, lat, x, y);
            l.centerX = float(x);
            l.centerY = float(y);
        }
    }
}

// Two results are kept between runs: the colour-corrected imageCopy of the pieces and the linear
// m_blendImage. A run without the Blend step therefore starts from them and redoes tone mapping,
// levels and the final images.
void CRenderPreview::Blending()
{
    PanoDef& pano = *m_pano;
    Log(QStringLiteral("BLEND PIECES\n"));
    if (m_pieces.empty())
        return;
    pano.UpdateColorTransforms();
    for (size_t i = 0; i < m_pieces.size(); ++i)
        Log(QStringLiteral("   Cell %1, image %2 \n").arg(i).arg(m_pieces[i].id_image));
    Q_EMIT ProgressNextStage(0, 5, tr("Blending"));

    const int n = pano.ImageCount();
    // Starts at 0, so a picture listed in no layer is left out; for one listed twice the last
    // entry decides.
    std::vector<int> visible(size_t(std::max(n, 0)), 0);
    for (const BlendedLayerDef& layer : pano.BlendedLayers)
        for (const ImageLayerRecord& e : layer.entries)
            if (e.imageIndex >= 0 && e.imageIndex < n)
                visible[size_t(e.imageIndex)] = e.visible;
    std::vector<RenderPiece*> selected;
    for (RenderPiece& p : m_pieces)
        if (p.id_image >= 0 && p.id_image < n && visible[size_t(p.id_image)] != 0)
            selected.push_back(&p);

    // Colour transforms.
    for (const RenderPiece* p : selected)
        if (p->imageCopy.IsEmpty())
            m_steps.Blend = true;
    if (m_steps.Blend)
        for (RenderPiece* p : selected)
        {
            // The copy restarts from p->image, so a colour transform is not applied on top of an
            // earlier one. A single missing copy has set the flag above, and then all selected
            // pieces are renewed.
            p->imageCopy.Copy(p->image);
            Profiler::Start(QStringLiteral("B2_ColorTrf"));
            if ((pano.colorEqMode == 1 || pano.colorEqMode == 2) && size_t(p->id_image) < pano.colorTrfs.size())
                TransformWithLut(pano.colorTrfs[size_t(p->id_image)], p->imageCopy);
            Profiler::Stop(QStringLiteral("B2_ColorTrf"));
        }
    Q_EMIT ProgressStep();

    if (m_steps.Blend)
    {
        if (!selected.empty())
        {
            m_blendImage.Free();
            m_blendImage.Create(pano.FrameWidth, pano.FrameHeight, ZImage::RGBA, 32, true);
            Profiler::Start(QStringLiteral("B2_Blend"));
            Blend_LinearBlend(selected, m_blendImage);
            Profiler::Stop(QStringLiteral("B2_Blend"));
        }
        else
        {
            // With nothing visible an existing blend keeps its size and is cleared; 800 x 400
            // serves when there is none yet.
            if (m_blendImage.IsEmpty())
                m_blendImage.Create(800, 400, ZImage::RGBA, 32);
            m_blendImage.Clear();
        }
    }
    Q_EMIT ProgressStep();

    m_previewImage.Free();
    m_previewImage.Copy(m_blendImage);
    Profiler::Start(QStringLiteral("B2_Filter"));
    ToneMapEstimateAndApply(pano.filters, pano.toneMap, m_previewImage);
    Profiler::Stop(QStringLiteral("B2_Filter"));
    Q_EMIT ProgressStep();

    Profiler::Start(QStringLiteral("B2_Histo"));
    ColorHistogram& h = pano.ColorHisto;
    h.ResetRange();
    if (m_steps.RTP)
    {
        if (!m_previewImage.IsEmpty())
            TransformWithLut(h, m_previewImage);
    }
    else if (m_steps.LevelAuto)
    {
        HistogramCount(m_previewImage, h, &m_abort);
        // The order is fixed: the levels are chosen from the count just made, and the pixels are
        // changed after that.
        h.AutoLevels(m_steps.LevelAutoType, m_steps.ClipW, m_steps.ClipB);
        HistogramApplyLevels(m_previewImage, h, &m_abort);
    }
    else
    {
        if (m_steps.HistoDarkPoint)
            PickHistogramBlackPoint(&pano, m_previewImage, float(m_steps.PointX), float(m_steps.PointY));
        if (m_steps.HistoWhitePoint)
            PickHistogramWhitePoint(&pano, m_previewImage, float(m_steps.PointX), float(m_steps.PointY));
        HistogramApplyLevels(m_previewImage, h, &m_abort);
    }
    Profiler::Stop(QStringLiteral("B2_Histo"));
    Q_EMIT ProgressStep();

    BuildLayers();

    Profiler::Start(QStringLiteral("B2_Layers"));
    for (const RenderPiece* p : selected)
    {
        if (p->id_image >= m_layers.size())
            continue;
        PreviewLayer& layer = m_layers[p->id_image];
        ZImage* target = layer.image.get();
        if (!target || target->IsEmpty() || p->imageCopy.IsEmpty())
            continue;
        const int ox = p->x0 - layer.x, oy = p->y0 - layer.y;
        // Only a piece inside its layer's box is written.
        if (ox < 0 || oy < 0 || ox + p->imageCopy.Width() > target->Width() ||
            oy + p->imageCopy.Height() > target->Height())
            continue;
        // Works on a copy, since imageCopy must keep its values from before tone mapping and
        // levels for a later run without the Blend step.
        ZImage temp(p->imageCopy);
        ToneMapApply(pano.filters, pano.toneMap, temp);
        TransformWithLut(h, temp);
        BlendConvertTo(temp, *target, ox, oy);
    }
    Profiler::Stop(QStringLiteral("B2_Layers"));
    Q_EMIT ProgressStep();

    m_previewImage8.Free();
    // An empty preview raises the abort flag, and the QImage and thumbnail below become null.
    if (m_previewImage.IsEmpty())
        m_abort = true;
    else
        m_previewImage.ConvertTo(m_previewImage8, ZImage::RGBA, 8);
    if (m_previewImage8.IsEmpty())
        m_previewQImage = QImage();
    else
        m_previewImage8.ToQImage(m_previewQImage);
    pano.Thumbnail = m_previewQImage.isNull()
                         ? QImage()
                         : m_previewQImage.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
