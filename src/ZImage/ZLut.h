#pragma once
// Three per-channel lookup tables of float entries with linear interpolation,
// each spread over an input range of its own. Derived classes keep their
// parameters and rebuild the tables in Apply().

class ZImage;

class ZLut
{
public:
    explicit ZLut(int n);
    ZLut(const ZLut& other);
    virtual ~ZLut();
    ZLut& operator=(const ZLut& other);

    // Rebuild the three tables from the derived class's parameters.
    virtual void Apply() = 0;

    // Bytes of the three tables and the six bounds (an estimate for the undo history).
    int MemorySize() const { return N * 12 + 24; }
    // Bounds and entries into low..high.
    void Clamp(float low, float high);

    // One value of channel c through its table. Below lo (and NaN) gives entry 0,
    // above hi the last entry; never an extrapolation.
    inline float Lookup(int c, float v) const
    {
        const float* t = table[c];
        if (!(v > lo[c]))
            return t[0];
        if (v >= hi[c])
            return t[N - 1];
        float x = float(N - 1) * (v - lo[c]) / (hi[c] - lo[c]);
        // Rounding may land on N - 1, and odd bounds on anything: stay inside.
        if (!(x >= 0.0f))
            x = 0.0f;
        else if (x > float(N - 1))
            x = float(N - 1);
        int i = int(x);
        if (i > N - 2)
            i = N - 2;
        const float f = x - float(i);
        return (1.0f - f) * t[i] + f * t[i + 1];
    }

    // Maps the triple in place; read-only, safe from many threads.
    inline void LookupRGB(float& r, float& g, float& b) const
    {
        r = Lookup(0, r);
        g = Lookup(1, g);
        b = Lookup(2, b);
    }

    int N;
    float lo[3];
    float hi[3];
    float* table[3];
};

// Maps every pixel of a 32-bit float RGB or RGBA image in place; RGBA pixels with
// alpha <= 0 are left alone. Any other image throws "Invalid Bitmap".
void TransformWithLut(const ZLut& lut, ZImage& image);
