/*
 * Scores overlapping pieces by how much their colours differ and turns the scores into blend
 * weights. The constructor gathers reduced images, masks and empty weight images in vectors that
 * share one index per piece. run() picks the component type from the first piece, compute() fills
 * the reduced weights in bands of rows, and run() then enlarges them and works them into the
 * pieces' own masks.
 */
#include "kernel/seam/GhostHdr.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZImageFilters.h"

#include <cmath>
#include <memory>

namespace GhostHdrDetail
{
// One piece taking part at a pixel.
struct Taking
{
    // Index into the per-piece vectors. The two pointers below lead into rows that compute() holds
    // for the current panorama row, so they must not outlive it.
    int piece;
    const uint8_t* pixel;
    float mask;
    uint8_t* weight;
};

// Values stay in the raw range of T (up to 255 or 65535 for integers). That is enough here,
// because colours are compared by ratio.
template <class T>
inline float Component(const uint8_t* px, int c)
{
    return float(reinterpret_cast<const T*>(px)[c]);
}

template <class T>
inline bool AlphaZero(const uint8_t* px)
{
    return reinterpret_cast<const T*>(px)[3] == T(0);
}
} // namespace GhostHdrDetail

// The weight masks are reduced here, not in run(), so the seam cut must have written them before
// this object is built.
GhostHdr::GhostHdr(BlendPieces* list, const std::vector<float>* exposure, int width, int height,
                   const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate)
    : ZICRenderAlgorithm(abortFlag, pauseGate), pieces(list), reducedWidth(width), reducedHeight(height)
{
    pieceCount = pieces ? int(pieces->size()) : 0;
    for (int k = 0; k < pieceCount; ++k)
    {
        BlendPiece* p = (*pieces)[k];
        if (!p->preview)
            ZTHROW_TR("GhostHdr", "A piece has no reduced image.");
        pieceImages.push_back(p->preview);
        // At least 1, since f is also the divisor of the remainders below. These give the piece's
        // offset inside a block of f pixels: x = 10 with f = 4 passes 2.
        const int f = std::max(1, p->previewScale);
        ZImageCached* reduced = nullptr;
        if (p->weightMask)
        {
            auto m = std::make_unique<ZImageCached>();
            p->weightMask->CreatePreview(m.get(), f, p->x % f, p->y % f);
            reduced = m.release();
        }
        // A null is pushed for a piece without a mask, to keep the vectors in step.
        reducedMasks.push_back(reduced);
        ghostWeights.push_back(new ZImageCached(p->preview->Width(), p->preview->Height(), 2, 8));
        // QRect corners are inclusive, hence the -1: a piece at 100 that is 50 wide spans 100 to
        // 149.
        pieceRects.emplace_back(QPoint(p->previewX, p->previewY),
                                QPoint(p->previewX + p->preview->Width() - 1, p->previewY + p->preview->Height() - 1));
        // The factor of the piece's own picture: a picture split into several pieces
        // gives each of them its factor; none beyond the list.
        float e = 1.0f;
        if (exposure && p->picture >= 0 && size_t(p->picture) < exposure->size())
            e = (*exposure)[size_t(p->picture)];
        exposureFactors.push_back(e);
    }
}

// Frees only what the constructor allocated; the images in pieceImages belong to the pieces.
GhostHdr::~GhostHdr()
{
    for (ZImageCached* m : reducedMasks)
        delete m;
    for (ZImageCached* w : ghostWeights)
        delete w;
}

int GhostHdr::stepCount()
{
    const int T = std::max(1, ToolkitModule::threadCount);
    // Rounded up to match the bands of compute(): 1000 rows with 16 threads make 63 steps, the
    // last of 8 rows.
    return (reducedHeight + T - 1) / T;
}

