/*
 * Draws synthetic fisheye discs of known radius and centre, runs the circle search on them and
 * compares the result with what was drawn. The remaining tests cover pictures where no circle can
 * be found, unsupported formats and the fitting step on its own. A confidence of exactly 0.2 goes
 * with the fallback, a centred circle through the corners, while a real fit lies above it and
 * below 1.
 */
#include <gtest/gtest.h>

#include "ZImage/ImageCircle.h"
#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"

#include <cmath>

namespace
{
// A circular fisheye picture: a bright, mildly textured disc on a black frame.
ZImage FisheyeDisc(int width, int height, double radius, double offsetX, double offsetY)
{
    ZImage image(width, height, ZImage::Grey, 8, true);
    const double cx = width / 2 + offsetX;
    const double cy = height / 2 + offsetY;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.Line(y);
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // The disc takes the values 150, 170 and 190, so its inner texture has steps of at
            // most 40 against at least 150 at the rim.
            if (d <= radius)
                row[x] = uint8_t(150 + ((x / 7 + y / 5) % 3) * 20);
        }
    }
    return image;
}

struct Circle
{
    double radius = 0, offsetX = 0, offsetY = 0, confidence = 0;
};

Circle Find(const ZImage& image)
{
    Circle c;
    c.confidence = image.FindImageCircle(c.radius, c.offsetX, c.offsetY);
    return c;
}
}

TEST(FindImageCircle, DiscsCentredAndOffset)
{
    // 800 x 600: R = 500, offset limit 0.04 R = 20 pixels; disc radius 270.
    const double r = 270.0;
    struct Case { double dx, dy; };
    // The largest shift is 0.06 * 270 = 16.2 pixels, still within the limit of 20.
    const Case cases[] = {{0.0, 0.0}, {0.02 * r, 0.0}, {0.0, -0.02 * r}, {0.06 * r, 0.0}, {-0.04 * r, 0.04 * r}};
    for (const Case& c : cases) {
        const Circle found = Find(FisheyeDisc(800, 600, r, c.dx, c.dy));
        SCOPED_TRACE(testing::Message() << "offset " << c.dx << "," << c.dy);
        EXPECT_GT(found.confidence, 0.2);
        EXPECT_LT(found.confidence, 1.0);
        // Reported a little inside the disc: 0.98 or 0.99 of the fit, minus 5.
        EXPECT_GT(found.radius, 0.975 * r - 6.0);
        EXPECT_LT(found.radius, 0.995 * (r + 1.5) - 5.0);
        EXPECT_NEAR(found.offsetX, c.dx, 1.5);
        EXPECT_NEAR(found.offsetY, c.dy, 1.5);
    }
}

TEST(FindImageCircle, OffsetBeyondTheLimitIsNotFittedOffCentre)
{
    // 10 % of the radius is 27 pixels, beyond the 20-pixel limit: candidates that
    // far off are replaced by centred circles, so the reported centre stays inside.
    const Circle found = Find(FisheyeDisc(800, 600, 270.0, 27.0, 0.0));
    EXPECT_LT(std::hypot(found.offsetX, found.offsetY), 20.0);
    EXPECT_GE(found.confidence, 0.2);
    EXPECT_LT(found.confidence, 1.0);
}

TEST(FindImageCircle, PictureWithoutCircle)
{
    ZImage image(640, 480, ZImage::Grey, 8, true);
    // Values run from 90 to 189 right up to the edges, so there is no dark frame.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            image.Line(y)[x] = uint8_t(90 + (x * 3 + y * 5) % 100);
    const Circle found = Find(image);
    EXPECT_EQ(found.confidence, 0.2);
    EXPECT_EQ(found.radius, 400.0); // half the diagonal
    EXPECT_EQ(found.offsetX, 0.0);
    EXPECT_EQ(found.offsetY, 0.0);
}

TEST(FindImageCircle, RepeatableAndFormatChecks)
{
    const ZImage disc = FisheyeDisc(640, 480, 200.0, 3.0, -2.0);
    const Circle a = Find(disc);
    const Circle b = Find(disc);
    // Exact equality requires the random sampling to draw the same candidates on every call.
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.offsetX, b.offsetX);
    EXPECT_EQ(a.offsetY, b.offsetY);
    EXPECT_EQ(a.confidence, b.confidence);

    double r = 0, x = 0, y = 0;
    ZImage rgb(64, 64, ZImage::RGB, 8, true);
    EXPECT_THROW(rgb.FindImageCircle(r, x, y), ZException);
    ZImage deep(64, 64, ZImage::Grey, 16, true);
    EXPECT_THROW(deep.FindImageCircle(r, x, y), ZException);
    ZImage tiny(4, 4, ZImage::Grey, 8, true);
    // A picture too small to search gives the fallback confidence, whereas a wrong format throws.
    EXPECT_EQ(tiny.FindImageCircle(r, x, y), 0.2);
}

TEST(FitCircleRansac, TooFewUsablePointsEndsWithoutAFit)
{
    // Two non-border points among border ones: no candidate can be drawn.
    CircleFitState fit;
    fit.halfWidth = 320;
    fit.halfHeight = 240;
    fit.offsetLimit = 100.0;
    // Only the points at 0 and 1 degrees are usable, and a circle needs three.
    for (int a = 0; a < 360; ++a)
        fit.points.push_back({std::cos(a * M_PI / 180.0), std::sin(a * M_PI / 180.0), 200.0, a >= 2});
    // Starting from a non-zero score shows that the fit resets it.
    fit.bestScore = 5.0;
    FitCircleRansac(fit);
    EXPECT_EQ(fit.bestScore, 0.0);
    const CircleCandidate c = CircleFromThreeEdgePoints(fit);
    EXPECT_EQ(c.radius, 0.0);
}
