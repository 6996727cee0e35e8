/*
 * Decides which of several overlapping pieces shows a point of a panorama, by moving the seams
 * with minimum cuts, and turns the result into weight masks at full size. Control goes from run to
 * pipeline: edges maps are made, addPiece registers the pieces and gives out starting labels,
 * minimize or minimizeMT lets one piece after another take points from its neighbours, and the
 * label masks are enlarged. The per-piece vectors share one index, the order of the addPiece
 * calls. ChooseAccessors has to come first, since it sets the accessors and maxValue used by the
 * rest.
 */
#include "kernel/seam/StitchingCut.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImage.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZImageFilters.h"

#include <maxflow/graph.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace StitchingCutDetail
{
// The cost of showing a piece where it may not be shown. It has to stay finite, because EnterPairs
// subtracts costs from one another and infinity minus infinity would give NaN capacities.
constexpr float kForbidden = 100000.0f;

// The 9 x 9 Laplacian of Gaussian of the detail pass.
constexpr int kLoG[9][9] = {
    {0, 1, 1, 2, 2, 2, 1, 1, 0},         {1, 2, 4, 5, 5, 5, 4, 2, 1},     {1, 4, 5, 3, 0, 3, 5, 4, 1},
    {2, 5, 3, -12, -24, -12, 3, 5, 2},   {2, 5, 0, -24, -40, -24, 0, 5, 2}, {2, 5, 3, -12, -24, -12, 3, 5, 2},
    {1, 4, 5, 3, 0, 3, 5, 4, 1},         {1, 2, 4, 5, 5, 5, 4, 2, 1},     {0, 1, 1, 2, 2, 2, 1, 1, 0},
};

// The point used for piece n at p: p itself, or with wrap p shifted by +W or -W.
template <bool Wrap>
inline bool Candidate(const StitchingCut& c, int n, const QPoint& p, QPoint& q)
{
    const QRect& r = c.pieceRects[size_t(n)];
    // Rows do not wrap, so a row outside the piece ends the search at once. The bounds are
    // inclusive, as QRect gives them.
    const bool rowIn = p.y() >= r.top() && p.y() <= r.bottom();
    if (!rowIn)
        return false;
    auto in = [&](int x) { return x >= r.left() && x <= r.right(); };
    // The direct column is tried before the shifted ones. With wrapWidth 1000 and a piece over
    // columns 900 to 1100, column 950 is used as it is, while column 50 is found at 1050.
    if (in(p.x()))
    {
        q = p;
        return true;
    }
    if (Wrap)
    {
        const int W = c.wrapWidth;
        if (in(p.x() + W))
        {
            q = QPoint(p.x() + W, p.y());
            return true;
        }
        if (in(p.x() - W))
        {
            q = QPoint(p.x() - W, p.y());
            return true;
        }
    }
    return false;
}

inline uint8_t* At(const ZImage* view, const QRect& r, const QPoint& q)
{
    return view->Line(q.y() - r.top()) + std::ptrdiff_t(q.x() - r.left()) * view->BytesPerPixel();
}

// A pixel is a hole at an alpha of exactly zero; a partly transparent one can still be shown.
// Alpha is read as the fourth component of type T.
template <class T>
inline bool AlphaZero(const uint8_t* px)
{
    return reinterpret_cast<const T*>(px)[3] == T(0);
}

// Piece n may not show p for one of three reasons, tried in turn: it does not reach p, a user mark
// rules it out, or its own pixel there is a hole. The alpha test needs the q that Candidate found,
// so the reach test must stay first.
template <class T, bool Wrap>
bool IsLabelForbidden(const StitchingCut& c, int n, const QPoint& p)
{
    QPoint q;
    if (!Candidate<Wrap>(c, n, p, q))
        return true;
    // The reach of a mark in the pixels of the piece rectangles: 100 at a factor of 1. A factor of
    // 0 turns the marks off, as no distance is below 0.
    const double radius = double(c.radiusFactor * 100.0f);
    for (const UserPoint& u : c.userPoints)
    {
        // Marks are in panorama columns; a piece past the 360-degree edge holds the same
        // place under another column number, so the distance goes round the wrap.
        double dx = std::fabs(u.x - double(p.x()));
        if (Wrap && c.wrapWidth > 0)
        {
            // With wrapWidth 1000, a mark at column 990 and a point at column 10 differ by 980,
            // and the shorter way round gives 20. The fmod first brings differences of more than
            // one turn into range.
            dx = std::fmod(dx, double(c.wrapWidth));
            dx = std::min(dx, double(c.wrapWidth) - dx);
        }
        // Columns and rows are added, so a mark covers a diamond and not a disc: at radius 100 a
        // point 60 across and 50 down is already outside.
        const double d = dx + std::fabs(u.y - double(p.y()));
        if (!(d < radius))
            continue;
        // A positive label reserves the place for one piece, a negative one bars one piece, both
        // counted from 1. Label 3 forbids every piece but number 2; label -3 forbids number 2
        // alone. Label 0 would match piece -1 and so has no effect.
        if (u.label > 0 ? n != u.label - 1 : n == -u.label - 1)
            return true;
    }
    return AlphaZero<T>(At(c.imageViews[size_t(n)], c.pieceRects[size_t(n)], q));
}

// Without wrap p is used unchecked, so the caller must know that piece n covers it; with wrap an
// uncovered point gives null. seamCost meets this by asking isLabelForbidden about the same points
// first.
template <bool Wrap>
const uint8_t* PixelAt(const StitchingCut& c, int n, const QPoint& p)
{
    QPoint q = p;
    if (Wrap && !Candidate<true>(c, n, p, q))
        return nullptr;
    return At(c.imageViews[size_t(n)], c.pieceRects[size_t(n)], q);
}

// The byte of piece n's one-channel view (labels or edges) at p; 0 where the piece
// does not reach.
template <bool Wrap>
int SampleAt(const StitchingCut& c, const std::vector<ZImage*>& views, int n, const QPoint& p)
{
    QPoint q;
    if (!Candidate<Wrap>(c, n, p, q))
        return 0;
    return *At(views[size_t(n)], c.pieceRects[size_t(n)], q);
}

// Outside the piece the answer is 0, the same as for a point the piece does not show, so callers
// can ask about ring cells without a test of their own.
template <bool Wrap>
int LabelAt(const StitchingCut& c, int n, const QPoint& p)
{
    return SampleAt<Wrap>(c, c.labelViews, n, p);
}

template <bool Wrap>
int EdgesAt(const StitchingCut& c, int n, const QPoint& p)
{
    return SampleAt<Wrap>(c, c.edgesViews, n, p);
}

// With wrap, a point the piece does not reach is dropped silently. Without wrap no test is made,
// so p must lie inside the piece's rectangle.
template <bool Wrap>
void SetLabelAt(const StitchingCut& c, int n, const QPoint& p, int value)
{
    QPoint q = p;
    if (Wrap && !Candidate<true>(c, n, p, q))
        return;
    *At(c.labelViews[size_t(n)], c.pieceRects[size_t(n)], q) = uint8_t(value);
}

// Sum of the absolute differences of the three colours; alpha plays no part. Integer samples are
// widened to int before the subtraction, so 10 against 30 gives 20 and does not wrap round as an
// unsigned type would.
template <class T>
float Distance(const uint8_t* a, const uint8_t* b)
{
    const T* x = reinterpret_cast<const T*>(a);
    const T* y = reinterpret_cast<const T*>(b);
    if constexpr (std::is_same_v<T, float>)
        return std::fabs(x[0] - y[0]) + std::fabs(x[1] - y[1]) + std::fabs(x[2] - y[2]);
    else
        return float(std::abs(int(x[0]) - int(y[0])) + std::abs(int(x[1]) - int(y[1])) +
                     std::abs(int(x[2]) - int(y[2])));
}

// Minimum or maximum over a square of (2 radius + 1) points a side, the window clipped to
// the image. Each output row depends only on the input, so rows go in parallel.
void Square(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int w, int h, bool maximum, int radius = 2)
{
    // The square is done as a horizontal pass into rows and a vertical pass over the result.
    // Minimum and maximum allow this split without changing the answer, and at radius 4 it costs
    // about 9 + 9 reads a point where the full window costs 81.
    std::vector<uint8_t> rows(in.size());
    auto pick = [maximum](uint8_t a, uint8_t b) { return maximum ? std::max(a, b) : std::min(a, b); };
    ZParallelRows("StitchingCut::addEdgesMap", h, [&](int y) {
        for (int x = 0; x < w; ++x)
        {
            uint8_t v = in[size_t(y) * w + x];
            for (int d = std::max(0, x - radius); d <= std::min(w - 1, x + radius); ++d)
                v = pick(v, in[size_t(y) * w + d]);
            rows[size_t(y) * w + x] = v;
        }
    });
    out.resize(in.size());
    ZParallelRows("StitchingCut::addEdgesMap", h, [&](int y) {
        for (int x = 0; x < w; ++x)
        {
            uint8_t v = rows[size_t(y) * w + x];
            for (int d = std::max(0, y - radius); d <= std::min(h - 1, y + radius); ++d)
                v = pick(v, rows[size_t(d) * w + x]);
            out[size_t(y) * w + x] = v;
        }
    });
}

// City-block distance to the nearest zero, saturating at 255; all 255 without zeros.
void Chamfer(std::vector<uint8_t>& m, int w, int h)
{
    // The start value 1 << 20 lies far above the cap of 255 and still leaves room for the + 1
    // steps in an int. Bytes could not hold it, hence the separate array.
    std::vector<int> d(m.size());
    for (size_t i = 0; i < m.size(); ++i)
        d[i] = m[i] == 0 ? 0 : 1 << 20;
    // The first pass carries distances from the left and from above. A point uses results just
    // written for its predecessors, so these loops must run in this order and cannot be split
    // among threads.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int& v = d[size_t(y) * w + x];
            if (x > 0)
                v = std::min(v, d[size_t(y) * w + x - 1] + 1);
            if (y > 0)
                v = std::min(v, d[size_t(y - 1) * w + x] + 1);
        }
    // The second pass brings in zeros lying to the right or below. A row with its zero in the
    // middle of five points reads far, far, 0, 1, 2 after the first pass and 2, 1, 0, 1, 2 after
    // this one.
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x)
        {
            int& v = d[size_t(y) * w + x];
            if (x < w - 1)
                v = std::min(v, d[size_t(y) * w + x + 1] + 1);
            if (y < h - 1)
                v = std::min(v, d[size_t(y + 1) * w + x] + 1);
        }
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = uint8_t(std::min(d[i], 255));
}

