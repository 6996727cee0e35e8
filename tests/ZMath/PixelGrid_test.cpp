// The pixel conventions at the boundary with PanoTools: frame edges are outer pixel
// edges, and a script's centre shift converts to the camera's offset exactly.
#include "ZMath/PixelGrid.h"

#include <gtest/gtest.h>

namespace PixelGridTest
{

TEST(PixelGrid, FrameEdgesAreOuterPixelEdges)
{
    struct Case
    {
        int n;
        double lo, hi;
    };
    for (const Case c : {Case{720, 0.0, 1.0}, Case{7, 0.25, 0.75}, Case{1, 0.0, 1.0}})
    {
        SCOPED_TRACE(c.n);
        EXPECT_DOUBLE_EQ(PixelGrid::FrameToNorm(-0.5, c.n, c.lo, c.hi), c.lo);
        EXPECT_DOUBLE_EQ(PixelGrid::FrameToNorm(c.n - 0.5, c.n, c.lo, c.hi), c.hi);
        EXPECT_DOUBLE_EQ(PixelGrid::FrameToNorm((c.n - 1) / 2.0, c.n, c.lo, c.hi), (c.lo + c.hi) / 2);
        for (double x : {-0.5, 0.0, 0.3, c.n - 1.0})
            EXPECT_NEAR(PixelGrid::NormToFrame(PixelGrid::FrameToNorm(x, c.n, c.lo, c.hi), c.n, c.lo, c.hi), x, 1e-9);
    }
}

TEST(PixelGrid, PanoToolsCentreShiftToCameraOffset)
{
    struct Case
    {
        int size;
        double shift, offset; // PanoTools' d (or e) and the camera offset it gives
    };
    const Case cases[] = {
        {640, 0.0, -0.5}, // centre between the two middle pixels, the camera's on pixel 320
        {641, 0.0, 0.0},  // both on pixel 320
        {640, 0.5, 0.0},  {640, -12.25, -12.75}, {1, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.shift);
        EXPECT_DOUBLE_EQ(PixelGrid::OffsetFromPanoTools(c.shift, c.size), c.offset);
        EXPECT_DOUBLE_EQ(PixelGrid::OffsetToPanoTools(c.offset, c.size), c.shift);
        // Both describe the same centre pixel coordinate.
        EXPECT_DOUBLE_EQ(PixelGrid::CameraCentre(c.size) + c.offset, (c.size - 1) / 2.0 + c.shift);
    }
}

} // namespace PixelGridTest
