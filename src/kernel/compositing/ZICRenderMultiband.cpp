#include "kernel/compositing/ZICRenderMultiband.h"

#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "kernel/compositing/ZICRenderLinear.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZBandBase.h"
#include "ZImage/pyramid/ZFilterFrame.h"
#include "ZImage/pyramid/ZImageFilters.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace ZICRenderMultibandDetail
{
using ImagePtr = std::unique_ptr<ZImageCached>;

// Whether mask is one of the kept masks (which the blend only lends to its records):
// among those of the given piece, or of any piece. While the first frame reduces pieces
// side by side, each thread adds to its own piece's list, so it looks in that one only.
bool IsKept(const MultibandMasks* kept, const ZImageCached* mask, int piece = -1)
{
    if (!kept || !mask)
        return false;
    const auto madeBy = [&](const MultibandMasks::Piece& k) {
        for (const ImagePtr& made : k.made)
            if (made.get() == mask)
                return true;
        return false;
    };
    if (piece >= 0)
        return size_t(piece) < kept->pieces.size() && madeBy(kept->pieces[size_t(piece)]);
    for (const MultibandMasks::Piece& k : kept->pieces)
        if (madeBy(k))
            return true;
    return false;
}

// A mask the blend made, or one the kept masks lend (left to them).
struct MaskDeleter
{
    const MultibandMasks* kept = nullptr;
    int piece = -1;
    void operator()(ZImageCached* mask) const
    {
        if (!IsKept(kept, mask, piece))
            delete mask;
    }
};
using MaskPtr = std::unique_ptr<ZImageCached, MaskDeleter>;

// Piece records a band level owns, and the list view the linear blender reads.
struct BandList
{
    // Masks of the records that are kept ones are lent: the records give them back.
    explicit BandList(const MultibandMasks* lender) : m_lender(lender) {}
    ~BandList() { Clear(); }
    BandList(const BandList&) = delete;
    BandList& operator=(const BandList&) = delete;

    std::vector<std::unique_ptr<BlendPiece>> records;
    BlendPieces view;

    void Clear()
    {
        view.clear();
        for (auto& record : records)
            if (record && IsKept(m_lender, record->weightMask))
                record->weightMask = nullptr;
        records.clear();
    }

    void Add(int x, int y, ZImageCached* image, ZImageCached* mask)
    {
        records.push_back(Record(x, y, image, mask));
        view.append(records.back().get());
    }

    // Slots 0..n-1 for Set, filled in any order (threads may fill different slots at
    // once); Seal then lists them in slot order, the order the blend adds them in.
    void Reserve(int n) { records.resize(size_t(n)); }
    void Set(int i, int x, int y, ZImageCached* image, ZImageCached* mask)
    {
        records[size_t(i)] = Record(x, y, image, mask);
    }
    void Seal()
    {
        for (const auto& record : records)
            if (record)
                view.append(record.get());
    }

private:
    const MultibandMasks* m_lender;

    static std::unique_ptr<BlendPiece> Record(int x, int y, ZImageCached* image, ZImageCached* mask)
    {
        auto record = std::make_unique<BlendPiece>();
        record->x = x;
        record->y = y;
        record->image = image;
        record->weightMask = mask;
        return record;
    }
};

// Threads to reduce the pieces of a level with, one piece a thread: 1 (each piece in
// turn, with its own row loops) when some piece alone has rows enough for the whole team.
int PieceTeam(const BlendPieces& pieces)
{
    const int threads = std::max(1, ToolkitModule::threadCount);
    for (const BlendPiece* p : pieces)
        if (ZICExpand::Detail::RowTeam(p->image->Height(), 2 * p->image->Width()) >= threads)
            return 1;
    return std::min(threads, int(pieces.size()));
}

// Copies the rows of src into dst from row top on: at column left, or, for a piece
// that becomes full width, at its own column x with the part past the right edge
// at column 0.
void PlaceRows(ZImageCached& src, ZImageCached& dst, int top, int left, bool fullWidth, int x, int W)
{
    const int w = src.Width();
    const size_t bpp = size_t(src.BytesPerPixel());
    const int n = std::min(w, W - x);
    ZOmpFailure failure("ZICRenderMultiband::enlargePiece");
    const int threads = ZOmpTeam(ZICExpand::Detail::RowTeam(src.Height(), w));
#pragma omp parallel for schedule(guided) num_threads(threads)
    for (int i = 0; i < src.Height(); ++i)
        failure.Run([&] {
            ZCachedLine s(src, i, false);
            ZCachedLine d(dst, top + i, true);
            if (!fullWidth)
                std::memcpy(d.Data() + size_t(left) * bpp, s.Data(), size_t(w) * bpp);
            else
            {
                std::memcpy(d.Data() + size_t(x) * bpp, s.Data(), size_t(n) * bpp);
                if (w > n)
                    std::memcpy(d.Data(), s.Data() + size_t(n) * bpp, size_t(w - n) * bpp);
            }
        });
    failure.ThrowIfFailed();
}

// Colours to natural logarithms (floored at 1e-5), gathering their extremes.
void ToLog(ZImageCached& image, float& lowest, float& highest)
{
    ZOmpFailure failure("ZICRenderMultiband::run");
    const int threads = std::max(1, ToolkitModule::threadCount);
    const int W = image.Width();
    float lo = lowest, hi = highest;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(min : lo) reduction(max : hi)
    for (int y = 0; y < image.Height(); ++y)
        failure.Run([&] {
            ZCachedLine row(image, y, true);
            float* p = row.As<float>();
            for (int i = 0; i < W; ++i, p += 4)
                for (int c = 0; c < 3; ++c)
                {
                    const float v = std::log(std::max(p[c], 1e-5f));
                    p[c] = v;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        });
    failure.ThrowIfFailed();
    lowest = lo;
    highest = hi;
}

// One parallel loop over the rows of every piece, body(i, j) for row j of piece i: a
// region of its own for each piece would wake the team once a piece. Chunks are handed
// out as threads come free, as pieces differ in size.
template <typename Body>
void ForEachPieceRow(const BlendPieces& pieces, Body&& body)
{
    std::vector<int> first(size_t(pieces.size()) + 1, 0);
    int widest = 0;
    for (int i = 0; i < pieces.size(); ++i)
    {
        first[size_t(i) + 1] = first[size_t(i)] + pieces[i]->image->Height();
        widest = std::max(widest, pieces[i]->image->Width());
    }
    const int rows = first.back();
    ZOmpFailure failure("ZICRenderMultiband::run");
#pragma omp parallel for schedule(dynamic, 16) num_threads(ZOmpTeam(ZICExpand::Detail::RowTeam(rows, widest)))
    for (int r = 0; r < rows; ++r)
        failure.Run([&] {
            const int i = int(std::upper_bound(first.begin(), first.end(), r) - first.begin()) - 1;
            body(i, r - first[size_t(i)]);
        });
    failure.ThrowIfFailed();
}

// The rows one thread of ForEachPieceRow takes: through a cursor on an image all pieces
// share, and one on each of two images of the piece it is on (see ZCachedRows), made
// again when it moves to another piece. A take that has to load its block first gives
// back the blocks of the cursors not in use, as rows taken one by one would be.
class PieceRows
{
public:
    // For OmpThreadNumber() of the loop's team (no larger than the toolkit's).
    static std::vector<PieceRows> Team(ZImageCached* shared, ZCachedRows::Mode mode)
    {
        std::vector<PieceRows> team(size_t(std::max(1, ToolkitModule::threadCount)));
        if (shared)
            for (PieceRows& t : team)
                t.m_shared = ZCachedRows(*shared, mode);
        return team;
    }
    // Cursors on piece i's first and second images (either may be null).
    void OnPiece(int i, ZImageCached* first, ZCachedRows::Mode firstMode, ZImageCached* second,
                 ZCachedRows::Mode secondMode)
    {
        if (i == m_piece)
            return;
        m_first = first ? ZCachedRows(*first, firstMode) : ZCachedRows();
        m_second = second ? ZCachedRows(*second, secondMode) : ZCachedRows();
        m_piece = i;
    }
    // The rows, each taken after the ones before it in this order: shared, first, second.
    const uint8_t* Shared(int y)
    {
        if (m_shared.Loads(y))
        {
            m_first.Drop();
            m_second.Drop();
        }
        return m_shared.Row(y);
    }
    uint8_t* First(int j)
    {
        if (m_first.Loads(j))
            m_second.Drop();
        return m_first.Row(j);
    }
    uint8_t* Second(int j) { return m_second.Row(j); }

private:
    ZCachedRows m_shared, m_first, m_second;
    int m_piece = -1;
};

// Every piece minus the base under it, stored as a band (around the zero level). A band
// holds a difference within a pixel's range only, so where the pieces under a pixel
// differ by more than half of it, the base there moves as little as it takes for every
// piece's difference to fit: clipped differences would shift the blend's colours (at one
// level, away from the linear blend). Whatever the base, it is added back. Few rows need
// that, so a row of a piece whose differences do not all fit is left as it was and its
// output row moved afterwards.
template <typename T>
void SubtractBase(BlendPieces& pieces, ZImageCached& base)
{
    constexpr bool integers = !std::is_floating_point_v<T>;
    const int W = base.Width(), H = base.Height();
    // The runs of row j of piece p through f(piece pixels, base pixels, count).
    const auto runs = [&](const BlendPiece& p, T* dp, const T* bp, auto&& f) {
        ZICRenderDetail::ForEachRun(p.x, p.image->Width(), W,
                                    [&](int i0, int c0, int n) { return f(dp + 4 * i0, bp + 4 * c0, n); });
    };
    // The piece rows left as they were.
    std::vector<std::vector<uint8_t>> untaken(size_t(pieces.size()));
    for (int i = 0; i < pieces.size(); ++i)
        untaken[size_t(i)].assign(integers ? size_t(pieces[i]->image->Height()) : 0, 0);
    std::unique_ptr<std::atomic<bool>[]> unfit(new std::atomic<bool>[size_t(H)]());
    std::atomic<bool> anyUnfit{false};
    {
        std::vector<PieceRows> rows = PieceRows::Team(&base, ZCachedRows::Mode::Read);
        ForEachPieceRow(pieces, [&](int i, int j) {
            const BlendPiece& p = *pieces[i];
            const int y = p.y + j;
            if (y < 0 || y >= H)
                return;
            PieceRows& taken = rows[size_t(OmpThreadNumber())];
            taken.OnPiece(i, p.image, ZCachedRows::Mode::Write, nullptr, ZCachedRows::Mode::Read);
            const T* bp = reinterpret_cast<const T*>(taken.Shared(y));
            T* dp = reinterpret_cast<T*>(taken.First(j));
            if constexpr (integers)
            {
                // Both runs of a piece past the right edge, or neither.
                int done = 0;
                bool fits = true;
                runs(p, dp, bp, [&](T* pd, const T* pb, int n) {
                    if (!fits)
                        return;
                    fits = ZBand::SubtractFitting<T>(pd, pb, n);
                    if (fits)
                        done = n;
                    else if (pd != dp)
                        ZBand::BaseRow<T, StoreAdd>(dp, bp + 4 * p.x, done);
                });
                if (!fits)
                {
                    untaken[size_t(i)][size_t(j)] = 1;
                    unfit[size_t(y)].store(true, std::memory_order_relaxed);
                    anyUnfit.store(true, std::memory_order_relaxed);
                }
            }
            else
                runs(p, dp, bp, [](T* pd, const T* pb, int n) { ZBand::BaseRow<T, StoreSubtract>(pd, pb, n); });
        });
    }
    if constexpr (integers)
    {
        if (!anyUnfit.load())
            return;
        // The marked rows lie together (where pieces disagree): they are handed out one by one.
        std::vector<int> rows;
        for (int y = 0; y < H; ++y)
            if (unfit[size_t(y)].load(std::memory_order_relaxed))
                rows.push_back(y);
        const int count = int(rows.size());
        const int threads = ZOmpTeam(ZICExpand::Detail::RowTeam(count, W * int(pieces.size())));
        ZOmpBuffers<T> lows(4 * W, threads), highs(4 * W, threads);
        ZOmpFailure failure("ZICRenderMultiband::run");
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int r = 0; r < count; ++r)
            failure.Run([&] {
                const int y = rows[size_t(r)];
                T* lo = lows[OmpThreadNumber()];
                T* hi = highs[OmpThreadNumber()];
                std::fill(lo, lo + 4 * size_t(W), std::numeric_limits<T>::max());
                std::fill(hi, hi + 4 * size_t(W), T(0));
                const auto covers = [&](const BlendPiece* p) { return y >= p->y && y < p->y + p->image->Height(); };
                // The rows that were taken from the base get their pixels back first.
                for (int i = 0; i < pieces.size(); ++i)
                {
                    const BlendPiece& p = *pieces[i];
                    if (!covers(&p))
                        continue;
                    const int j = y - p.y;
                    ZCachedLine b(base, y, false);
                    ZCachedLine d(*p.image, j, !untaken[size_t(i)][size_t(j)]);
                    if (!untaken[size_t(i)][size_t(j)])
                        runs(p, d.As<T>(), b.As<T>(),
                             [](T* pd, const T* pb, int n) { ZBand::BaseRow<T, StoreAdd>(pd, pb, n); });
                    runs(p, d.As<T>(), lo, [&](T* pd, const T* pl, int n) {
                        const size_t at = size_t(pl - lo);
                        ZBand::GatherRange<T>(pd, lo + at, hi + at, n);
                    });
                }
                ZCachedLine b(base, y, true);
                ZBand::FitBase<T>(b.As<T>(), lo, hi, W);
                for (const BlendPiece* p : pieces)
                    if (covers(p))
                    {
                        ZCachedLine d(*p->image, y - p->y, true);
                        runs(*p, d.As<T>(), b.As<T>(),
                             [](T* pd, const T* pb, int n) { ZBand::BaseRow<T, StoreSubtract>(pd, pb, n); });
                    }
            });
        failure.ThrowIfFailed();
    }
}

// The base added to the blended bands of the output.
template <typename T>
void AddBase(ZImageCached& output, ZImageCached& base)
{
    const int W = output.Width();
    std::vector<PieceRows> rows = PieceRows::Team(&base, ZCachedRows::Mode::Read);
    ZParallelRows("ZICRenderMultiband::run", output.Height(), [&](int y) {
        PieceRows& taken = rows[size_t(OmpThreadNumber())];
        taken.OnPiece(0, &output, ZCachedRows::Mode::Write, nullptr, ZCachedRows::Mode::Read);
        const T* bp = reinterpret_cast<const T*>(taken.Shared(y));
        ZBand::BaseRow<T, StoreAdd>(reinterpret_cast<T*>(taken.First(y)), bp, W);
    });
}

template <typename F>
void ByBits(int bits, F&& f)
{
    if (bits == 8)
        f(uint8_t{});
    else if (bits == 16)
        f(uint16_t{});
    else if (bits == 32)
        f(float{});
}

// Logarithms back to colours, kept within the gathered extremes.
void FromLog(ZImageCached& image, float lowest, float highest)
{
    const int W = image.Width();
    ZParallelRows("ZICRenderMultiband::run", image.Height(), [&](int y) {
        ZCachedLine row(image, y, true);
        float* p = row.As<float>();
        for (int i = 0; i < W; ++i, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = std::exp(std::min(highest, std::max(lowest, p[c])));
    });
}

#ifdef QUILLIS_WIDE
// Whether the opacity of the first pixels of an 8-bit row differs from the kept flags (0
// or 1), eight at a time where the processor has AVX2. Returns the pixels looked at.
[[gnu::target("avx2")]] int OpacityDiffersEight(const uint8_t* px, const uint8_t* opaque, int n, uint8_t& differ)
{
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u)), one = _mm256_set1_epi32(1);
    __m256i any = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4 * i));
        const __m256i clear = _mm256_cmpeq_epi32(_mm256_and_si256(pixels, alpha), _mm256_setzero_si256());
        const __m256i flags = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(opaque + i)));
        any = _mm256_or_si256(any, _mm256_xor_si256(flags, _mm256_andnot_si256(clear, one)));
    }
    if (!_mm256_testz_si256(any, any))
        differ = 1;
    return i;
}
#endif

