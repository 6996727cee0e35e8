#pragma once
// Luminance to blending weight by table lookup, and the exposure-weighting profile:
// a bump around a chosen tone with Gaussian fall-off on the dark and light side.

class WeightTable
{
public:
    explicit WeightTable(int count);
    WeightTable(const WeightTable& other);
    ~WeightTable();
    WeightTable& operator=(const WeightTable& other);

    void SetEnabled(bool on) { enabled = on; }

    // Weight of an RGB float pixel (alpha, if any, is not read). Read-only.
    inline float Eval(const float* rgb) const
    {
        if (!enabled)
            return 1.0f;
        const float L = float(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
        if (!(L > lo)) // NaN weighs like the darkest entry
            return table[0];
        if (L >= hi)
            return table[count - 1];
        float x = (L - lo) * float(count - 1) / (hi - lo);
        if (x > float(count - 1))
            x = float(count - 1);
        int i = int(x);
        if (i > count - 2)
            i = count - 2;
        const float f = x - float(i);
        return (1.0f - f) * table[i] + f * table[i + 1];
    }

    bool enabled = false;
    int count;
    float lo = 0.0f;
    float hi = 1.0f;
    float* table;
};

class WeightProfile : public WeightTable
{
public:
    WeightProfile();
    WeightProfile(const WeightProfile& other) = default;
    WeightProfile& operator=(const WeightProfile& other);

    // Stores the shape, refills the table and enables it. The centre is kept in
    // 0..1 and the widths above zero, so stored values can never leave the table.
    void SetGaussian(float centre, float left, float right);
    void FillOnesAbove();
    void FillOnesBelow();

    float centre = 0.5f;
    float left = 0.5f;
    float right = 0.5f;

private:
    int PeakEntry() const;
    void Fill();
};
