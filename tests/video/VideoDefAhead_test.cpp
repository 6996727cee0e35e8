// A video picture decoding ahead gives what the plain video picture positioned by the
// frame schedule gives: the same frames with the same pixels and the same statuses,
// through repeated frames, short steps, jumps back and far ahead, and past the end; at
// the video's size and at others, also when the size locked changes.
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/VideoDefAhead.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace VideoDefAheadTest
{
constexpr int Frames = 50;

class VideoDefAheadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        s_dir = new ScratchDir;
        VideoFixtures::Spec spec;
        spec.frames = Frames;
        ASSERT_TRUE(VideoFixtures::Make(spec, s_dir->File("v.mp4")));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        VideoModule::Shutdown();
    }
    static ScratchDir* s_dir;
};
ScratchDir* VideoDefAheadTest::s_dir = nullptr;

bool SamePixels(const ZImage& a, const ZImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Type() != b.Type() || a.BitsPerComponent() != b.BitsPerComponent())
        return false;
    const size_t row = size_t(a.Width()) * size_t(a.BytesPerPixel());
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Line(y), b.Line(y), row) != 0)
            return false;
    return true;
}

TEST_F(VideoDefAheadTest, GivesTheFramesOfThePlainPicturePositionedByTheSchedule)
{
    struct Case
    {
        const char* name;
        int width, height; // of the picture
        int depth;
        int lockWidth, lockHeight;   // the size the frames are locked at
        int laterWidth, laterHeight; // from the ninth frame asked on
    };
    constexpr int W = VideoFixtures::Width, H = VideoFixtures::Height;
    const Case cases[] = {
        {"the video's size", W, H, 2, W, H, W, H},
        {"another size, one frame ahead", 100, 60, 1, 100, 60, 100, 60},
        // As a panorama rendered below its size reads its pictures.
        {"locked below the video's size", W, H, 2, W * 3 / 4, H * 3 / 4, W * 3 / 4, H * 3 / 4},
        {"locked at the video's size, then below", W, H, 3, W, H, W / 2, H / 2},
        {"another size, locked at a third, then a fourth", 100, 60, 2, 80, 50, 90, 70},
    };
    // Frames asked one after another: repeats, steps of one and three, a jump back, a
    // jump further than decoding forward serves, the last frame, then past the end.
    const int asked[] = {0, 0, 1, 2, 5, 5, 6, 3, 4, 40, 41, 44, Frames - 1, Frames, Frames + 3, 10, 11};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int lockWidth = c.lockWidth, lockHeight = c.lockHeight;
        ImageDef source;
        source.fullPath = "/rig/cam1.jpg";
        source.width = c.width;
        source.height = c.height;
        VideoDef plain;
        VideoDefAhead ahead;
        ASSERT_TRUE(plain.Open(source, s_dir->File("v.mp4")));
        ASSERT_TRUE(ahead.Open(source, s_dir->File("v.mp4")));
        plain.SetAdvanceOnUnlock(false);
        ahead.Start(c.depth);
        for (size_t k = 0; k < std::size(asked); ++k)
        {
            const int frame = asked[k];
            SCOPED_TRACE(frame);
            if (k == 8)
                lockWidth = c.laterWidth, lockHeight = c.laterHeight;
            const int expected = VideoFrameSchedule::MoveTo(*plain.Reader(), frame);
            ASSERT_EQ(ahead.MoveTo(frame), expected);
            if (expected != 0)
                continue;
            for (int again = 0; again < 2; ++again)
            {
                ZImage* a = plain.LockImage(lockWidth, lockHeight, false);
                ZImage* b = ahead.LockImage(lockWidth, lockHeight, false);
                ASSERT_TRUE(a && b);
                EXPECT_EQ(b->Width(), lockWidth);
                EXPECT_TRUE(SamePixels(*a, *b));
                plain.UnlockImage(lockWidth, lockHeight, false);
                ahead.UnlockImage(lockWidth, lockHeight, false);
            }
        }
    }
}
} // namespace VideoDefAheadTest