// Compares the pieces' given masks and opaque pixels with the kept ones, or with store
// keeps them instead.
template <typename T>
bool SameCoverage(const BlendPieces& pieces, MultibandMasks& kept, bool store)
{
    std::atomic<bool> same{true};
    std::vector<PieceRows> rows = PieceRows::Team(nullptr, ZCachedRows::Mode::Read);
    ForEachPieceRow(pieces, [&](int i, int j) {
        if (!store && !same.load(std::memory_order_relaxed))
            return;
        const BlendPiece& p = *pieces[i];
        MultibandMasks::Piece& k = kept.pieces[size_t(i)];
        const int w = p.image->Width();
        PieceRows& taken = rows[size_t(OmpThreadNumber())];
        taken.OnPiece(i, p.image, ZCachedRows::Mode::Read, p.weightMask, ZCachedRows::Mode::Read);
        const T* px = reinterpret_cast<const T*>(taken.First(j));
        const uint8_t* maskRow = taken.Second(j);
        uint8_t* given = k.given.data() + size_t(j) * size_t(w);
        uint8_t* opaque = k.opaque.data() + size_t(j) * size_t(w);
        if (store)
        {
            std::memcpy(given, maskRow, size_t(w));
            for (int i = 0; i < w; ++i)
                opaque[i] = ZICRenderDetail::Opaque(px + 4 * i);
            return;
        }
        uint8_t differ = std::memcmp(given, maskRow, size_t(w)) != 0;
        int x = 0;
#ifdef QUILLIS_WIDE
        if constexpr (std::is_same_v<T, uint8_t>)
            if (ZSystemInfo::HasAvx2())
                x = OpacityDiffersEight(px, opaque, w, differ);
#endif
        for (; x < w; ++x)
            differ |= uint8_t(opaque[x] ^ uint8_t(ZICRenderDetail::Opaque(px + 4 * x)));
        if (differ)
            same.store(false, std::memory_order_relaxed);
    });
    return same.load();
}
} // namespace ZICRenderMultibandDetail