// Locks a cached image whole for the scope.
class Locked
{
public:
    // The image is borrowed, not owned, and must outlive this object, because the destructor calls
    // it again.
    Locked(ZImageCached* image, bool write) : m_image(image) { m_image->Lock(write); }
    ~Locked() { m_image->Unlock(); }
    // A copy would unlock the same image a second time, so copying is ruled out.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    ZImageCached* m_image;
};

// Error callback for the maxflow graph, which calls it when an allocation fails and would end the
// process if it returned. Throwing turns the failure into an ordinary exception.
[[noreturn]] void OutOfMemory(const char*)
{
    throw ZException(ZTr("StitchingCut", "Not enough memory"), QStringLiteral("StitchingCut::minimize"));
}

[[noreturn]] void OutOfMemorySplit(const char*)
{
    throw ZException(ZTr("StitchingCut", "Not enough memory"), QStringLiteral("StitchingCut::minimizeMT"));
}

using Graph = maxflow::Graph<float, float, float>;

// The expansion grid of one piece: (W + 2) x (H + 2) cells, its rectangle plus a ring.
struct Grid
{
    QRect r;
    // Size of the piece itself, without the ring. Cells c = 1 .. W and rows 1 .. H lie on the
    // piece; 0, W + 1 and H + 1 are ring cells, through which the labels just outside enter the
    // costs.
    int W = 0, H = 0;
    // Set when the piece is exactly as wide as the wrap, so that its left and right edges touch
    // and the ring columns fall on the piece again.
    bool fullWidth = false;
    // Cell (1, 1) is the top left point of r. With r starting at (10, 20), cell (0, 0) is the
    // point (9, 19).
    QPoint point(int c, int row) const { return QPoint(r.left() - 1 + c, r.top() - 1 + row); }
};

// What one grid row adds to an expansion's graph, computed apart from the graph: the
// rows of one graph can then be computed on many threads and entered in row order, so
// node numbers never depend on thread timing and no lock is needed.
struct RowTerms
{
    // Terminal part, per cell c = 0 .. W + 1: a variable or not, and its capacities.
    std::vector<uint8_t> variable;
    // source is what it costs to hand the cell to the expanded piece, sink what it costs to leave
    // it with its owner. A node that ends on the sink side has its source edge cut and so pays
    // source.
    std::vector<float> source, sink;
    // The piece showing each cell as seen from the expanded piece (ownerAt), or -1.
    std::vector<int> owner;
    // Neighbour part, cells c = 1 .. W of rows 1 .. H, one entry per counted offset in
    // the order visited; only the costs the pair's case needs are computed.
    struct Pair
    {
        int c;
        int offset;
        // Costs of the pair when both cells keep their owners (A), when p keeps and q is taken
        // (B), and when p is taken and q keeps (C). Both taken costs nothing, since the same piece
        // then shows on both sides.
        float A, B, C;
    };
    std::vector<Pair> pairs;
};

