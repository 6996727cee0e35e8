/*
 * Owns the memory behind three per-channel float tables and runs images through them in place. A
 * new table set is an identity ramp over 0..1, and copying duplicates the arrays, so no two sets
 * share storage. TransformWithLut takes one ZLutReader snapshot of the bounds and table pointers,
 * which its row threads then only read. The reader borrows the arrays, so the set must not be
 * assigned, clamped or destroyed meanwhile.
 */
#include "ZImage/ZLut.h"
#include "ZImage/ZLutReader.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// At least two entries keep the divisor N - 1 above zero and give interpolation a right-hand
// neighbour. With n = 5 the entries are 0, 0.25, 0.5, 0.75 and 1.
ZLut::ZLut(int n) : N(std::max(n, 2))
{
    for (int c = 0; c < 3; ++c) {
        lo[c] = 0.0f;
        hi[c] = 1.0f;
        table[c] = new float[N];
        for (int i = 0; i < N; ++i)
            table[c][i] = float(i) / float(N - 1);
    }
}

ZLut::ZLut(const ZLut& other) : N(other.N)
{
    for (int c = 0; c < 3; ++c) {
        lo[c] = other.lo[c];
        hi[c] = other.hi[c];
        table[c] = new float[N];
        std::memcpy(table[c], other.table[c], sizeof(float) * N);
    }
}

ZLut::~ZLut()
{
    for (float* t : table)
        delete[] t;
}

ZLut& ZLut::operator=(const ZLut& other)
{
    // Without this exit, self-assignment would free the very array it then copies from.
    if (&other == this)
        return *this;
    N = other.N;
    for (int c = 0; c < 3; ++c) {
        lo[c] = other.lo[c];
        hi[c] = other.hi[c];
        delete[] table[c];
        table[c] = new float[N];
        std::memcpy(table[c], other.table[c], sizeof(float) * N);
    }
    return *this;
}

// Entries are not resampled when the bounds move, so inputs may reach different entries
// afterwards. A NaN entry becomes low, because std::max keeps its first argument when the
// comparison fails.
void ZLut::Clamp(float low, float high)
{
    for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(high, std::max(low, lo[c]));
        hi[c] = std::min(high, std::max(low, hi[c]));
        float* t = table[c];
        for (int i = 0; i < N; ++i)
            t[i] = std::min(high, std::max(low, t[i]));
    }
}

ZLutReader::ZLutReader(const ZLut& lut) : m_n(lut.N)
{
    for (int c = 0; c < 3; ++c) {
        m_lo[c] = lut.lo[c];
        m_hi[c] = lut.hi[c];
        m_table[c] = lut.table[c];
        // The same expression as Lookup's divisor.
        m_range[c] = lut.hi[c] - lut.lo[c];
        // A power of two whose reciprocal is a normal number: a * (1 / d) is then the
        // exact quotient a / d, rounded once as the division rounds it.
        int exponent = 0;
        const float d = m_range[c];
        // frexp yields 0.5 only for powers of two: a range of 0.25 stores 4, while 3 yields 0.75
        // and leaves 0, which selects division.
        if (std::isnormal(d) && d > 0.0f && std::frexp(d, &exponent) == 0.5f && std::isnormal(1.0f / d))
            m_reciprocal[c] = 1.0f / d;
    }
    m_allReciprocal = true;
    for (int c = 0; c < 3; ++c) {
        m_lo4[c] = m_lo[c];
        m_hi4[c] = m_hi[c];
        m_range4[c] = m_range[c];
        m_reciprocal4[c] = m_reciprocal[c];
        const uint32_t bits = m_reciprocal[c] != 0.0f ? 0xffffffffu : 0u;
        std::memcpy(&m_useReciprocal4[c], &bits, sizeof bits);
        m_allReciprocal = m_allReciprocal && m_reciprocal[c] != 0.0f;
        m_first4[c] = m_table[c][0];
        m_last4[c] = m_table[c][m_n - 1];
    }
}

void TransformWithLut(const ZLut& lut, ZImage& image)
{
    if (image.IsEmpty() || image.BitsPerComponent() != 32
        || (image.Components() != 3 && image.Components() != 4))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    const int width = image.Width();
    const int height = image.Height();
    const bool rgba = image.Components() == 4;
    const ZLutReader reader(lut);
#pragma omp parallel for schedule(static) num_threads(ToolkitModule::threadCount)
    for (int y = 0; y < height; ++y) {
        float* p = reinterpret_cast<float*>(image.Line(y));
        if (!rgba) {
            for (int x = 0; x < width; ++x, p += 3)
                reader.LookupRGB(p[0], p[1], p[2]);
        } else {
            for (int x = 0; x < width; ++x, p += 4) {
                // A NaN alpha fails this test too, leaving its pixel unchanged.
                if (p[3] > 0.0f)
                    reader.LookupRGB(p[0], p[1], p[2]);
            }
        }
    }
}