ZICRenderMultiband::ZICRenderMultiband(BlendPieces* pieces, ZImageCached* output, int levelPreset, bool wrap,
                                       const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate)
    : ZICRenderAlgorithm(abortFlag, pauseGate), m_pieces(pieces), m_output(output), m_wrap(wrap)
{
    std::vector<int> sides;
    for (const BlendPiece* p : *pieces)
    {
        sides.push_back(p->image->Width());
        sides.push_back(p->image->Height());
    }
    std::sort(sides.begin(), sides.end());
    int m = sides.empty() ? 0 : sides[size_t(pieces->size())];
    int automatic = 1;
    while (m > 4)
    {
        m = (m + 1) / 2;
        ++automatic;
    }
    if (levelPreset == 0)
        m_levels = automatic;
    else if (levelPreset > 0)
        m_levels = std::min(levelPreset, automatic);
    else
        m_levels = std::max(1, automatic + levelPreset);
    m_stepLevels = m_levels;
}

int ZICRenderMultiband::stepCount() { return 3 * m_stepLevels - 2; }

void ZICRenderMultiband::BlendLinear(const BlendPieces& pieces, ZImageCached& output)
{
    ZICRenderLinear blend(&pieces, &output, m_abort, m_pause);
    // The level images, the base and a fresh output are blank until blended into.
    if (output.IsBlank())
        blend.OutputIsBlank();
    blend.run();
}