void GhostHdr::run()
{
    if (pieceCount == 0)
        return;
    // The first piece decides for all, so the pieces must share one component size. Any other size
    // leaves the masks untouched.
    switch ((*pieces)[0]->image->BitsPerComponent())
    {
    case 8: compute<uint8_t>(); break;
    case 16: compute<uint16_t>(); break;
    case 32:
        // Float pictures are compared without exposure correction.
        std::fill(exposureFactors.begin(), exposureFactors.end(), 1.0f);
        compute<float>();
        break;
    default: return;
    }
    for (int k = 0; k < pieceCount; ++k)
    {
        BlendPiece* p = (*pieces)[k];
        ZImageCached* weights = ghostWeights[size_t(k)];
        ZImageCached* guide = pieceImages[size_t(k)];
        // Both images must be locked while the upsampling reads them; the local struct unlocks
        // them on every way out of the iteration, the continue and an exception included.
        weights->Lock(false);
        guide->Lock(false);
        struct Unlock
        {
            ZImageCached* a;
            ZImageCached* b;
            ~Unlock()
            {
                a->Unlock();
                b->Unlock();
            }
        } unlock{weights, guide};
        std::unique_ptr<ZImageCached> u(ZICExpand::upsampleSolution(*p->image, weights->GetLockedImage(),
                                                                    guide->GetLockedImage(),
                                                                    p->image->BitsPerComponent() == 32));
        // Without a mask of its own the piece takes over the enlarged weights, so ownership leaves
        // u.
        if (!p->weightMask)
        {
            p->weightMask = u.release();
            continue;
        }
        ZImageCached* mask = p->weightMask;
        ZImageCached* up = u.get();
        // The two sizes may differ; mask pixels beyond the common area keep their value.
        const int w = std::min(mask->Width(), up->Width());
        // An exception must not leave an OpenMP loop, so the rows run through this object and an
        // error is raised after the loop.
        ZOmpFailure failure("GhostHdr::run");
#pragma omp parallel for schedule(static) num_threads(std::max(1, ToolkitModule::threadCount))
        for (int y = 0; y < std::min(mask->Height(), up->Height()); ++y)
            failure.Run([&] {
                ZCachedLine mr(*mask, y, true);
                ZCachedLine ur(*up, y, false);
                uint8_t* m = mr.Data();
                const uint8_t* v = ur.Data();
                // The product is scaled back by 255 and rounded down: 200 * 127 = 25400 gives 99.
                // A factor of 255 leaves the other value as it is.
                for (int x = 0; x < w; ++x)
                    m[x] = uint8_t(std::floor((double(int(m[x]) * int(v[x])) + 0.5) / 255.0));
            });
        failure.ThrowIfFailed();
    }
}

