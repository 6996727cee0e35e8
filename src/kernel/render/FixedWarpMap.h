#pragma once
// A kept warp map in the integer form that the bicubic warp of later frames reads for an
// 8-bit three-component source: per cell the byte offset of its first tap (column
// ix - 1, row iy - 1) and its two fractions as indices into tables of 16-bit cubic
// weights, or a mark that the cell has no position or takes the float path (taps across
// the picture's edge or border, or too near the end of the pixels for a whole 16-byte
// read). Built once per map and source geometry; read by any number of threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ZImage;
class ZImageCached;

// Per channel the finished byte of each step of the integer sums of the warp, `steps` of
// them from the step `low`; `key` holds everything they were made from.
struct FixedFinishTables
{
    std::vector<float> key;
    std::vector<uint8_t> bytes;
    int steps = 0, low = 0;
};

class FixedWarpMap
{
public:
    // Fraction steps per source pixel; index Steps is the fraction 1.
    static constexpr int Steps = 1024;
    // Weights are in units of 1 / 2^WeightBits, each set of four summing to 2^WeightBits.
    static constexpr int WeightBits = 14;
    static constexpr uint16_t NoPosition = 0xFFFF;
    static constexpr uint16_t FloatPath = 0xFFFE;

    struct Cell
    {
        int32_t offset;
        uint16_t fx, fy;
    };
    // Columns [begin, end) of a map row whose cells all are summed from their cell
    // (`fixed`) or all take the float path; the cells with no position lie between runs.
    struct Run
    {
        int32_t begin, end;
        bool fixed;
    };

    // Whether a warp of `source` with interpolation `mode` into records of `depth` bits
    // can read a map in this form.
    static bool Serves(const ZImage& source, int mode, int depth);
    // The four weights of each of the Steps + 1 fractions of a cubic mode (2, 3 or 4);
    // null for another mode.
    static const int16_t* Weights(int mode);

    // Makes the cells those of `map` (two floats per pixel: x / width, y / height of the
    // source position, both negative where there is none) for a source of the given
    // geometry with `border` pixels skipped along every edge; nothing when they already
    // are. Rows are converted in parallel.
    void Prepare(ZImageCached& map, const ZImage& source, int border);
    bool Matches(int mapWidth, int mapHeight, int srcWidth, int srcHeight, std::ptrdiff_t stride, int border) const;
    const Cell* Row(int y) const { return m_cells.get() + std::ptrdiff_t(y) * m_mapWidth; }
    // The runs of row y, left to right: what the cells' marks say, kept with them.
    const std::vector<Run>& Runs(int y) const { return m_runs[size_t(y)]; }
    // Whether some cell of row y takes the float path.
    bool AnyFloat(int y) const { return m_anyFloat[size_t(y)] != 0; }
    bool Empty() const { return !m_cells; }
    // The finish tables last kept here when they were made from `key`, else null. The
    // colour tables rarely change from frame to frame, so the tables are made once for
    // all the pieces and frames that finish the same way. Any thread; a warp holding
    // the tables keeps them alive when others replace them.
    std::shared_ptr<const FixedFinishTables> KeptFinish(const std::vector<float>& key) const;
    void KeepFinish(std::shared_ptr<const FixedFinishTables> tables) const;

private:
    // Made without a fill: each row's cells are first written by the thread that converts
    // the row, so that the map's fresh pages are had in parallel and not on one thread.
    std::unique_ptr<Cell[]> m_cells;
    std::vector<std::vector<Run>> m_runs;
    std::vector<char> m_anyFloat;
    int m_mapWidth = 0, m_mapHeight = 0;
    int m_srcWidth = 0, m_srcHeight = 0;
    std::ptrdiff_t m_stride = 0;
    int m_border = -1;
    struct Kept
    {
        std::mutex mutex;
        std::shared_ptr<const FixedFinishTables> finish;
    };
    std::shared_ptr<Kept> m_kept = std::make_shared<Kept>();
};

// Source pixels skipped along every edge for the setting `skipBorders` at picture scale
// `scale` (what the warp skips).
int WarpBorder(int skipBorders, double scale);