ZICRenderMultiband::Margins ZICRenderMultiband::marginsOf(const BlendPiece* piece, int W, int H) const
{
    const int x = piece->x, y = piece->y;
    const int w = piece->image->Width(), h = piece->image->Height();
    const int x2 = x % 2, y2 = y % 2;
    Margins m;
    m.top = std::max(0, std::min(y2 + 2, y));
    m.bottom = std::clamp(H - y - h, 0, 2);
    if (!m_wrap)
    {
        m.left = std::max(0, std::min(x2 + 2, x));
        m.right = std::clamp(W - x - w, 0, 2);
    }
    else if (x2 + w + 4 <= W - 1)
    {
        m.left = x2 + 2;
        m.right = 2;
    }
    else
    {
        m.fullWidth = true;
        m.left = x2 + (W - w) / 2;
        if (W < w + m.left)
            m.left = 0;
        m.right = W - w - m.left;
    }
    return m;
}

void ZICRenderMultiband::enlargePiece(BlendPiece* piece, int W, int H)
{
    const int x = piece->x, y = piece->y;
    const int w = piece->image->Width(), h = piece->image->Height();
    const Margins margins = marginsOf(piece, W, H);
    const int left = margins.left, right = margins.right, top = margins.top, bottom = margins.bottom;
    const bool fullWidth = margins.fullWidth;
    if (left == 0 && right == 0 && top == 0 && bottom == 0)
        return;

    const int nw = w + left + right, nh = top + h + bottom;
    {
        ZImageCached& old = *piece->image;
        auto grown = std::make_unique<ZImageCached>(nw, nh, old.PixelType(), old.BitsPerComponent());
        ZICRenderMultibandDetail::PlaceRows(old, *grown, top, left, fullWidth, x, W);
        delete piece->image;
        piece->image = grown.release();
    }
    if (piece->weightMask)
    {
        ZImageCached& old = *piece->weightMask;
        auto grown = std::make_unique<ZImageCached>(nw, nh, old.PixelType(), old.BitsPerComponent());
        ZICRenderMultibandDetail::PlaceRows(old, *grown, top, left, fullWidth, x, W);
        if (!ZICRenderMultibandDetail::IsKept(m_lending, piece->weightMask, int(m_pieces->indexOf(piece))))
            delete piece->weightMask;
        piece->weightMask = grown.release();
    }
    if (fullWidth)
        piece->x = 0;
    else
        piece->x = x - left < 0 ? x - left + W : x - left;
    piece->y = y - top;
}

