#pragma once
// Base of the algorithms that combine the warped pieces of one frame into the
// panorama (the blenders here, the seam algorithms elsewhere): the piece record,
// progress and abort, the row coverage of pieces and the row-parallel run.
//
// Pieces are placed in output coordinates; a piece that runs past the right edge
// continues at the left edge (always, whatever the 360-degree setting). There is
// no vertical wrap: rows outside the output are never visited.

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"

#include <QtCore/QObject>
#include <QtCore/QVector>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <vector>

class ZImageCached;

// One warped piece of a source picture in output coordinates. The record owns its
// images: they are deleted with it.
struct BlendPiece
{
    BlendPiece() = default;
    ~BlendPiece();
    BlendPiece(const BlendPiece&) = delete;
    BlendPiece& operator=(const BlendPiece&) = delete;

    // Running number of the piece within one frame render, from 1; never 0.
    quint16 label = 0;
    // Index of the source picture.
    qint32 picture = 0;
    // Output column and row of the first pixel.
    qint32 x = 0;
    qint32 y = 0;
    // RGBA pixels at the output's depth; its size is the piece's extent.
    ZImageCached* image = nullptr;
    // Grey 8-bit share of each pixel (0..255), the image's size; null when none.
    ZImageCached* weightMask = nullptr;
    // Per image row, the [begin, end) column pairs that hold pixels (the others were left
    // transparent); not owned, null when every column may. The linear blend reads only these.
    const std::vector<std::vector<qint32>>* columns = nullptr;
    // Reduced preview for seam finding: scale, position at that scale, image.
    qint32 previewScale = 0;
    qint32 previewX = 0;
    qint32 previewY = 0;
    ZImageCached* preview = nullptr;
    // A value the renderer keeps for the source picture; no blender reads it.
    float pictureValue = 0.0f;
};

using BlendPieces = QVector<BlendPiece*>;

// The renderer's pause between stages. A flag and a condition variable rather than
// a held mutex, so that any thread may pause and resume. The algorithms only pass
// it on; the renderer waits on it between its stages.
class ZICPauseGate
{
public:
    void Pause();
    void Resume();
    bool IsPaused() const;
    // Returns when not paused, or as soon as abort (when given) is set.
    void WaitWhilePaused(const std::atomic<bool>* abort);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
};

namespace ZICRenderDetail
{
// Whether an RGBA pixel is opaque (its alpha is above zero): the pixels the weight
// normalisation shares the weight among.
template <class T>
inline bool Opaque(const T* px)
{
    if constexpr (std::is_same_v<T, float>)
        return px[3] > 0.0f;
    else
        return px[3] != 0;
}

// Calls f(pieceColumn, outputColumn, count) for the one or two runs of a piece row
// of width w at column x of an output of width W: first the columns up to the right
// edge, then the rest from column 0.
template <class F>
inline void ForEachRun(int x, int w, int W, F&& f)
{
    const int n = std::max(0, std::min(w, W - x));
    if (n > 0)
        f(0, x, n);
    if (w > n)
        f(n, 0, w - n);
}
} // namespace ZICRenderDetail

class ZICRenderAlgorithm : public QObject
{
    Q_OBJECT
public:
    ZICRenderAlgorithm(const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate);
    ~ZICRenderAlgorithm() override;

    // Number of progressStep() emissions of run(); asked before run.
    virtual int stepCount() = 0;
    // The whole work, once. Returns normally after an abort; throws ZException on failure.
    virtual void run() = 0;

    bool IsAborted() const { return m_abort && m_abort->load(std::memory_order_relaxed); }

Q_SIGNALS:
    void progressStep();

protected:
    // Emits one step, then tells whether to go on (the abort flag is clear).
    bool stepAndContinue();

    // Steps of the row-parallel blenders: min(height, 100); sets m_rowsPerStep.
    int RowStepCount(int height);

