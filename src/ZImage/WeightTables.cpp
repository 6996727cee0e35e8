/*
 * Builds and copies the tables that turn luminance into a blending weight. A profile keeps its
 * shape as centre and widths, and Fill derives the entries from them, so a refill discards
 * whatever the FillOnes methods wrote; those have to be called after SetGaussian.
 */
#include "ZImage/WeightTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kMinWidth = 1e-3f;

float SaneCentre(float c)
{
    if (std::isnan(c))
        return 0.5f;
    return std::min(1.0f, std::max(0.0f, c));
}

float SaneWidth(float w)
{
    if (!(w >= kMinWidth)) // zero, negative or NaN
        return kMinWidth;
    return std::isinf(w) ? 1e6f : w;
}
}

// At least two entries, because Eval interpolates between neighbours. The array size relies on
// count being declared before table.
WeightTable::WeightTable(int n) : count(std::max(n, 2)), table(new float[count])
{
    std::fill(table, table + count, 1.0f);
}

WeightTable::WeightTable(const WeightTable& other)
    : enabled(other.enabled), count(other.count), lo(other.lo), hi(other.hi), table(new float[other.count])
{
    std::memcpy(table, other.table, sizeof(float) * count);
}

WeightTable::~WeightTable()
{
    delete[] table;
}

WeightTable& WeightTable::operator=(const WeightTable& other)
{
    if (&other == this)
        return *this;
    enabled = other.enabled;
    count = other.count;
    lo = other.lo;
    hi = other.hi;
    delete[] table;
    table = new float[count];
    std::memcpy(table, other.table, sizeof(float) * count);
    return *this;
}

// The table is filled but stays disabled, so Eval returns 1 until it is enabled.
WeightProfile::WeightProfile() : WeightTable(256)
{
    Fill();
}

WeightProfile& WeightProfile::operator=(const WeightProfile& other)
{
    if (&other == this)
        return *this;
    // Copies the entries as they are instead of refilling, which preserves sides set to ones.
    WeightTable::operator=(other);
    centre = other.centre;
    left = other.left;
    right = other.right;
    return *this;
}

// Can return count itself, when the centre is 1; the light side is then empty.
int WeightProfile::PeakEntry() const
{
    const int c = int(float(count) * SaneCentre(centre) + 0.5f);
    return std::min(count, std::max(0, c));
}

void WeightProfile::Fill()
{
    const int c = PeakEntry();
    const float l = SaneWidth(left);
    const float r = SaneWidth(right);
    const float cc = float(c) * float(c);
    // Distance is relative to the length of the side: with centre and width 0.5, entry 64 of 256
    // has n = 64, c = 128 and weighs exp(-1), about 0.37. Adding 1e-6 keeps far entries above
    // zero.
    for (int n = c; n >= 1; --n) {
        const float q = -float(n) * float(n) / (l * l * cc);
        table[c - n] = float(double(std::exp(q)) + 1e-6);
    }
    const int m = count - c;
    const float mm = float(m) * float(m);
    for (int i = 0; i < m; ++i) {
        const float q = -float(i) * float(i) / (r * r * mm);
        table[c + i] = float(double(std::exp(q)) + 1e-6);
    }
}

void WeightProfile::SetGaussian(float c, float l, float r)
{
    centre = SaneCentre(c);
    left = SaneWidth(l);
    right = SaneWidth(r);
    Fill();
    enabled = true;
}

void WeightProfile::FillOnesAbove()
{
    const int c = PeakEntry();
    std::fill(table + c, table + count, 1.0f);
}

// The peak entry is excluded; Fill already left it at about 1.
void WeightProfile::FillOnesBelow()
{
    const int c = PeakEntry();
    std::fill(table, table + c, 1.0f);
}