bool ZICRenderMultiband::matchKept(bool& keep)
{
    using namespace ZICRenderMultibandDetail;
    const BlendPieces& pieces = *m_pieces;
    const int bits = m_output->BitsPerComponent();
    keep = m_kept && !pieces.isEmpty() && (bits == 8 || bits == 16 || bits == 32);
    for (const BlendPiece* p : pieces)
        keep = keep && p->weightMask && p->weightMask->Width() == p->image->Width() &&
               p->weightMask->Height() == p->image->Height() && p->image->BitsPerComponent() == bits;
    if (!keep)
        return false;
    MultibandMasks& kept = *m_kept;
    bool same = kept.complete && kept.width == m_output->Width() && kept.height == m_output->Height() &&
                kept.levels == m_levels && kept.bits == bits && kept.wrap == m_wrap &&
                kept.pieces.size() == size_t(pieces.size());
    for (int i = 0; same && i < pieces.size(); ++i)
    {
        const BlendPiece& p = *pieces[i];
        const MultibandMasks::Piece& k = kept.pieces[size_t(i)];
        same = k.x == p.x && k.y == p.y && k.width == p.image->Width() && k.height == p.image->Height();
    }
    if (same)
        ByBits(bits, [&](auto tag) { same = SameCoverage<decltype(tag)>(pieces, kept, false); });
    if (same)
    {
        ++kept.frames;
        return true;
    }

    kept.complete = false;
    kept.frames = 1;
    kept.width = m_output->Width();
    kept.height = m_output->Height();
    kept.levels = m_levels;
    kept.bits = bits;
    kept.wrap = m_wrap;
    kept.pieces.clear();
    kept.pieces.resize(size_t(pieces.size()));
    for (int i = 0; i < pieces.size(); ++i)
    {
        const BlendPiece& p = *pieces[i];
        MultibandMasks::Piece& k = kept.pieces[size_t(i)];
        k.x = p.x;
        k.y = p.y;
        k.width = p.image->Width();
        k.height = p.image->Height();
        k.given.resize(size_t(k.width) * size_t(k.height));
        k.opaque.resize(k.given.size());
    }
    ByBits(bits, [&](auto tag) { SameCoverage<decltype(tag)>(pieces, kept, true); });
    return false;
}

