#pragma once
// What the tests of the cached-image filters share: a small pool with a private spill
// folder and four threads, reading and writing whole images as doubles, random pictures,
// and checks that no row stays pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "support/CachedPoolFixture.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZBandStore.h"

// Components of an image as doubles.
using Pixels = std::vector<double>;

class PyramidFixture : public CachedPoolFixture
{
protected:
    // Every component of the image, row after row.
    static Pixels Read(ZImageCached& img)
    {
        Pixels v;
        for (int y = 0; y < img.Height(); ++y) {
            const Pixels row = Row(img, y);
            v.insert(v.end(), row.begin(), row.end());
        }
        return v;
    }
    static void Write(ZImageCached& img, const Pixels& v)
    {
        const std::ptrdiff_t n = std::ptrdiff_t(img.Width()) * img.Components();
        for (int y = 0; y < img.Height(); ++y)
            SetRow(img, y, Pixels(v.begin() + y * n, v.begin() + (y + 1) * n));
    }
    static double Max(int bits) { return bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0; }
    // Random components; about a fifth of the RGBA pixels transparent.
    static Pixels Random(int w, int h, int comps, int bits, unsigned seed)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        Pixels v(size_t(w) * h * comps);
        for (size_t i = 0; i < v.size(); ++i) {
            double x = u(gen) * Max(bits);
            if (bits != 32)
                x = std::floor(x);
            if (comps == 4 && i % 4 == 3 && u(gen) < 0.2)
                x = 0;
            v[i] = x;
        }
        return v;
    }
    static std::vector<QByteArray> Bytes(ZImageCached& img)
    {
        std::vector<QByteArray> rows;
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, false);
            rows.emplace_back(reinterpret_cast<const char*>(row.Data()), img.BytesPerLine());
        }
        return rows;
    }
    static void ExpectNothingPinned()
    {
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        for (int i = 0; i < pool->BlockCount(); ++i)
            EXPECT_LE(pool->Block(i)->state.load(), 0) << "block " << i << " still held";
    }
    static void ExpectNear(const Pixels& got, const Pixels& want, double tolerance, const char* what)
    {
        ASSERT_EQ(got.size(), want.size()) << what;
        int bad = 0;
        for (size_t i = 0; i < got.size() && bad < 5; ++i) {
            const double tol = tolerance < 1.0 ? tolerance * std::max(1.0, std::fabs(want[i])) : tolerance;
            if (!(std::fabs(got[i] - want[i]) <= tol)) {
                ADD_FAILURE() << what << ": component " << i << " is " << got[i] << ", want " << want[i];
                ++bad;
            }
        }
    }
    // The store of mode applied to the pixel d (components as doubles) of a bits-deep
    // image, through the store functions themselves.
    static void StoreRef(int bits, int mode, double* d, const std::array<double, 4>& v)
    {
        const float f[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
        if (bits == 8) {
            uint8_t p[4] = {uint8_t(d[0]), uint8_t(d[1]), uint8_t(d[2]), uint8_t(d[3])};
            mode == StoreSet ? StorePixelSet8(p, f) : mode == StoreAdd ? StorePixelAdd8(p, f) : StorePixelSubtract8(p, f);
            std::copy(p, p + 4, d);
        } else if (bits == 16) {
            uint16_t p[4] = {uint16_t(d[0]), uint16_t(d[1]), uint16_t(d[2]), uint16_t(d[3])};
            mode == StoreSet ? StorePixelSet16(p, f)
                             : mode == StoreAdd ? StorePixelAdd16(p, f) : StorePixelSubtract16(p, f);
            std::copy(p, p + 4, d);
        } else {
            float p[4] = {float(d[0]), float(d[1]), float(d[2]), float(d[3])};
            mode == StoreSet ? StorePixelSetFloat(p, f)
                             : mode == StoreAdd ? StorePixelAddFloat(p, f) : StorePixelSubtractFloat(p, f);
            std::copy(p, p + 4, d);
        }
    }
};