    // The row-parallel run: one region over the output rows (dynamic, one row at a
    // time) with `elements` floats of scratch per thread; kernel(list, row, buffer)
    // blends one row covered by the pieces in list. Aborted rows are skipped, every
    // other row counted for progress; the first failure leaves as one ZException. With
    // emptyRows the kernel also gets the rows no piece covers (with an empty list).
    template <class Kernel>
    void RunRows(const BlendPieces* pieces, int height, int elements, const char* method,
                 Kernel&& kernel, bool emptyRows = false);

    const std::atomic<bool>* m_abort;
    ZICPauseGate* m_pause;
    float m_rowsPerStep = 0.0f;
};

// Static pixel operations of the compositing code.
class ZICRenderAlgorithms
{
public:
    ZICRenderAlgorithms() = delete;

    // The pieces that cover output row `row`, in vector order.
    static QVector<BlendPiece*> PiecesOnRow(const BlendPieces* pieces, int row);
    // The same into a reused list (no allocation once it has grown).
    static void PiecesOnRow(const BlendPieces& pieces, int row, std::vector<BlendPiece*>& out);

    // Rescales the pieces' weight masks so that at every output pixel the opaque
    // pieces' weights add up to 255 and transparent pieces get 0. Nothing happens
    // when the first piece has no mask.
    static void NormalizeWeights(const BlendPieces& pieces, int width, int height);

    // Alpha of every pixel of an RGBA image from float weight images of its size:
    // ReplaceAlpha gives a non-zero alpha the value scale x w1 x ... x wn, CombineAlpha
    // multiplies the alpha by the weights; colours are left alone. Integer results are
    // truncated. Dispatch by the image's depth (8, 16, 32).
    static void ReplaceAlpha(ZImageCached* image, QVector<ZImageCached*> weights, int scale);
    static void CombineAlpha(ZImageCached* image, QVector<ZImageCached*> weights);
    // The variants per component type (uint8_t, uint16_t, float).
    template <class T>
    static void ReplaceAlphaT(ZImageCached* image, const QVector<ZImageCached*>& weights, int scale);
    template <class T>
    static void CombineAlphaT(ZImageCached* image, const QVector<ZImageCached*>& weights);
};

template <class Kernel>
void ZICRenderAlgorithm::RunRows(const BlendPieces* pieces, int height, int elements,
                                 const char* method, Kernel&& kernel, bool emptyRows)
{
    // Small outputs (a band pyramid's coarse levels) run on one thread: every loop waits
    // for its slowest thread, and waking one costs more than a few short rows.
    const long long work = static_cast<long long>(std::max(0, height)) * std::max(0, elements);
    const int threads = ZOmpTeam(static_cast<int>(
        std::min<long long>(std::max(1, ToolkitModule::threadCount), work / (5LL << 16) + 1)));
    ZOmpBuffers<float> buffers(elements, threads);
    ZOmpFailure failure(method);
    std::atomic<int> rowsDone{0};
    std::atomic<int> stepsEmitted{0};
    std::vector<std::vector<BlendPiece*>> lists(static_cast<size_t>(threads));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < height; ++r)
    {
        if (IsAborted())
            continue;
        const int t = OmpThreadNumber();
        bool done = false;
        failure.Run([&] {
            std::vector<BlendPiece*>& list = lists[static_cast<size_t>(t)];
            ZICRenderAlgorithms::PiecesOnRow(*pieces, r, list);
            if (emptyRows || !list.empty())
                kernel(list, r, buffers[t]);
            done = true;
        });
        if (!done)
            continue;
        // Rows finish out of order: a thread also emits the steps a slower one left,
        // so the number of steps depends only on the rows done.
        const int d = rowsDone.fetch_add(1, std::memory_order_relaxed) + 1;
        int emitted = stepsEmitted.load(std::memory_order_relaxed);
        while (static_cast<float>(d) > static_cast<float>(emitted) * m_rowsPerStep)
            if (stepsEmitted.compare_exchange_weak(emitted, emitted + 1, std::memory_order_relaxed))
            {
                Q_EMIT progressStep();
                ++emitted;
            }
    }
    failure.ThrowIfFailed();
}