// Terminal part of one row: a cell that already shows piece i, or that no piece of i's
// neighbour list shows, is no variable.
template <class Data>
void CellTerms(const StitchingCut& cut, int i, const Grid& g, int row, const Data& data, RowTerms& t)
{
    const size_t W2 = size_t(g.W + 2);
    // The same RowTerms serve one expansion after another, so every cell is reset here and nothing
    // is left over from the previous piece.
    t.variable.assign(W2, 0);
    t.source.assign(W2, 0.0f);
    t.sink.assign(W2, 0.0f);
    t.owner.assign(W2, -1);
    for (int c = 0; c < g.W + 2; ++c)
    {
        const QPoint p = g.point(c, row);
        // ownerAt takes the piece to start from by reference and overwrites it with what it finds,
        // so o has to begin as i in each cell.
        int o = i;
        // A cell that already shows i cannot change in this expansion, but its owner is recorded
        // because PairTerms needs it as the fixed side of a pair.
        if (cut.labelAt(i, p) == 255)
        {
            t.owner[size_t(c)] = i;
            continue;
        }
        t.owner[size_t(c)] = cut.ownerAt(o, p);
        if (o == -1)
            continue;
        t.variable[size_t(c)] = 1;
        // A ring cell that piece i does not reach is forbidden to i, so its source capacity is
        // kForbidden and it is held to its present owner.
        t.source[size_t(c)] = data(i, p);
        t.sink[size_t(c)] = data(o, p);
    }
}

// Neighbour part of one row (1 .. H); `terms(r)` gives the terminal part (and owners) of grid row r.
// Offsets whose neighbour row lies outside qLow .. qHigh are not counted here.
template <class Terms>
void PairTerms(const StitchingCut& cut, int i, const Grid& g, int row, int qLow, int qHigh, const Terms& terms,
               RowTerms& t)
{
    t.pairs.clear();
    const RowTerms& here = terms(row);
    // p runs over the piece proper and q may step onto the ring, so an offset of one cell never
    // leaves the grid. In the single-graph form a pair of two inner cells is met twice, once from
    // each end, and a pair with a ring cell once.
    for (int c = 1; c <= g.W; ++c)
    {
        const QPoint p = g.point(c, row);
        const int lp = here.owner[size_t(c)];
        // A cell without an owner has no seam to price, so its pairs are left out altogether.
        if (lp == -1)
            continue;
        const bool np = here.variable[size_t(c)] != 0;
        for (int k = 0; k < cut.offsetCount; ++k)
        {
            const QPoint& off = cut.neighbourOffsets[size_t(k)];
            const int qr = row + off.y();
            if (qr < qLow || qr > qHigh)
                continue;
            const QPoint q = p + off;
            const RowTerms& there = terms(qr);
            const int lq = there.owner[size_t(c + off.x())];
            if (lq == -1)
                continue;
            const bool nq = there.variable[size_t(c + off.x())] != 0;
            RowTerms::Pair pair{c, k, 0.0f, 0.0f, 0.0f};
            // A fixed cell that has an owner already shows piece i. With q fixed the pair costs
            // something only if p keeps its owner, which is B; with p fixed it costs something
            // only if q keeps its owner, which is C.
            if (np && !nq)
                pair.B = cut.seamCost(lp, i, p, q);
            else if (!np && nq)
                pair.C = cut.seamCost(i, lq, p, q);
            else if (np && nq)
            {
                pair.C = cut.seamCost(i, lq, p, q);
                pair.B = cut.seamCost(lp, i, p, q);
                // The seam that exists now, between the two present owners. It is 0 when both
                // cells show the same piece.
                pair.A = cut.seamCost(lp, lq, p, q);
            }
            else
                continue;
            // Pairs with two fixed cells never get here. EnterPairs relies on that: a pair that is
            // neither of its one-sided cases has two real nodes.
            t.pairs.push_back(pair);
        }
    }
}

// Enters the terminal part of one row. `cell(c)` is the row's node map entry; across the
// seam of a piece as wide as the panorama, columns W and W + 1 are the same places as 0
// and 1. k scales the capacities (a row shared by two bands counts half in each).
template <class Cell>
void EnterCells(Graph& graph, const Grid& g, const RowTerms& t, float k, const Cell& cell)
{
    for (int c = 0; c < g.W + 2; ++c)
    {
        // The map is reused between expansions, so the entry is cleared before the test. A cell
        // that is no variable must read -1, or EnterPairs would use a node of an earlier graph.
        int& node = cell(c);
        node = -1;
        if (!t.variable[size_t(c)])
            continue;
        // In a piece 1000 wide, cell 1000 takes the node of cell 0 and cell 1001 that of cell 1.
        // Without this the two copies of one place could end on different sides of the cut.
        if (g.fullWidth && c >= g.W)
            node = cell(c - g.W);
        if (node < 0)
            node = graph.add_node();
        // add_tweights adds to what the node already has, so two cells that share a node both
        // contribute.
        graph.add_tweights(node, k * t.source[size_t(c)], k * t.sink[size_t(c)]);
    }
}

// Enters the neighbour part of one row. S scales the pair's terms at p; V and U those at q
// and the edge, given q's row (all 1 in the one-graph form).
template <class Node, class Factors>
void EnterPairs(Graph& graph, const StitchingCut& cut, int row, const RowTerms& t, float S, const Factors& factors,
                const Node& node)
{
    for (const RowTerms::Pair& pair : t.pairs)
    {
        const QPoint& off = cut.neighbourOffsets[size_t(pair.offset)];
        const int np = node(pair.c, row);
        const int nq = node(pair.c + off.x(), row + off.y());
        float V = 1.0f, U = 1.0f;
        factors(row + off.y(), S, V, U);
        // With one free cell the pair cost depends on that cell alone and becomes a plain sink
        // capacity, paid when the cell stays on the source side, which means keeping its owner.
        if (np >= 0 && nq < 0)
            graph.add_tweights(np, 0.0f, S * pair.B);
        else if (np < 0 && nq >= 0)
            graph.add_tweights(nq, 0.0f, V * pair.C);
        else
        {
            // A cut can represent the pair only while A <= B + C, because both cells taken costs
            // 0. Limiting A to that sum keeps the capacities from going negative: with A = 7, B =
            // 2, C = 3 it is counted as 5.
            const float a = std::min(pair.A, pair.B + pair.C);
            graph.add_tweights(np, 0.0f, a);
            const float delta = pair.B - a;
            // Case B < a. With the factors at 1 and A = 4, B = 2, C = 3, delta is -2: p is left
            // with 2, q gets 2 and the edge from q to p gets 1. Both kept costs 4, only q taken 2,
            // only p taken 2 + 1 = 3, which are A, B and C again. The max guards against a
            // rounding error below 0.
            if (delta < 0.0f)
            {
                graph.add_tweights(np, 0.0f, S * delta);
                graph.add_tweights(nq, 0.0f, -(V * delta));
                graph.add_edge(np, nq, 0.0f, U * std::max(0.0f, pair.C + delta));
            }
            else
                graph.add_edge(np, nq, U * delta, U * pair.C);
        }
    }
}
} // namespace StitchingCutDetail