template <class T>
void GhostHdr::compute()
{
    using namespace GhostHdrDetail;
    const int W = reducedWidth, H = reducedHeight;
    const int threads = std::max(1, ToolkitModule::threadCount);
    // One row per thread and band, so the step call at the end comes often and outside the
    // parallel loop.
    for (int s = 0; s < H; s += threads)
    {
        const int rows = std::min(H - s, threads);
        ZOmpFailure failure("GhostHdr::compute");
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int y = s; y < s + rows; ++y)
            failure.Run([&] {
                std::vector<int> list;
                for (int k = 0; k < pieceCount; ++k)
                    if (pieceRects[size_t(k)].top() <= y && y <= pieceRects[size_t(k)].bottom())
                        list.push_back(k);
                // The rows of the listed pieces, held for the whole panorama row.
                std::vector<std::unique_ptr<ZCachedLine>> holds;
                std::vector<const uint8_t*> image(list.size()), mask(list.size(), nullptr);
                std::vector<uint8_t*> weight(list.size());
                for (size_t i = 0; i < list.size(); ++i)
                {
                    const int k = list[i], r = y - pieceRects[size_t(k)].top();
                    // Each row pointer is valid only while its ZCachedLine lives, so holds must
                    // stay until the row is done.
                    holds.push_back(std::make_unique<ZCachedLine>(*pieceImages[size_t(k)], r, false));
                    image[i] = holds.back()->Data();
                    if (reducedMasks[size_t(k)])
                    {
                        holds.push_back(std::make_unique<ZCachedLine>(*reducedMasks[size_t(k)], r, false));
                        mask[i] = holds.back()->Data();
                    }
                    holds.push_back(std::make_unique<ZCachedLine>(*ghostWeights[size_t(k)], r, true));
                    weight[i] = holds.back()->Data();
                }
                std::vector<Taking> taking;
                std::vector<float> score;
                for (int x = 0; x < W; ++x)
                {
                    taking.clear();
                    for (size_t i = 0; i < list.size(); ++i)
                    {
                        const QRect& rect = pieceRects[size_t(list[i])];
                        int c;
                        // A piece may run past the right edge and continue at column 0. With W =
                        // 1000 and a piece spanning 950 to 1049, x = 20 is found as 1020, its
                        // column 70.
                        if (rect.left() <= x && x <= rect.right())
                            c = x - rect.left();
                        else if (rect.left() <= x + W && x + W <= rect.right())
                            c = x + W - rect.left();
                        else
                            continue;
                        const uint8_t* px = image[i] + size_t(c) * 4 * sizeof(T);
                        // No mask counts as full weight.
                        const float m = mask[i] ? float(mask[i][c]) : 255.0f;
                        if (AlphaZero<T>(px) || m == 0.0f)
                            continue;
                        taking.push_back({list[i], px, m, weight[i] + c});
                    }
                    const size_t n = taking.size();
                    // The scoring below would also give 255 here: a single pair adds the same
                    // amount to both scores, so their spread is 0.
                    if (n <= 2)
                    {
                        for (Taking& t : taking)
                            *t.weight = 255;
                        continue;
                    }
                    score.assign(n, 0.0f);
                    for (size_t i = 0; i < n; ++i)
                        for (size_t j = i + 1; j < n; ++j)
                        {
                            // Weakly masked pieces count less in the comparison. The common scale
                            // of the products cancels when the scores are normalised.
                            const float w = taking[i].mask * taking[j].mask;
                            const float ei = exposureFactors[size_t(taking[i].piece)];
                            const float ej = exposureFactors[size_t(taking[j].piece)];
                            double d = 0.0;
                            for (int c = 0; c < 3; ++c)
                            {
                                // The small offset keeps the division defined for a component of
                                // 0; two zeros give a ratio of 1, which counts as agreement.
                                const float a = Component<T>(taking[i].pixel, c) * ei + 0.0001f;
                                const float b = Component<T>(taking[j].pixel, c) * ej + 0.0001f;
                                const float r = std::max(a, b) / std::min(a, b);
                                // A soft threshold per colour component: a ratio of 1 adds about
                                // 0.001, 1.35 adds 0.5 and 1.7 about 0.999, so d stays between 0
                                // and 3.
                                d += 1.0 / (1.0 + std::exp(20.0 * (1.35 - double(r))));
                            }
                            score[i] += w * float(d);
                            score[j] += w * float(d);
                        }
                    // With full masks, if A and B match and C differs strongly, the pair sums are
                    // about 0 for AB and 3 for AC and BC. In units of w the scores are 3, 3 and 6,
                    // so C gets 255 and the others 0.
                    const float lo = *std::min_element(score.begin(), score.end());
                    const float hi = *std::max_element(score.begin(), score.end());
                    const float spread = hi - lo;
                    // The power pushes middling scores down: halfway between lo and hi gives 15
                    // with three pieces and 31 with more. Equal scores are caught before the
                    // division by spread.
                    const float g = n == 3 ? 4.0f : 3.0f;
                    for (size_t i = 0; i < n; ++i)
                        *taking[i].weight =
                            spread == 0.0f ? 255 : uint8_t(std::pow((score[i] - lo) / spread, g) * 255.0f);
                }
            });
        failure.ThrowIfFailed();
        if (!stepAndContinue())
            return;
    }
}
