#pragma once
#include "ZImage/ZLut.h"

// The tables of a ZLut read with their bounds taken once, for loops that map many values
// while the tables stay as they are (the ZLut must outlive it and not change). The same
// results as ZLut::Lookup, bit for bit: a range that is a power of two is multiplied by
// its exact reciprocal instead of divided by; any other range is still divided by.
class ZLutReader
{
public:
    ZLutReader() = default;
    explicit ZLutReader(const ZLut& lut);

    inline float Lookup(int c, float v) const
    {
        const float* t = m_table[c];
        if (!(v > m_lo[c]))
            return t[0];
        if (v >= m_hi[c])
            return t[m_n - 1];
        const float scaled = float(m_n - 1) * (v - m_lo[c]);
        float x = m_reciprocal[c] != 0.0f ? scaled * m_reciprocal[c] : scaled / m_range[c];
        if (!(x >= 0.0f))
            x = 0.0f;
        else if (x > float(m_n - 1))
            x = float(m_n - 1);
        int i = int(x);
        if (i > m_n - 2)
            i = m_n - 2;
        const float f = x - float(i);
        return (1.0f - f) * t[i] + f * t[i + 1];
    }
    inline void LookupRGB(float& r, float& g, float& b) const
    {
        r = Lookup(0, r);
        g = Lookup(1, g);
        b = Lookup(2, b);
    }

private:
    int m_n = 2;
    float m_lo[3] = {0.0f, 0.0f, 0.0f};
    float m_hi[3] = {0.0f, 0.0f, 0.0f};
    float m_range[3] = {1.0f, 1.0f, 1.0f};
    // 1 / range when that is exact and a division by range gives the same; else 0.
    float m_reciprocal[3] = {0.0f, 0.0f, 0.0f};
    const float* m_table[3] = {nullptr, nullptr, nullptr};
};