StitchingCut::StitchingCut(BlendPieces* pieces, int wrap, float radius, int split, const std::atomic<bool>* abortFlag,
                           ZICPauseGate* pauseGate)
    : ZICRenderAlgorithm(abortFlag, pauseGate), wrapWidth(wrap), splitCount(split), radiusFactor(radius),
      m_pieces(pieces)
{
    // The four direct neighbours. The grid's ring is one cell wide, so an offset of more than one
    // cell in either direction would read past it.
    neighbourOffsets = {QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0), QPoint(0, -1)};
    offsetCount = int(neighbourOffsets.size());
}

StitchingCut::~StitchingCut()
{
    // The label masks and edges maps are made in addPiece and addEdgesMap and belong to this
    // object. The piece images belong to the pieces and are left alone.
    for (ZImageCached* m : labelMasks)
        delete m;
    for (ZImageCached* m : edgesMaps)
        delete m;
}

int StitchingCut::stepCount()
{
    // Matches the stepAndContinue calls of a full run: one for each expansion, one after them, and
    // one for each finished mask. Three pieces give 2 + 1 + 3 = 6, and a single piece, which has
    // no expansion, gives 1 + 1 = 2.
    return 2 * int(m_pieces ? m_pieces->size() : 0);
}

// Picks the template instances for sample depth and wrap once, so the per-pixel calls need not
// test for them. It also sets maxValue, which EdgesOf and seamCost divide by, and must therefore
// run before both.
void StitchingCut::ChooseAccessors(int bits)
{
    using namespace StitchingCutDetail;
    const bool wrap = wrapWidth != 0;
    if (bits == 16)
    {
        m_isLabelForbidden = wrap ? &IsLabelForbidden<uint16_t, true> : &IsLabelForbidden<uint16_t, false>;
        m_distance = &Distance<uint16_t>;
        maxValue = 65535;
    }
    else if (bits == 32)
    {
        m_isLabelForbidden = wrap ? &IsLabelForbidden<float, true> : &IsLabelForbidden<float, false>;
        m_distance = &Distance<float>;
        maxValue = 1;
    }
    else
    {
        m_isLabelForbidden = wrap ? &IsLabelForbidden<uint8_t, true> : &IsLabelForbidden<uint8_t, false>;
        m_distance = &Distance<uint8_t>;
        maxValue = 255;
    }
    m_pixelAt = wrap ? &PixelAt<true> : &PixelAt<false>;
    m_labelAt = wrap ? &LabelAt<true> : &LabelAt<false>;
    m_edgesAt = wrap ? &EdgesAt<true> : &EdgesAt<false>;
    m_setLabelAt = wrap ? &SetLabelAt<true> : &SetLabelAt<false>;
}

void StitchingCut::run()
{
    if (!m_pieces || m_pieces->isEmpty())
        return;
    // The depth of the first piece stands for all pieces; a depth other than 8, 16 or 32 bits
    // leaves the pieces untouched.
    switch (m_pieces->front()->image->BitsPerComponent())
    {
    case 8: pipeline<uint8_t>(); break;
    case 16: pipeline<uint16_t>(); break;
    case 32: pipeline<float>(); break;
    default: break;
    }
}

template <class T>
void StitchingCut::pipeline()
{
    using namespace StitchingCutDetail;
    ChooseAccessors(int(sizeof(T)) * 8);
    // Checked for all pieces before any work begins, so a missing reduced image cannot leave half
    // the pieces processed.
    for (BlendPiece* piece : *m_pieces)
        if (!piece->preview)
            ZTHROW_TR("StitchingCut", "A piece has no reduced image.");
    // A piece's edges map depends on its own image alone: all are made at once, a piece
    // a thread (made one after the other, the threads would wait on each map's serial
    // distance pass).
    {
        const int count = int(m_pieces->size());
        m_edgesMade.assign(size_t(count), {});
        // An exception may not leave an OpenMP region, so the work goes through Run and a failure
        // is raised again after the loop. Each iteration writes its own slot of m_edgesMade, which
        // is sized beforehand.
        ZOmpFailure failure("StitchingCut::addEdgesMap");
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, std::min(count, ToolkitModule::threadCount)))
        for (int k = 0; k < count; ++k)
            failure.Run([&] { m_edgesMade[size_t(k)] = EdgesOf((*m_pieces)[k]->preview); });
        failure.ThrowIfFailed();
    }
    for (BlendPiece* piece : *m_pieces)
    {
        // Rectangles are in reduced panorama pixels with inclusive ends, hence the - 1 on width
        // and height in the call below.
        const int x1 = piece->previewX, y1 = piece->previewY;
        addPiece(piece->preview, x1, x1 + piece->preview->Width() - 1, y1, y1 + piece->preview->Height() - 1);
        pieceWeights.push_back(piece->pictureValue);
    }
    m_edgesMade.clear();
    // Float colours are compared as logarithms.
    auto transform = [&](bool forward) {
        for (ZImageCached* img : pieceImages)
        {
            Locked lock(img, true);
            ZImage* v = img->GetLockedImage();
            ZParallelRows("StitchingCut::minimize", v->Height(), [&](int y) {
                float* row = reinterpret_cast<float*>(v->Line(y));
                for (int x = 0; x < v->Width(); ++x)
                    for (int c = 0; c < 3; ++c)
                    {
                        // Four floats a pixel are assumed and only the first three are changed.
                        // Alpha must stay as it is, since a value of exactly 0 marks a hole.
                        float& s = row[4 * x + c];
                        // The floor of 1e-5 keeps the logarithm of zero or a negative value out of
                        // the picture. In logarithms equal ratios are equally far apart: 0.1
                        // against 0.2 differs as much as 0.4 against 0.8.
                        s = forward ? std::log(std::max(s, 1e-5f)) : std::exp(s);
                    }
            });
        }
    };
    // The edges maps were taken from the linear colours above; from here on the colour differences
    // in seamCost see logarithms.
    if constexpr (std::is_same_v<T, float>)
        transform(true);
    if (splitCount >= 2)
        minimizeMT();
    else
        minimize();
    // Done before the abort check, because a stopped minimization also returns here and the
    // pictures need their linear colours back.
    if constexpr (std::is_same_v<T, float>)
        transform(false);
    if (!stepAndContinue())
        return;

    for (int i = 0; i < m_pieces->size(); ++i)
    {
        BlendPiece* piece = (*m_pieces)[i];
        // previewScale is a divisor below, so it is kept at 1 or more.
        const int s = std::max(1, piece->previewScale);
        {
            Locked lock(labelMasks[size_t(i)], false);
            auto cut = std::make_unique<ZImageCached>(piece->image->Width(), piece->image->Height(), 2, 8);
            // The last two values are the part of a reduced pixel by which the piece starts off
            // the reduced grid: at x = 10 and s = 4 that is 2 / 4 = 0.5.
            ZICExpand::ResizeFrom(*cut, labelMasks[size_t(i)]->GetLockedImage(), double(s), double(s),
                       double(piece->x % s) / double(s), double(piece->y % s) / double(s));
            // A weight mask that is already there is multiplied by the cut where the two overlap.
            // Otherwise the piece takes over the cut itself, and release gives up ownership so
            // that it is not deleted here.
            if (piece->weightMask)
            {
                ZImageCached* weights = piece->weightMask;
                const int w = std::min(weights->Width(), cut->Width());
                ZParallelRows("StitchingCut::minimize", std::min(weights->Height(), cut->Height()), [&](int y) {
                    ZCachedLine wr(*weights, y, true);
                    ZCachedLine cr(*cut, y, false);
                    uint8_t* wp = wr.Data();
                    const uint8_t* cp = cr.Data();
                    for (int x = 0; x < w; ++x)
                        wp[x] = uint8_t(std::trunc((double(wp[x]) * double(cp[x]) + 0.5) / 255.0));
                });
            }
            else
                piece->weightMask = cut.release();
        }
        if (!stepAndContinue())
            return;
    }
}

