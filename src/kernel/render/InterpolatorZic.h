#pragma once
// Warps one piece of one source picture into the output panorama: for every output
// pixel its source position (projection and camera, or a warp map recorded by an
// earlier frame), a sample with the chosen interpolation, a weight byte, the colour
// finish and the store at the output depth. S is the source sample type, D the
// output's (unsigned char, unsigned short or float).
//
// The steps are chosen once per piece: the row loop is compiled per mapping kind and
// interpolation mode and picked through one pointer per call; colour finish and
// weight are loop-invariant choices. Rows run in parallel.

#include "kernel/render/ImagePieces.h"
#include "kernel/render/InterpolationKernels.h"
#include "ZImage/WeightTables.h"
#include "ZImage/ZLutReader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CCamera;
class FixedWarpMap;
struct FixedFinishTables;
class ColorTrf;
class PanoDef;
class ZImageCached;

// Settings of one warp besides its targets.
struct WarpSettings
{
    int mode = Interpolation_Bicubic;
    bool colorEqualize = false;
    bool diamondWeight = false;
    bool profileWeight = false;
    // Exposure side within the picture's stack: < 0 darkest, > 0 brightest.
    int profileSide = 0;
    // Source pixels skipped along every edge (nominal size; scaled by the read scale).
    int skipBorders = 0;
    // With a reused warp map of a three-component source: per map row, [begin, end)
    // column pairs to warp (see WarpCacheEntry::neededColumns); null: every column.
    const std::vector<std::vector<qint32>>* neededColumns = nullptr;
    // The piece is the only one warped into its targets, fresh images of its own size:
    // their rows are taken whole and cleared by the warp itself.
    bool soleWriter = false;
    // With a reused warp map: the same map in integer form (FixedWarpMap::Prepare) for the
    // bicubic modes of an 8-bit three-component source into 8-bit targets; ignored
    // where it does not match the map and the source.
    const FixedWarpMap* fixedMap = nullptr;
};

// Warps the piece (its id_image names the picture) from source into colorTarget (RGBA
// at the document's render depth) with piece pixel (0, 0) at (offsetX, offsetY); a
// weight byte per pixel into weightTarget when given; source positions into warpMap
// when given (or read back from it with reuseWarpMap). True when a pixel was written;
// a piece that got no pixel is marked invalid. Unsupported depths return false and
// change nothing.
bool InterpolatePiece(PanoDef& pano, const ZImage& source, RenderPiece& piece, ZImageCached* colorTarget,
                      ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap,
                      bool reuseWarpMap, const WarpSettings& settings);

// Warps of several pieces, each as InterpolatePiece would do it, in one parallel loop
// over all their rows: the team wakes once for them all rather than once a piece, and a
// thread that wakes late takes what is left. No two warps may share a target or a map.
class WarpBatch
{
public:
    WarpBatch();
    ~WarpBatch();
    WarpBatch(const WarpBatch&) = delete;
    WarpBatch& operator=(const WarpBatch&) = delete;

    // Adds a warp (of a copy of piece) and answers its number. The source and targets
    // must stay until Run; the settings are read now.
    int Add(PanoDef& pano, const ZImage& source, const RenderPiece& piece, ZImageCached* colorTarget,
            ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap, bool reuseWarpMap,
            const WarpSettings& settings);
    // Runs every warp added; a failure leaves as one ZException once all rows have run.
    void Run();
    // After Run: InterpolatePiece's answer for warp i.
    bool Wrote(int i) const { return m_wrote.at(size_t(i)) != 0; }
    int Count() const { return int(m_jobs.size()); }

    struct Job;

private:
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::vector<char> m_wrote;
};

enum class WarpMapKind
{
    Direct,
    Build,
    Reuse
};

template <class S, class D>
class InterpolatorZic
{
public:
    InterpolatorZic(PanoDef& pano, const ZImage& source, RenderPiece& piece, ZImageCached* colorTarget,
                    ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap,
                    bool reuseWarpMap, float inScale, float outScale, const WarpSettings& settings);

    bool Do();
    // Do in parts, for a loop shared with other warps: Rows() rows (none when the piece
    // is empty, which is then marked invalid), each by RunRow with 4 * Width() doubles
    // of scratch, then Conclude with whether any row wrote: Do's answer.
    int Rows();
    int Width() const { return m_width; }
    void RunRow(int y, double* scratch, bool& written) const { (this->*m_row)(y, scratch, written); }
    bool Conclude(bool written);

    // "InterpolatorZic<unsigned char, float>::Do" and the like.
    static const char* MethodName();

    // Per-pixel steps, usable on their own.
    bool SampleNearest(float* acc, float sx, float sy, int& ix, int& iy) const;
    bool SampleWithKernel(float* acc, float sx, float sy, int& ix, int& iy) const;
    uint8_t PixelWeight(float* acc, int ix, int iy) const;
    void CorrectColor(float* acc) const;

    enum class Finish
    {
        ClampLow,
        Clamp01,
        Trf,
        TrfLevels,
        Levels
    };
    enum class Weight
    {
        Full,
        Diamond,
        DiamondCircle,
        Luminance,
        LuminanceDiamond,
        LuminanceDiamondCircle
    };
    Finish FinishKind() const { return m_finish; }
    Weight WeightKind() const { return m_weight; }
    int Border() const { return m_border; }

private:
    using RowFn = void (InterpolatorZic::*)(int y, double* scratch, bool& written) const;
    template <WarpMapKind M, int Mode>
    void Row(int y, double* scratch, bool& written) const;
    template <int Taps, void (*Kernel)(float*, float)>
    [[gnu::always_inline]] inline bool SampleKernel(float* acc, float sx, float sy, int& ix, int& iy) const;
    template <int Taps, int Components, void (*Kernel)(float*, float)>
    [[gnu::always_inline]] inline bool SampleKernelC(float* acc, float sx, float sy, int& ix, int& iy) const;
    template <WarpMapKind M>
    static RowFn RowFor(int mode);
    [[gnu::always_inline]] inline void FinishColor(float* acc) const;
    void MakeFixedBytes();

    RowFn m_row = nullptr;
    KernelWeightsFn m_kernelWeights = nullptr;
    int m_tapCount = 0;
    Finish m_finish = Finish::ClampLow;
    Weight m_weight = Weight::Full;

    const ZImage* m_source;
    RenderPiece* m_piece;
    PanoDef* m_pano;
    const CCamera* m_camera;
    ZImageCached* m_colorTarget;
    ZImageCached* m_weightTarget;
    int m_offsetX, m_offsetY;
    float m_inScale, m_outScale;
    const ColorTrf* m_colorTrf;
    const ZLut* m_histogramLut;
    // Both tables as the finish reads them, per pixel.
    ZLutReader m_trfReader, m_levelsReader;
    ZImageCached* m_warpMap;
    const std::vector<std::vector<qint32>>* m_neededColumns = nullptr;
    const FixedWarpMap* m_fixed = nullptr;
    const int16_t* m_fixedWeights = nullptr;
    // With m_fixed: the finish tables of its integer sums, kept by m_fixed.
    std::shared_ptr<const FixedFinishTables> m_fixedFinish;
    int m_width, m_height;
    int m_srcWidth, m_srcHeight;
    int m_components;
    float m_centerX, m_centerY;
    float m_diamondNorm;
    double m_circleX, m_circleY, m_circleRadius;
    int m_border = 0;
    bool m_wholeRows = false; // see WarpSettings::soleWriter
    WeightProfile m_profile;
    // Output columns of the piece as doubles, for the row-wise projection.
    std::vector<double> m_columns;
};
