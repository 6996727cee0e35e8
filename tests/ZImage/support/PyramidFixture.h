#pragma once
// What the tests of the cached-image filters share: a small pool with a private spill
// folder and four threads, reading and writing whole images as doubles, random pictures,
// and checks that no row stays pinned.
#include <gtest/gtest.h>

#include <algorithm>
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

// Components of an image as doubles.
using Pixels = std::vector<double>;

class PyramidFixture : public CachedPoolFixture
{
protected:

    // Every component of the image, row after row.
    static Pixels Read(ZImageCached& img)
    {
        const int n = img.Width() * img.Components();
        Pixels v;
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, false);
            for (int i = 0; i < n; ++i)
                v.push_back(Get(img, row.Data(), i));
        }
        return v;
    }
    static double Get(const ZImageCached& img, const uint8_t* row, int i)
    {
        if (img.BitsPerComponent() == 8)
            return row[i];
        if (img.BitsPerComponent() == 16)
            return reinterpret_cast<const uint16_t*>(row)[i];
        return reinterpret_cast<const float*>(row)[i];
    }
    static void Write(ZImageCached& img, const Pixels& v)
    {
        const int n = img.Width() * img.Components();
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, true);
            for (int i = 0; i < n; ++i) {
                const double x = v[size_t(y) * n + i];
                if (img.BitsPerComponent() == 8)
                    row.Data()[i] = uint8_t(x);
                else if (img.BitsPerComponent() == 16)
                    row.As<uint16_t>()[i] = uint16_t(x);
                else
                    row.As<float>()[i] = float(x);
            }
        }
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

};