// Registers one piece under the next index and gives it the points that no earlier piece holds.
// Each push_back must happen once per call and in piece order, because all the vectors are read
// with the same index.
void StitchingCut::addPiece(ZImageCached* image, int x1, int x2, int y1, int y2)
{
    using namespace StitchingCutDetail;
    const int n = pieceCount;
    pieceImages.push_back(image);
    imageViews.push_back(image->GetLockedImage());
    auto mask = std::make_unique<ZImageCached>(image->Width(), image->Height(), 2, 8);
    labelViews.push_back(mask->GetLockedImage());
    labelMasks.push_back(mask.release());
    pieceRects.emplace_back(QPoint(x1, y1), QPoint(x2, y2));
    const size_t points = size_t(image->Width()) * size_t(image->Height());
    // The map made in advance is used only if it has one byte for each point of this image;
    // otherwise it is computed now.
    if (size_t(n) < m_edgesMade.size() && m_edgesMade[size_t(n)].size() == points)
        addEdgesMap(image, m_edgesMade[size_t(n)]);
    else
        addEdgesMap(image);
    neighbourLists.emplace_back();
    maxPieceWidth = std::max(maxPieceWidth, x2 - x1 + 1);
    maxPieceHeight = std::max(maxPieceHeight, y2 - y1 + 1);
    const QRect& rn = pieceRects[size_t(n)];
    for (int v = 0; v < n; ++v)
    {
        const QRect& rv = pieceRects[size_t(v)];
        // Two pieces also meet when one of them shifted by a full turn overlaps the other. With
        // wrapWidth 1000, columns 0 to 200 become 1000 to 1200 and meet a piece over 950 to 1050.
        const bool meet = rv.intersects(rn) ||
                          (wrapWidth != 0 &&
                           (rv.translated(wrapWidth, 0).intersects(rn) || rv.translated(-wrapWidth, 0).intersects(rn)));
        if (meet)
        {
            // The relation is entered on both sides, since ownerAt searches only the list of the
            // piece it starts from. Pieces are added in rising order, so each list is sorted by
            // index.
            neighbourLists[size_t(v)].push_back(n);
            neighbourLists[size_t(n)].push_back(v);
        }
    }
    {
        Locked own(labelMasks[size_t(n)], true);
        Locked img(image, false);
        std::vector<std::unique_ptr<Locked>> others;
        for (int v : neighbourLists[size_t(n)])
            others.push_back(std::make_unique<Locked>(labelMasks[size_t(v)], false));
        // A row writes only its own row of this piece's labels: rows in parallel give the
        // same labels at any thread count.
        ZParallelRows("StitchingCut::addPiece", y2 - y1 + 1, [&](int row) {
            const int y = y1 + row;
            for (int x = x1; x <= x2; ++x)
            {
                const QPoint p(x, y);
                // First come, first served: piece 0 starts with all the points it may show, and a
                // later piece gets what its earlier neighbours left. A point that no piece may
                // show stays without an owner.
                if (isLabelForbidden(n, p))
                    continue;
                bool held = false;
                for (int v : neighbourLists[size_t(n)])
                    held = held || labelAt(v, p) != 0;
                if (!held)
                    setLabelAt(n, p, 255);
            }
        });
    }
    pieceCount = n + 1;
}

void StitchingCut::addEdgesMap(ZImageCached* image)
{
    addEdgesMap(image, EdgesOf(image));
}

// m holds the rows packed, w bytes each. They are copied line by line through Line, as an image
// row may be stored with a different stride.
void StitchingCut::addEdgesMap(ZImageCached* image, const std::vector<uint8_t>& m)
{
    using namespace StitchingCutDetail;
    const int w = image->Width(), h = image->Height();
    auto map = std::make_unique<ZImageCached>(w, h, 2, 8);
    {
        Locked lock(map.get(), true);
        ZImage* out = map->GetLockedImage();
        for (int y = 0; y < h; ++y)
            std::memcpy(out->Line(y), m.data() + size_t(y) * size_t(w), size_t(w));
    }
    edgesViews.push_back(map->GetLockedImage());
    edgesMaps.push_back(map.release());
}

