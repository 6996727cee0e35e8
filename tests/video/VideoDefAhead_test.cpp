// A video picture decoding ahead gives what the plain video picture gives: the same
// frames with the same pixels, through locks, unlocks and skipped frames, at the video's
// size and at another, and the same answer past the end.
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/VideoModule.h"
#include "video/VideoReader.h"
#include "video/workflow/VideoDefAhead.h"

#include <QtCore/QMutex>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <cstring>

namespace VideoDefAheadTest
{
class VideoDefAheadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        s_dir = new ScratchDir;
        VideoFixtures::Spec spec;
        spec.frames = 9;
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

struct Messages
{
    QMutex mutex;
    QStringList texts;
    void Watch(VideoReader* reader)
    {
        QObject::connect(reader, &ZMessageConnector::errorMessage, reader,
                         [this](const QString& t) {
                             QMutexLocker lock(&mutex);
                             texts << t;
                         },
                         Qt::DirectConnection);
    }
    QStringList Texts()
    {
        QMutexLocker lock(&mutex);
        return texts;
    }
};

TEST_F(VideoDefAheadTest, GivesThePlainPicturesFramesThroughLocksAndSkips)
{
    struct Case
    {
        const char* name;
        int width, height; // of the picture
        int seek;          // first frame
    };
    const Case cases[] = {
        {"the video's size", VideoFixtures::Width, VideoFixtures::Height, 0},
        {"another size, from frame 2", 100, 60, 2},
    };
    // L: lock and unlock (a rendered frame); S: a skipped frame. Runs past the end.
    const char* steps = "LSLLSSLLLL";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImageDef source;
        source.fullPath = "/rig/cam1.jpg";
        source.width = c.width;
        source.height = c.height;
        VideoDef plain;
        VideoDefAhead ahead;
        Messages plainErrors, aheadErrors;
        plainErrors.Watch(plain.Reader());
        aheadErrors.Watch(ahead.Reader());
        ASSERT_TRUE(plain.Open(source, s_dir->File("v.mp4")));
        ASSERT_TRUE(ahead.Open(source, s_dir->File("v.mp4")));
        ASSERT_EQ(plain.Reader()->SeekFrame(c.seek), 0);
        ASSERT_EQ(ahead.Reader()->SeekFrame(c.seek), 0);
        ahead.Start(2);
        for (const char* s = steps; *s; ++s)
        {
            SCOPED_TRACE(int(s - steps));
            if (*s == 'L')
            {
                ZImage* a = plain.LockImage(c.width, c.height, false);
                ZImage* b = ahead.LockImage(c.width, c.height, false);
                ASSERT_TRUE(a && b);
                EXPECT_TRUE(SamePixels(*a, *b));
                plain.UnlockImage(c.width, c.height, false);
                ahead.UnlockImage(c.width, c.height, false);
            }
            else
            {
                plain.UnlockImage(c.width, c.height, false);
                ahead.Skip();
            }
        }
        ahead.Stop();
        // Past the end both report the missing frame, once per lock.
        EXPECT_FALSE(plainErrors.Texts().isEmpty());
        EXPECT_EQ(aheadErrors.Texts(), plainErrors.Texts());
    }
}
} // namespace VideoDefAheadTest
