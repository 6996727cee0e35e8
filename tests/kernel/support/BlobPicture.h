#pragma once
// Procedural grey pictures for the keypoint tests: a field of Gaussian blobs of
// random size and contrast, which can be drawn again rotated, scaled and brightened
// so that every blob's true position in the copy is known.

#include "kernel/detect/SiftContext.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

struct Blob
{
    double x, y, sigma, amplitude;
};

// How a copy is drawn: turned about the picture centre, scaled, then brightened.
struct PictureTransform
{
    double angle = 0.0; // counter-clockwise as seen on screen (rows counted upwards)
    double scale = 1.0;
    double gain = 1.0;
    double offset = 0.0;

    // Source point -> copy point for source of size (w, h) and copy of size (w2, h2).
    void Map(double x, double y, int w, int h, int w2, int h2, double& xo, double& yo) const
    {
        const double dx = x - (w - 1) / 2.0, dy = y - (h - 1) / 2.0;
        const double c = std::cos(angle), s = std::sin(angle);
        xo = (w2 - 1) / 2.0 + scale * (c * dx + s * dy);
        yo = (h2 - 1) / 2.0 + scale * (-s * dx + c * dy);
    }
};

inline std::vector<Blob> MakeBlobs(int width, int height, int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, width - 1.0), uy(0.0, height - 1.0);
    std::uniform_real_distribution<double> us(2.5, 9.0), ua(25.0, 70.0);
    std::bernoulli_distribution sign(0.5);
    std::vector<Blob> blobs;
    for (int i = 0; i < count; ++i)
        blobs.push_back({ux(rng), uy(rng), us(rng), sign(rng) ? ua(rng) : -ua(rng)});
    return blobs;
}

// A float picture carved from the context's image pool.
inline SiftImage* DrawBlobs(SiftContext& ctx, const std::vector<Blob>& blobs, int srcW, int srcH, int width,
                            int height, const PictureTransform& t = {})
{
    SiftImage* img = ctx.CreateFloatImage(height, width, SiftContext::ImagePool);
    std::vector<double> acc(static_cast<size_t>(width) * height, 128.0);
    for (const Blob& b : blobs) {
        double x, y;
        t.Map(b.x, b.y, srcW, srcH, width, height, x, y);
        const double s = b.sigma * t.scale;
        const int r = static_cast<int>(std::ceil(4.0 * s));
        const int x0 = std::max(0, static_cast<int>(x) - r), x1 = std::min(width - 1, static_cast<int>(x) + r);
        const int y0 = std::max(0, static_cast<int>(y) - r), y1 = std::min(height - 1, static_cast<int>(y) + r);
        for (int yy = y0; yy <= y1; ++yy)
            for (int xx = x0; xx <= x1; ++xx) {
                const double d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
                acc[static_cast<size_t>(yy) * width + xx] += b.amplitude * std::exp(-d2 / (2.0 * s * s));
            }
    }
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx) {
            const double v = t.gain * acc[static_cast<size_t>(yy) * width + xx] + t.offset;
            img->pixels[yy][xx] = static_cast<float>(std::clamp(v, 0.0, 255.0));
        }
    return img;
}

inline SiftImage* FlatPicture(SiftContext& ctx, int width, int height, float value)
{
    SiftImage* img = ctx.CreateFloatImage(height, width, SiftContext::ImagePool);
    for (int y = 0; y < height; ++y)
        std::fill(img->pixels[y], img->pixels[y] + width, value);
    return img;
}

inline int CountKeys(const SiftKey* head)
{
    int n = 0;
    for (; head; head = head->next)
        ++n;
    return n;
}

inline std::vector<const SiftKey*> KeyVector(const SiftKey* head)
{
    std::vector<const SiftKey*> v;
    for (; head; head = head->next)
        v.push_back(head);
    return v;
}

inline int DescriptorDistance(const SiftKey* a, const SiftKey* b)
{
    int s = 0;
    for (int i = 0; i < SiftContext::DescriptorSize; ++i) {
        const int d = int(a->descriptor[i]) - int(b->descriptor[i]);
        s += d * d;
    }
    return s;
}