// Gives each point its distance to the nearest strong edge or hole border, from 0 up to maskScale.
// It changes no member, which lets pipeline call it for several pieces at once.
std::vector<uint8_t> StitchingCut::EdgesOf(ZImageCached* image) const
{
    using namespace StitchingCutDetail;
    const int w = image->Width(), h = image->Height();
    std::vector<uint8_t> m(size_t(w) * size_t(h), 255);
    {
        Locked lock(image, false);
        const ZImage* v = image->GetLockedImage();
        const int bits = image->BitsPerComponent();
        const double full = double(maxValue);
        const size_t W = size_t(w);
        // Luminance and holes once per pixel; the 9 x 9 filter then reads plain arrays.
        std::vector<double> lum(W * size_t(h), 0.0);
        std::vector<uint8_t> hole(W * size_t(h));
        ZParallelRows("StitchingCut::addEdgesMap", h, [&](int y) {
            const uint8_t* line = v->Line(y);
            for (int x = 0; x < w; ++x)
            {
                const uint8_t* px = line + std::ptrdiff_t(x) * v->BytesPerPixel();
                double r, g, b;
                bool zero;
                if (bits == 8)
                    r = px[0], g = px[1], b = px[2], zero = AlphaZero<uint8_t>(px);
                else if (bits == 16)
                {
                    const uint16_t* s = reinterpret_cast<const uint16_t*>(px);
                    r = s[0], g = s[1], b = s[2], zero = AlphaZero<uint16_t>(px);
                }
                else
                {
                    const float* s = reinterpret_cast<const float*>(px);
                    r = s[0], g = s[1], b = s[2], zero = AlphaZero<float>(px);
                }
                // Holes keep luminance 0. That value never reaches a result, because a point with
                // a hole in its window is settled through nearHole before its response is used.
                hole[size_t(y) * W + size_t(x)] = zero ? 1 : 0;
                if (!zero)
                    lum[size_t(y) * W + size_t(x)] = (0.299 * r + 0.587 * g + 0.114 * b) / full;
            }
        });
        // A hole anywhere in a point's 9 x 9 window makes it a border point.
        std::vector<uint8_t> nearHole;
        Square(hole, nearHole, w, h, true, 4);
        // The response sums the 81 taps in one fixed order; outside the picture a tap
        // reads the centre. Inside, the taps run outermost so that a row's points add
        // side by side, each in that same order.
        const int x0 = 4, x1 = w - 5;
        ZParallelRows("StitchingCut::addEdgesMap", h, [&](int j) {
            const bool inner = j >= 4 && j <= h - 5 && x0 <= x1;
            std::vector<float> response(inner ? W : 0, 0.0f);
            if (inner)
            {
                float* out = response.data();
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx)
                    {
                        const double k = double(kLoG[dy + 4][dx + 4]);
                        const double* in = lum.data() + size_t(j + dy) * W;
#pragma omp simd
                        for (int i = x0; i <= x1; ++i)
                            out[i] += float(k * in[i + dx]);
                    }
            }
            for (int i = 0; i < w; ++i)
            {
                const size_t at = size_t(j) * W + size_t(i);
                // The hole itself keeps 255; it is the picture points around it that become 0
                // below.
                if (hole[at])
                    continue;
                if (nearHole[at])
                {
                    m[at] = 0;
                    continue;
                }
                float r = 0.0f;
                if (inner && i >= x0 && i <= x1)
                    r = response[size_t(i)];
                else
                {
                    const double centre = lum[at];
                    for (int dy = -4; dy <= 4; ++dy)
                        for (int dx = -4; dx <= 4; ++dx)
                        {
                            const int x = i + dx, y = j + dy;
                            const double l = x >= 0 && y >= 0 && x < w && y < h ? lum[size_t(y) * W + size_t(x)] : centre;
                            r += float(double(kLoG[dy + 4][dx + 4]) * l);
                        }
                }
                // The taps sum to 0, so a flat area gives no response, and luminance was divided
                // by full scale, so the threshold is the same for all depths. A single point 0.3
                // brighter than its surroundings gives 40 * 0.3 = 12 and counts as an edge, one
                // 0.2 brighter gives 8 and does not.
                if (std::fabs(r) > 10.0f)
                    m[at] = 0;
            }
        });
    }
    std::vector<uint8_t> tmp, tmp2;
    // Edge points are 0, so the minimum widens them and the maximum narrows them. The first two
    // calls fill gaps of up to 4 points between edges, the last two drop edge spots too small to
    // hold a 5 x 5 square. A lone point grows to 5 x 5, shrinks back to one point and then
    // vanishes.
    Square(m, tmp2, w, h, false);
    Square(tmp2, tmp, w, h, true);
    Square(tmp, tmp2, w, h, true);
    Square(tmp2, m, w, h, false);
    Chamfer(m, w, h);
    // Capping at maskScale makes the quotient mA / maskScale in seamCost run from 0 to 1. The cast
    // needs maskScale to fit in a byte.
    const uint8_t cap = uint8_t(int(maskScale));
    for (uint8_t& v : m)
        v = std::min(v, cap);
    return m;
}

// Finds the piece that shows p, looking at the given piece first and then at its neighbours. The
// argument is overwritten with the answer, -1 if there is none, so a caller must set it again
// before the next call.
int StitchingCut::ownerAt(int& piece, const QPoint& p) const
{
    const int k = piece;
    if (labelAt(k, p) == 255)
        return k;
    for (int j : neighbourLists[size_t(k)])
        if (labelAt(j, p) != 0)
        {
            piece = j;
            return j;
        }
    piece = -1;
    return -1;
}

// The price of a seam between neighbouring points, with piece a shown at pa and piece b at pb. It
// is low where the two pictures agree and where no edge is near.
float StitchingCut::seamCost(int a, int b, const QPoint& pa, const QPoint& pb) const
{
    using namespace StitchingCutDetail;
    if (a == b)
        return 0.0f;
    const bool fa = isLabelForbidden(a, pa), fb = isLabelForbidden(b, pb);
    // Two forbidden labels add nothing here, as the data costs already charge both of them.
    if (fa && fb)
        return 0.0f;
    if (fa != fb)
        return kForbidden;
    // The colours of both pieces are compared at both points, so each piece must be usable at
    // each. This also guards the pixelAt calls below: a point outside a piece counts as forbidden
    // and never gets that far.
    if (isLabelForbidden(a, pb) || isLabelForbidden(b, pa))
        return kForbidden;
    const float mA = float(edgesAt(a, pa)), mB = float(edgesAt(b, pb));
    const float dA = m_distance(pixelAt(a, pa), pixelAt(b, pa));
    const float dB = m_distance(pixelAt(a, pb), pixelAt(b, pb));
    // Three channels at full range bring the distance of integer samples into 0 .. 1. At 8 bits
    // the divisor is 765, so distances of 30 and 40 average to 0.046, fall under the 0.05 limit
    // and count as equal colour.
    const float scale = float(3 * maxValue);
    float d = (dA / scale + dB / scale) * 0.5f;
    if (double(d) < 0.05)
        d = 0.0f;
    // On an edge both map values are 0 and the first term is edgesWeight / 15; at maskScale or
    // more from any edge it is 0. Among equal colours the seam is thus drawn away from detail.
    return (2.0f - mA / maskScale - mB / maskScale) * 0.5f * edgesWeight / 15.0f + d * colorWeight;
}

// Locks what an expansion of piece i can touch: i and its neighbours. Label masks are locked for
// writing, because a point that passes to i is also cleared in its former owner's mask. Lock and
// unlock must come in pairs with the same i and an unchanged neighbour list.
void StitchingCut::LockAround(int i, bool lock)
{
    std::vector<int> all{i};
    all.insert(all.end(), neighbourLists[size_t(i)].begin(), neighbourLists[size_t(i)].end());
    for (int k : all)
        for (ZImageCached* img : {pieceImages[size_t(k)], edgesMaps[size_t(k)], labelMasks[size_t(k)]})
        {
            if (lock)
                img->Lock(img == labelMasks[size_t(k)]);
            else
                img->Unlock();
        }
}