void ZICRenderMultiband::run()
{
    using namespace ZICRenderMultibandDetail;
    BlendPieces& pieces = *m_pieces;
    const int W = m_output->Width();
    const int H = m_output->Height();
    const int type = m_output->PixelType();
    const int bits = m_output->BitsPerComponent();

    // The masks of this frame are those kept (reuse), or are made and kept (keep).
    bool keep = false;
    const bool reuse = matchKept(keep);
    // Which of its kept masks each piece takes next.
    std::vector<size_t> madeNext(size_t(pieces.size()), 1);
    // The masks of a frame that keeps them are the kept ones themselves, lent to its
    // records, whether this frame makes them or a later one takes them: the records and
    // bands give them back (never delete them), and the pieces leave with copies.
    m_lending = keep ? m_kept : nullptr;
    const MaskDeleter lent{m_lending};
    struct GiveBack
    {
        BlendPieces& pieces;
        const MultibandMasks*& lending;
        ~GiveBack()
        {
            for (BlendPiece* p : pieces)
                if (IsKept(lending, p->weightMask))
                {
                    ZImageCached* mask = p->weightMask;
                    p->weightMask = nullptr;
                    try
                    {
                        p->weightMask = new ZImageCached(*mask);
                    }
                    catch (...)
                    {
                    }
                }
            lending = nullptr;
        }
    } giveBack{pieces, m_lending};
    const auto derived = [&](int i, auto&& make) -> MaskPtr {
        if (!keep)
            return MaskPtr(make().release(), lent);
        const MaskDeleter own{m_lending, i};
        auto& made = m_kept->pieces[size_t(i)].made;
        if (reuse)
            return MaskPtr(made.at(madeNext[size_t(i)]++).get(), own);
        made.push_back(make());
        return MaskPtr(made.back().get(), own);
    };
    if (reuse)
        for (int i = 0; i < pieces.size(); ++i)
        {
            delete pieces[i]->weightMask;
            pieces[i]->weightMask = m_kept->pieces[size_t(i)].made.front().get();
        }
    else
    {
        ZICRenderAlgorithms::NormalizeWeights(pieces, W, H);
        // Kept as they are, not copied: each new image takes a fresh block of the pool.
        if (keep)
            for (int i = 0; i < pieces.size(); ++i)
                m_kept->pieces[size_t(i)].made.emplace_back(pieces[i]->weightMask);
    }

    float lowest = FLT_MAX, highest = FLT_MIN;
    if (!pieces.isEmpty() && pieces.first()->image->BitsPerComponent() == 32)
        for (BlendPiece* p : pieces)
            ToLog(*p->image, lowest, highest);

    // The bands are those of each piece's difference from the linear blend of all
    // pieces, which is added back at the end. A piece's coarse levels average only the
    // part of the frame it covers, so blending the pieces themselves mixes coarse
    // content of different places wherever the weights change from level to level,
    // moving and tinting what all pieces agree on. Their differences are blended
    // band by band as the pieces would be, and where they agree nothing is left to mix.
    ImagePtr base;
    if (!pieces.isEmpty())
    {
        base = std::make_unique<ZImageCached>(W, H, type, bits);
        BlendLinear(pieces, *base);
        // After an abort the first level's step below ends the run.
        if (!IsAborted())
            ByBits(bits, [&](auto tag) { SubtractBase<decltype(tag)>(pieces, *base); });
    }

    // level[0] is the output, or the pre-scaled image owned[0] holds.
    std::vector<ImagePtr> owned;
    std::vector<ZImageCached*> level;
    bool prescaled = false;

    if (m_wrap && m_levels > 1)
    {
        const int unit = 1 << (m_levels - 1);
        const int e = std::max(unit, (W + unit - 1) / unit * unit);
        if (e != W)
        {
            const int scaledWidth = e / 2;
            const float f = static_cast<float>(scaledWidth) / static_cast<float>(W);
            --m_levels;
            BandList residual(m_lending);
            for (int i = 0; i < pieces.size(); ++i)
            {
                BlendPiece* p = pieces[i];
                const int w = p->image->Width(), h = p->image->Height();
                const int ws = static_cast<int>(std::trunc(double(static_cast<float>(w) * f) + 0.5));
                const int hs = static_cast<int>(std::trunc(double(static_cast<float>(h) * f) + 0.5));
                auto scaled = std::make_unique<ZImageCached>(ws, hs, p->image->PixelType(), p->image->BitsPerComponent());
                const float xf = static_cast<float>(p->x) * f, yf = static_cast<float>(p->y) * f;
                const int xs = static_cast<int>(xf), ys = static_cast<int>(yf);
                const float ox = xf - static_cast<float>(xs), oy = yf - static_cast<float>(ys);
                const bool pw = ws == scaledWidth;
                ZICExpand::ResizeBiliOp(*p->image, scaled.get(), StoreSet, pw, ox, oy);
                MaskPtr scaledMask(nullptr, lent);
                if (p->weightMask)
                    scaledMask = derived(i, [&] {
                        auto m = std::make_unique<ZImageCached>(ws, hs, p->weightMask->PixelType(),
                                                                p->weightMask->BitsPerComponent());
                        p->weightMask->ResizeBili(m.get(), pw, ox, oy);
                        return m;
                    });
                // The full-resolution image keeps what the down-and-up resample loses.
                ZICExpand::ResizeBiliOp(*scaled, p->image, StoreSubtract, pw, -ox / f, -oy / f);
                residual.Add(p->x, p->y, p->image, p->weightMask);
                p->x = xs;
                p->y = ys;
                p->image = scaled.release();
                p->weightMask = scaledMask.release();
            }
            if (!stepAndContinue())
                return;
            BlendLinear(residual.view, *m_output);
            residual.Clear();
            if (!stepAndContinue())
                return;
            const int hs = static_cast<int>(std::trunc(double(static_cast<float>(H) * f) + 0.5));
            owned.push_back(std::make_unique<ZImageCached>(scaledWidth, hs, type, bits));
            level.push_back(owned.back().get());
            prescaled = true;
        }
    }
    if (!prescaled)
    {
        owned.push_back(nullptr);
        level.push_back(m_output);
    }

    for (int k = 0; k + 1 < m_levels; ++k)
    {
        const int Wk = level.back()->Width(), Hk = level.back()->Height();
        BandList bands(m_lending);
        bands.Reserve(pieces.size());
        // Piece i becomes its band (kept in bands at i) and its half takes its place.
        const auto reduce = [&](int i) {
            BlendPiece* p = pieces[i];
            const Margins margins = marginsOf(p, Wk, Hk);
            if (!margins.fullWidth)
            {
                // The margins stay virtual: the half is taken as if the piece had them, and
                // the band keeps the piece's own extent (its margins would be transparent,
                // which a blend passes over).
                const int w = p->image->Width(), h = p->image->Height();
                const int nw = margins.left + w + margins.right, nh = margins.top + h + margins.bottom;
                const int ex = p->x - margins.left < 0 ? p->x - margins.left + Wk : p->x - margins.left;
                const int ey = p->y - margins.top;
                const bool pw = m_wrap && nw == Wk;
                auto half = std::make_unique<ZImageCached>();
                ZICExpand::CreateHalf55Framed(*p->image, half.get(), pw, margins.left, margins.top, nw, nh);
                MaskPtr halfMask(nullptr, lent);
                if (p->weightMask)
                    halfMask = derived(i, [&] {
                        auto m = std::make_unique<ZImageCached>();
                        ZICExpand::CreateHalf55Framed(*p->weightMask, m.get(), pw, margins.left, margins.top, nw, nh);
                        return m;
                    });
                ZICExpand::CreateDouble55(*half, p->image, StoreSubtract, pw, margins.left, margins.top);
                bands.Set(i, p->x, p->y, p->image, p->weightMask);
                p->x = (ex - ex % 2) / 2;
                p->y = (ey - ey % 2) / 2;
                p->image = half.release();
                p->weightMask = halfMask.release();
                return;
            }
            enlargePiece(p, Wk, Hk);
            const int px = p->x % 2, py = p->y % 2;
            const bool pw = m_wrap && p->image->Width() == Wk;
            auto half = std::make_unique<ZImageCached>();
            ZICExpand::CreateHalf55(*p->image, half.get(), pw);
            MaskPtr halfMask(nullptr, lent);
            if (p->weightMask)
                halfMask = derived(i, [&] {
                    auto m = std::make_unique<ZImageCached>();
                    ZICExpand::CreateHalf55(*p->weightMask, m.get(), pw);
                    return m;
                });
            // The piece image becomes its band: itself minus its expanded half.
            ZICExpand::CreateDouble55(*half, p->image, StoreSubtract, pw);
            bands.Set(i, p->x, p->y, p->image, p->weightMask);
            p->x = (p->x - px) / 2;
            p->y = (p->y - py) / 2;
            p->image = half.release();
            p->weightMask = halfMask.release();
        };
        // Every piece's half (and its mask's) is taken in one loop and every band in
        // another, rather than three loops a piece.
        const auto reduceTogether = [&] {
            struct Halved
            {
                std::unique_ptr<ZImageCached> half;
                MaskPtr mask;
                int x, y;
            };
            std::vector<Halved> halved;
            ZICExpand::PyramidSteps steps;
            for (int i = 0; i < pieces.size(); ++i)
            {
                BlendPiece* p = pieces[i];
                const Margins margins = marginsOf(p, Wk, Hk);
                int left = 0, top = 0, nw = 0, nh = 0, ex = 0, ey = 0;
                if (!margins.fullWidth)
                {
                    const int w = p->image->Width(), h = p->image->Height();
                    left = margins.left;
                    top = margins.top;
                    nw = left + w + margins.right;
                    nh = top + h + margins.bottom;
                    ex = p->x - left < 0 ? p->x - left + Wk : p->x - left;
                    ey = p->y - top;
                }
                else
                {
                    enlargePiece(p, Wk, Hk);
                    nw = p->image->Width();
                    nh = p->image->Height();
                    ex = p->x;
                    ey = p->y;
                }
                const bool pw = m_wrap && nw == Wk;
                auto half = std::make_unique<ZImageCached>();
                steps.Half(*p->image, half.get(), pw, left, top, nw, nh);
                MaskPtr mask(nullptr, lent);
                if (p->weightMask)
                    mask = derived(i, [&] {
                        auto m = std::make_unique<ZImageCached>();
                        steps.Half(*p->weightMask, m.get(), pw, left, top, nw, nh);
                        return m;
                    });
                steps.Double(*half, p->image, StoreSubtract, pw, left, top);
                halved.push_back({std::move(half), std::move(mask), (ex - ex % 2) / 2, (ey - ey % 2) / 2});
            }
            steps.Run();
            for (int i = 0; i < pieces.size(); ++i)
            {
                BlendPiece* p = pieces[i];
                Halved& h = halved[size_t(i)];
                bands.Set(i, p->x, p->y, p->image, p->weightMask);
                p->x = h.x;
                p->y = h.y;
                p->image = h.half.release();
                p->weightMask = h.mask.release();
            }
        };
        const int team = PieceTeam(pieces);
        if (team > 1)
        {
            // Pieces too small to keep the whole team busy on their rows are reduced side by
            // side, one piece a thread (their own loops then run on that thread alone).
            ZOmpFailure failure("ZICRenderMultiband::run");
#pragma omp parallel for schedule(dynamic, 1) num_threads(ZOmpTeam(team))
            for (int i = 0; i < pieces.size(); ++i)
                failure.Run([&] { reduce(i); });
            failure.ThrowIfFailed();
        }
        else
            reduceTogether();
        bands.Seal();
        if (!stepAndContinue())
            return;
        BlendLinear(bands.view, *level.back());
        bands.Clear();
        if (!stepAndContinue())
            return;
        owned.push_back(std::make_unique<ZImageCached>((Wk + 1) / 2, (Hk + 1) / 2, type, bits));
        level.push_back(owned.back().get());
    }

    BlendLinear(*m_pieces, *level.back());
    // Every mask is made: the next frames may take them.
    if (keep && !IsAborted())
        m_kept->complete = true;
    if (!stepAndContinue())
        return;

    for (int j = m_levels - 2; j >= 0; --j)
    {
        ZICExpand::CreateDouble55(*level[size_t(j) + 1], level[size_t(j)], StoreAdd, m_wrap);
        owned[size_t(j) + 1].reset();
        level.pop_back();
        if (!stepAndContinue())
            return;
    }

    if (prescaled)
    {
        ZICExpand::ResizeBiliOp(*level[0], m_output, StoreAdd, true, 0.0f, 0.0f);
        owned[0].reset();
        level.clear();
        stepAndContinue();
    }

    if (base)
        ByBits(bits, [&](auto tag) { AddBase<decltype(tag)>(*m_output, *base); });

    if (bits == 32)
        FromLog(*m_output, lowest, highest);
}
