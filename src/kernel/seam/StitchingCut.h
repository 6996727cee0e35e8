#pragma once
// Seams between the overlapping pieces of one group: every point of the group, at the
// cut scale, is given to one piece by graph cuts (one alpha expansion per piece over a
// max-flow graph), and the result, enlarged to full size, multiplies the pieces'
// weight masks (a piece without one gets it as its mask).
//
// All seam work runs on the pieces' reduced images in the reduced group frame; with a
// wrap width (a 360-degree group) the columns x, x + W and x - W are one place. The
// max-flow library stays in the .cpp file. One run per object, on the calling thread.

#include "kernel/compositing/ZICRenderAlgorithm.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>

#include <cstdint>
#include <vector>

class ZImage;
class ZImageCached;

// An operator's seam point in the reduced group frame: label n + 1 asks piece n to
// hold the surroundings, ~n asks piece n not to.
struct UserPoint
{
    double x = 0.0;
    double y = 0.0;
    int label = 0;
};

class StitchingCut : public ZICRenderAlgorithm
{
public:
    StitchingCut(BlendPieces* pieces, int wrapWidth, float radiusFactor, int splitCount,
                 const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate);
    ~StitchingCut() override;

    // 2 x the number of pieces.
    int stepCount() override;
    // Throws ZException on failure; returns quietly after an abort.
    void run() override;

    // Registration of one reduced piece image with its inclusive frame rectangle.
    void addPiece(ZImageCached* image, int x1, int x2, int y1, int y2);
    void addEdgesMap(ZImageCached* image);
    // The capped edges map of a piece's image, one byte a point; reads the image only.
    std::vector<uint8_t> EdgesOf(ZImageCached* image) const;
    // The one-graph minimisation over the registered pieces.
    void minimize();
    // The same sweep with each expansion cut into bands of their own graphs, the
    // shared rows brought to agreement (splitCount 2 or more).
    void minimizeMT();
    // The piece showing p as seen from piece k (k itself when it holds p), or -1.
    int ownerAt(int& piece, const QPoint& p) const;
    float seamCost(int pieceA, int pieceB, const QPoint& pointA, const QPoint& pointB) const;

    // The accessors, through the slots chosen for the run.
    bool isLabelForbidden(int n, const QPoint& p) const { return m_isLabelForbidden(*this, n, p); }
    const uint8_t* pixelAt(int n, const QPoint& p) const { return m_pixelAt(*this, n, p); }
    int labelAt(int n, const QPoint& p) const { return m_labelAt(*this, n, p); }
    int edgesAt(int n, const QPoint& p) const { return m_edgesAt(*this, n, p); }
    void setLabelAt(int n, const QPoint& p, int value) const { m_setLabelAt(*this, n, p, value); }
    // Chooses the accessors for a sample depth (8, 16, 32) and the wrap width.
    void ChooseAccessors(int bits);

    int maxValue = 255;
    float maskScale = 50.0f;
    float colorWeight = 1.0f;
    float edgesWeight = 1.0f;
    float dataWeight = 1.0f;
    int pieceCount = 0;
    std::vector<ZImageCached*> pieceImages;
    std::vector<ZImageCached*> labelMasks;
    std::vector<ZImage*> imageViews;
    std::vector<ZImage*> labelViews;
    std::vector<QRect> pieceRects;
    std::vector<std::vector<int>> neighbourLists;
    std::vector<float> pieceWeights;
    std::vector<ZImageCached*> edgesMaps;
    std::vector<ZImage*> edgesViews;
    std::vector<UserPoint> userPoints;
    int maxPieceWidth = 0;
    int maxPieceHeight = 0;
    std::vector<QPoint> neighbourOffsets;
    int offsetCount = 0;
    int wrapWidth = 0;
    int splitCount = 0;
    // The most bands the split form cuts an expansion into.
    static constexpr int kMaxBands = 16;
    float radiusFactor = 0.0f;

private:
    using ForbiddenFn = bool (*)(const StitchingCut&, int, const QPoint&);
    using PixelFn = const uint8_t* (*)(const StitchingCut&, int, const QPoint&);
    using ByteFn = int (*)(const StitchingCut&, int, const QPoint&);
    using SetFn = void (*)(const StitchingCut&, int, const QPoint&, int);
    using DistanceFn = float (*)(const uint8_t*, const uint8_t*);

    template <class T>
    void pipeline();
    void addEdgesMap(ZImageCached* image, const std::vector<uint8_t>& map);
    // Locks (or unlocks) the images of piece i and of its neighbours.
    void LockAround(int i, bool lock);

    BlendPieces* m_pieces;
    ForbiddenFn m_isLabelForbidden = nullptr;
    PixelFn m_pixelAt = nullptr;
    ByteFn m_labelAt = nullptr;
    ByteFn m_edgesAt = nullptr;
    SetFn m_setLabelAt = nullptr;
    DistanceFn m_distance = nullptr;
    // The per-pixel data term needs the expansion's border ratio.
    float m_rho = 0.0f;
    // The edges maps of the run's pieces, made before the pieces are registered.
    std::vector<std::vector<uint8_t>> m_edgesMade;
};