void StitchingCut::minimize()
{
    using namespace StitchingCutDetail;
    const int n = pieceCount;
    if (n < 2)
        return;
    // Room for the largest piece with its ring, so one graph and one node map serve all the
    // expansions.
    const int cells = (maxPieceWidth + 2) * (maxPieceHeight + 2);
    Graph graph(cells, 2 * offsetCount * (maxPieceWidth + maxPieceHeight + 4), &OutOfMemory);
    std::vector<int> nodes(size_t(cells), -1);
    std::vector<RowTerms> terms(size_t(maxPieceHeight + 2));
    const int threads = std::max(1, ToolkitModule::coreCount);
    // The cost of showing piece k at p falls as its weight rises towards 1. m_rho is read at the
    // time of the call and must be set for the current piece before the costs are computed.
    auto data = [&](int k, const QPoint& p) {
        return isLabelForbidden(k, p) ? kForbidden : (1.0f - pieceWeights[size_t(k)]) * m_rho * dataWeight;
    };
    // One round of expansions, in which piece i can only gain points and its neighbours only lose
    // them. Piece 0 never expands, so the points it gives up do not come back to it.
    for (int i = 1; i < n; ++i)
    {
        LockAround(i, true);
        // Unlocks on every way out of the loop body, by break or by exception as well.
        struct Unlock
        {
            StitchingCut* cut;
            int i;
            ~Unlock() { cut->LockAround(i, false); }
        } unlock{this, i};
        graph.reset();
        Grid g;
        g.r = pieceRects[size_t(i)];
        g.W = g.r.width();
        g.H = g.r.height();
        const int W = g.W, H = g.H, stride = W + 2;
        // Half the grid's perimeter over its number of cells. For W = 98 and H = 48 that is 150 /
        // 5000 = 0.03, so data costs summed over the whole grid grow with its side lengths, as a
        // seam does, and not with its area.
        m_rho = float(W + H + 4) / float((W + 2) * (H + 2));
        g.fullWidth = wrapWidth != 0 && W == wrapWidth;
        auto point = [&](int c, int row) { return g.point(c, row); };

        // Costs are computed in parallel, row by row; the graph is then built in row order.
        {
            ZOmpFailure failure("StitchingCut::minimize");
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int row = 0; row <= H + 1; ++row)
                failure.Run([&] { CellTerms(*this, i, g, row, data, terms[size_t(row)]); });
            failure.ThrowIfFailed();
        }
        {
            auto rowTerms = [&](int row) -> const RowTerms& { return terms[size_t(row)]; };
            // A row's pairs read the owners of the rows above and below, so the loop before this
            // must have ended for all rows. Here a row writes only its own pairs, which no other
            // row reads.
            ZOmpFailure failure("StitchingCut::minimize");
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int row = 1; row <= H; ++row)
                failure.Run([&] { PairTerms(*this, i, g, row, 0, H + 1, rowTerms, terms[size_t(row)]); });
            failure.ThrowIfFailed();
        }
        // All cells need their nodes before the first pair is entered, because a pair can point to
        // the next row.
        for (int row = 0; row <= H + 1; ++row)
            EnterCells(graph, g, terms[size_t(row)], 1.0f, [&](int c) -> int& { return nodes[size_t(row) * stride + c]; });
        auto node = [&](int c, int row) { return nodes[size_t(row) * stride + c]; };
        auto whole = [](int, float, float&, float&) {};
        for (int row = 1; row <= H; ++row)
            EnterPairs(graph, *this, row, terms[size_t(row)], 1.0f, whole, node);

        graph.maxflow();

        {
            ZOmpFailure failure("StitchingCut::minimize");
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int row = 1; row <= H; ++row)
                failure.Run([&] {
                    for (int c = 1; c <= W; ++c)
                    {
                        const int node = nodes[size_t(row) * stride + c];
                        // Sink side means that piece i takes the point. what_segment answers
                        // source for a node that could go either way, so on a tie the point stays
                        // where it is.
                        if (node < 0 || graph.what_segment(node) != Graph::SINK)
                            continue;
                        const QPoint p = point(c, row);
                        int o = i;
                        // The former owner has to be found before i is marked: once i holds 255
                        // there, ownerAt would return i and the old label would remain set.
                        if (ownerAt(o, p) != -1)
                            setLabelAt(o, p, 0);
                        setLabelAt(i, p, 255);
                    }
                });
            failure.ThrowIfFailed();
        }
        if (!stepAndContinue())
            break;
    }
}

