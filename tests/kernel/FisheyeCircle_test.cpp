// The image circle of a fisheye picture to a fraction of a pixel: the whole-pixel
// search's circle sharpened on the same grey picture.
#include "kernel/detect/FisheyeCircle.h"

#include "ZImage/ZImage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace FisheyeCircleTest
{
// A fisheye picture: a textured disc of radius r round (cx, cy) (pixel centres
// inside it are picture), darker towards its rim by `vignetting`, on a black frame.
ZImage Disc(int width, int height, double cx, double cy, double r, double vignetting = 0.0)
{
    ZImage image(width, height, ZImage::Grey, 8, true);
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = image.Line(y);
        for (int x = 0; x < width; ++x)
        {
            const double d = std::hypot(x - cx, y - cy);
            if (d >= r)
                continue;
            const double texture = 140.0 + 40.0 * std::sin(x * 0.37) * std::cos(y * 0.23) + 25.0 * ((x / 9 + y / 13) % 2);
            row[x] = uint8_t(std::lround(texture * (1.0 - vignetting * (d / r) * (d / r))));
        }
    }
    return image;
}

struct Case
{
    const char* name;
    int width, height;
    double dx, dy; // centre from (width / 2, height / 2)
    double r;
    double vignetting;
};

TEST(FisheyeCircle, SharpensTheSearchToAFractionOfAPixel)
{
    const Case cases[] = {
        {"centred", 480, 480, -0.25, -0.25, 230.0, 0.0},
        {"off centre by pixels and fractions", 640, 480, 5.6, -3.3, 210.0, 0.0},
        {"dark rim", 480, 480, 0.4, 0.15, 220.0, 0.4},
        {"inscribed in the frame", 480, 480, -0.25, -0.25, 240.0, 0.05},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ZImage picture = Disc(c.width, c.height, c.width / 2 + c.dx, c.height / 2 + c.dy, c.r, c.vignetting);
        double radius = 0, ox = 0, oy = 0;
        ASSERT_GT(picture.FindImageCircle(radius, ox, oy), 0.2);
        ASSERT_TRUE(RefineImageCircle(picture, radius, ox, oy));
        EXPECT_NEAR(ox, c.dx, 0.1);
        EXPECT_NEAR(oy, c.dy, 0.1);
        // The rim found, with the search's margin inside it.
        EXPECT_NEAR(radius, 0.99 * c.r - 5.0, 0.2);
    }
}

TEST(FisheyeCircle, AStartSomePixelsOffStillFindsTheRim)
{
    const ZImage picture = Disc(480, 480, 241.3, 238.8, 225.0, 0.1);
    struct Start
    {
        double radius, ox, oy;
    };
    // Centres a pixel or two off, either margin of the search.
    const Start starts[] = {{0.98 * 225.0 - 5.0, 2.0, -1.0}, {0.99 * 226.5 - 5.0, -0.5, -2.5}};
    for (const Start& s : starts)
    {
        double radius = s.radius, ox = s.ox, oy = s.oy;
        ASSERT_TRUE(RefineImageCircle(picture, radius, ox, oy));
        EXPECT_NEAR(ox, 1.3, 0.1);
        EXPECT_NEAR(oy, -1.2, 0.1);
        EXPECT_NEAR(radius, 0.99 * 225.0 - 5.0, 0.2);
    }
}

TEST(FisheyeCircle, NoRimLeavesTheCircleAsItWas)
{
    struct Picture
    {
        const char* name;
        ZImage image;
    };
    // A picture without a dark frame, and an empty one.
    Picture pictures[] = {{"no frame", Disc(320, 320, 160, 160, 1000.0)},
                          {"black", ZImage(320, 240, ZImage::Grey, 8, true)}};
    for (const Picture& p : pictures)
    {
        SCOPED_TRACE(p.name);
        double radius = 140.0, ox = 1.0, oy = -2.0;
        EXPECT_FALSE(RefineImageCircle(p.image, radius, ox, oy));
        EXPECT_EQ(radius, 140.0);
        EXPECT_EQ(ox, 1.0);
        EXPECT_EQ(oy, -2.0);
    }
    // Not an 8-bit grey picture.
    ZImage colour(64, 64, ZImage::RGB, 8, true);
    double radius = 20.0, ox = 0.0, oy = 0.0;
    EXPECT_FALSE(RefineImageCircle(colour, radius, ox, oy));
    EXPECT_FALSE(RefineImageCircle(ZImage(), radius, ox, oy));
}
} // namespace FisheyeCircleTest
