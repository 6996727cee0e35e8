/*
 * Composes overlapping pieces by copying whole pixels, never mixing them. run picks the sample
 * type from the output depth and hands RunRows a callback for each row; ComposeRow then offers
 * that row's pieces in list order, and Compete settles each pixel against the best weight so far.
 * The best buffer carries the result from piece to piece, so the pieces of a row must be handled
 * one after another.
 */
#include "kernel/compositing/ZICRenderPoisson.h"

#include "DAzido/ZException.h"
#include "ZImage/cache/ZImageCached.h"

#include <cstdint>

namespace ZICRenderPoissonDetail
{
// Piece column i0 + i lands on output column c0 + i, for n pixels. The caller must keep both
// ranges inside their rows, as nothing is checked here.
template <class T, bool Masked>
inline void Compete(const T* __restrict px, const uint8_t* __restrict mask, float* __restrict best,
                    T* __restrict out, T alpha, int i0, int c0, int n)
{
    px += 4 * i0;
    if constexpr (Masked)
        mask += i0;
    for (int i = 0; i < n; ++i, px += 4)
    {
        float t = static_cast<float>(px[3]);
        // The small bias lets a pixel with mask 0 still win where nothing else competes: alpha 255
        // gives about 2.55e-8, which beats the starting 0, yet loses to mask 1 with alpha 1.
        if constexpr (Masked)
            t = static_cast<float>((double(mask[i]) + 1e-10) * double(t));
        const int c = c0 + i;
        // Strictly greater, so the earlier piece keeps a tie and a pixel of zero alpha is never
        // copied.
        if (t > best[c])
        {
            best[c] = t;
            T* q = out + 4 * c;
            q[0] = px[0];
            q[1] = px[1];
            q[2] = px[2];
            q[3] = alpha;
        }
    }
}

template <class T>
void ComposeRow(const std::vector<BlendPiece*>& list, ZImageCached& output, int r, float* best, bool labels,
                int fullValue)
{
    const int W = output.Width();
    // Must be reset for each row, or weights from another row would shut out this one's pieces.
    std::fill(best, best + W, 0.0f);
    ZCachedLine out(output, r, true);
    T* o = out.As<T>();
    for (const BlendPiece* p : list)
    {
        // The list may hold only pieces that cover row r, since k is used unchecked.
        const int k = r - p->y;
        ZCachedLine image(*p->image, k, false);
        const T* px = image.As<T>();
        const T alpha = labels ? static_cast<T>(p->label) : static_cast<T>(fullValue);
        if (p->weightMask)
        {
            ZCachedLine mask(*p->weightMask, k, false);
            ZICRenderDetail::ForEachRun(p->x, p->image->Width(), W, [&](int i0, int c0, int n) {
                Compete<T, true>(px, mask.Data(), best, o, alpha, i0, c0, n);
            });
        }
        else
            ZICRenderDetail::ForEachRun(p->x, p->image->Width(), W, [&](int i0, int c0, int n) {
                Compete<T, false>(px, nullptr, best, o, alpha, i0, c0, n);
            });
    }
}
} // namespace ZICRenderPoissonDetail

ZICRenderPoisson::ZICRenderPoisson(const BlendPieces* pieces, ZImageCached* output,
                                   const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate)
    : ZICRenderAlgorithm(abortFlag, pauseGate), m_pieces(pieces), m_output(output)
{
    stepCount();
    const int bits = m_output->BitsPerComponent();
    m_fullValue = bits == 8 ? 255 : bits == 16 ? 65535 : 1;
}

int ZICRenderPoisson::stepCount() { return RowStepCount(m_output->Height()); }

void ZICRenderPoisson::run()
{
    const int W = m_output->Width();
    const int H = m_output->Height();
    // Comes before the depth check, so an empty output returns without throwing whatever its
    // depth.
    if (H <= 0)
        return;
    ZImageCached& out = *m_output;
    const bool labels = labelFlag;
    const int full = m_fullValue;
    const char* method = "ZICRenderPoisson::run";
    switch (m_output->BitsPerComponent())
    {
    case 8:
        RunRows(m_pieces, H, W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderPoissonDetail::ComposeRow<uint8_t>(list, out, r, b, labels, full);
        });
        break;
    case 16:
        RunRows(m_pieces, H, W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderPoissonDetail::ComposeRow<uint16_t>(list, out, r, b, labels, full);
        });
        break;
    case 32:
        RunRows(m_pieces, H, W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderPoissonDetail::ComposeRow<float>(list, out, r, b, labels, full);
        });
        break;
    default:
        // Writing nothing and returning would pass for a finished composition.
        ZTHROW_TR("ZException", "Invalid Bitmap");
    }
}