// Solves the same expansions with the grid cut into horizontal bands, one graph each. Adjacent
// bands both hold the row between them, and their two copies of it are adjusted until they agree.
void StitchingCut::minimizeMT()
{
    using namespace StitchingCutDetail;
    const int n = pieceCount;
    if (n < 2)
        return;
    // The bands are the caller's count, not the threads': where the seam goes must not
    // depend on the machine. The threads then share the bands.
    const int h = std::clamp(splitCount, 1, kMaxBands);
    const int threads = std::max(1, std::min(h, ToolkitModule::threadCount));
    std::vector<std::unique_ptr<Graph>> graphs;
    // The sizes are only a start; a graph grows as nodes and edges are added and keeps its memory
    // over reset.
    for (int b = 0; b < h; ++b)
        graphs.push_back(std::make_unique<Graph>(100, 100, &OutOfMemorySplit));
    const size_t bands = static_cast<size_t>(h);
    std::vector<std::vector<int>> nodes(bands);
    std::vector<std::vector<RowTerms>> terms(bands);
    std::vector<int> start(bands), end(bands), last(bands);
    const int borders = std::max(0, h - 1);
    const size_t borderCount = static_cast<size_t>(borders);
    std::vector<std::vector<int8_t>> signs(borderCount);
    std::vector<std::vector<float>> steps(borderCount);
    std::vector<std::vector<uint8_t>> halved(borderCount);

    for (int i = 1; i < n; ++i)
    {
        LockAround(i, true);
        struct Unlock
        {
            StitchingCut* cut;
            int i;
            ~Unlock() { cut->LockAround(i, false); }
        } unlock{this, i};
        Grid g;
        g.r = pieceRects[size_t(i)];
        g.W = g.r.width();
        g.H = g.r.height();
        const int W = g.W, H = g.H, W2 = W + 2, H2 = H + 2;
        m_rho = float(W + H + 4) / float(W2 * H2);
        g.fullWidth = wrapWidth != 0 && W == wrapWidth;
        auto point = [&](int c, int row) { return g.point(c, row); };
        const float f = float(H2) / float(h);
        // For H2 = 100 and 4 bands the starts are 0, 25, 50, 75 and the last rows 25, 50, 75, 99,
        // so row 25 belongs to bands 0 and 1. The final band ends at H2 itself, which keeps
        // rounding in f from losing a row.
        for (int j = 0; j < h; ++j)
        {
            start[size_t(j)] = j == 0 ? 0 : int(float(j) * f);
            end[size_t(j)] = j < h - 1 ? int(float(j + 1) * f) : H2;
            last[size_t(j)] = j < h - 1 ? end[size_t(j)] : H2 - 1;
            nodes[size_t(j)].assign(size_t(W2) * size_t(last[size_t(j)] - start[size_t(j)] + 1), -1);
        }
        for (int b = 0; b < borders; ++b)
        {
            // Adjustment state per border and column, fresh for each piece: the last direction, a
            // first step of 0.5, and whether the step has ever been halved.
            signs[size_t(b)].assign(size_t(W2), 0);
            steps[size_t(b)].assign(size_t(W2), 0.5f);
            halved[size_t(b)].assign(size_t(W2), 0);
        }
        // A picture weight of 0 would divide by zero: such a piece may not take the point.
        auto data = [&](int k, const QPoint& p) {
            // Here the cost goes with 1 / weight, where minimize uses 1 - weight: weights 0.5 and
            // 0.25 cost 2 and 4 times m_rho * dataWeight. The two forms therefore need not give
            // the same seam.
            const float w = pieceWeights[size_t(k)];
            return isLabelForbidden(k, p) || w <= 0.0f ? kForbidden : m_rho * dataWeight / w;
        };

        ZOmpFailure build("StitchingCut::minimizeMT");
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int b = 0; b < h; ++b)
            build.Run([&] {
                Graph& graph = *graphs[size_t(b)];
                std::vector<int>& map = nodes[size_t(b)];
                std::vector<RowTerms>& t = terms[size_t(b)];
                const int s0 = start[size_t(b)], s1 = last[size_t(b)];
                auto shared = [&](int row) { return (b > 0 && row == s0) || (b < h - 1 && row == end[size_t(b)]); };
                auto rowTerms = [&](int row) -> const RowTerms& { return t[size_t(row - s0)]; };
                graph.reset();
                t.resize(size_t(s1 - s0 + 1));
                for (int row = s0; row <= s1; ++row)
                {
                    CellTerms(*this, i, g, row, data, t[size_t(row - s0)]);
                    // A shared row is in two graphs, so its terminal costs enter each at half and
                    // add up to the full cost.
                    EnterCells(graph, g, t[size_t(row - s0)], shared(row) ? 0.5f : 1.0f,
                               [&](int c) -> int& { return map[size_t(row - s0) * W2 + c]; });
                }
                const int r0 = std::max(s0, 1), r1 = std::min(end[size_t(b)], H);
                auto node = [&](int c, int row) { return map[size_t(row - s0) * W2 + c]; };
                // A neighbour on a shared row counts half; the edge too when p's row is shared.
                auto factors = [&](int qr, float S, float& V, float& U) {
                    V = shared(qr) ? 0.5f : 1.0f;
                    U = shared(qr) ? (S == 0.5f ? 0.5f : 1.0f) : 1.0f;
                };
                for (int row = r0; row <= r1; ++row)
                {
                    RowTerms& here = t[size_t(row - s0)];
                    // Inside the grid a band looks only at neighbour rows it holds itself. The
                    // first and last bands may also look at the outer ring rows 0 and H + 1.
                    PairTerms(*this, i, g, row, b > 0 ? r0 : 0, b < h - 1 ? r1 : H + 1, rowTerms, here);
                    EnterPairs(graph, *this, row, here, shared(row) ? 0.5f : 1.0f, factors, node);
                }
                graph.maxflow();
            });
        build.ThrowIfFailed();

        // The two copies of each shared row are brought to agreement.
        for (int pass = 0; pass < 100 && borders > 0; ++pass)
        {
            std::atomic<bool> converged{true};
            // Border b involves graphs b and b + 1. Taking borders 0, 2, 4 first and 1, 3, 5 after
            // them means that no two threads work on the same graph.
            for (int parity = 0; parity < 2; ++parity)
            {
                ZOmpFailure agree("StitchingCut::minimizeMT");
#pragma omp parallel for schedule(static) num_threads(threads)
                for (int b = parity; b < borders; b += 2)
                    agree.Run([&] {
                        Graph& upper = *graphs[size_t(b)];
                        Graph& lower = *graphs[size_t(b + 1)];
                        const int K = end[size_t(b)];
                        bool disagreed = false;
                        for (int c = 1; c <= W; ++c)
                        {
                            const int nu = nodes[size_t(b)][size_t(K - start[size_t(b)]) * W2 + c];
                            const int nl = nodes[size_t(b + 1)][size_t(K - start[size_t(b + 1)]) * W2 + c];
                            if (nu < 0 || nl < 0)
                                continue;
                            // 1 when the upper copy is on the sink side and the lower on the
                            // source side, -1 the other way round.
                            const int diff = int(upper.what_segment(nu)) - int(lower.what_segment(nl));
                            if (diff == 0)
                                continue;
                            disagreed = true;
                            int8_t& sign = signs[size_t(b)][size_t(c)];
                            float& step = steps[size_t(b)][size_t(c)];
                            // The step doubles while the disagreement keeps its direction and
                            // halves when it turns round; after the first halving it never grows
                            // again. Disagreeing as 1, 1, 1, -1, -1 gives steps 0.5, 1, 2, 1, 1.
                            if (diff * sign == -1)
                            {
                                step *= 0.5f;
                                halved[size_t(b)][size_t(c)] = 1;
                            }
                            else if (diff * sign == 1 && !halved[size_t(b)][size_t(c)])
                                step *= 2.0f;
                            sign = int8_t(diff);
                            // What one copy gains the other loses, so the cost of a labelling in
                            // which both agree does not change. With diff 1 the upper copy is
                            // pushed towards the source and the lower towards the sink.
                            upper.set_trcap(nu, upper.get_trcap(nu) + float(diff) * step);
                            lower.set_trcap(nl, lower.get_trcap(nl) - float(diff) * step);
                            // The library reuses its search trees in maxflow(true) and must be
                            // told of each node whose terminal capacity was changed in between.
                            upper.mark_node(nu);
                            lower.mark_node(nl);
                        }
                        if (disagreed)
                        {
                            upper.maxflow(true);
                            lower.maxflow(true);
                            converged = false;
                        }
                    });
                agree.ThrowIfFailed();
            }
            // Ends after a pass in which no border at either parity disagreed, so no graph was
            // changed in it. After 100 passes copies may still differ, and the read-back below
            // settles those.
            if (converged)
                break;
        }

        // A shared row is written only by the upper band that holds it, from every copy:
        // the point passes to piece i when any ended on the sink side. The graphs are only
        // read here, so a band may read the bands below it.
        ZOmpFailure readBack("StitchingCut::minimizeMT");
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int b = 0; b < h; ++b)
            readBack.Run([&] {
                const int s0 = start[size_t(b)];
                const auto sink = [&](int band, int row, int c) {
                    const int node = nodes[size_t(band)][size_t(row - start[size_t(band)]) * W2 + c];
                    return node >= 0 && graphs[size_t(band)]->what_segment(node) == Graph::SINK;
                };
                // The first row of a lower band is left to the band above, so that no two threads
                // write the same labels.
                const int first = b > 0 ? s0 + 1 : s0;
                for (int row = std::max(first, 1); row <= std::min(end[size_t(b)], H); ++row)
                    for (int c = 1; c <= W; ++c)
                    {
                        bool toPiece = sink(b, row, c);
                        // With more bands than rows several of them can start on one row. Six grid
                        // rows in 8 bands give the starts 0, 0, 1, 2, 3, 3, 4, 5, so row 3 is held
                        // by band 3, which writes it, and by bands 4 and 5.
                        for (int below = b + 1; !toPiece && below < h && start[size_t(below)] == row; ++below)
                            toPiece = sink(below, row, c);
                        if (!toPiece)
                            continue;
                        const QPoint p = point(c, row);
                        int o = i;
                        if (ownerAt(o, p) != -1 && o != i)
                            setLabelAt(o, p, 0);
                        setLabelAt(i, p, 255);
                    }
            });
        readBack.ThrowIfFailed();
        if (!stepAndContinue())
            break;
    }
}
