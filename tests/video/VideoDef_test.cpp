/*
 * Checks a video that takes the place of a rig picture. A VideoDef is opened from an ImageDef and
 * a video path, then hands out frames through the lock and unlock calls of ZIImageDef. The suite
 * makes one video of six frames, 0 to 5, once for its tests. A lock gives the reader's current
 * frame, an unlock moves on by one, and a seek on the reader decides what the next lock gives.
 */
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "ZImage/ZImage.h"
#include "video/read/VideoDef.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace
{
class VideoDefTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        s_dir = new ScratchDir;
        VideoFixtures::Spec spec;
        spec.frames = 6;
        ASSERT_TRUE(VideoFixtures::Make(spec, s_dir->File("v.mp4")));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        VideoModule::Shutdown();
    }
    // A pointer, so that the directory lives exactly from the suite's set-up to its tear-down.
    static ScratchDir* s_dir;
};
ScratchDir* VideoDefTest::s_dir = nullptr;

TEST_F(VideoDefTest, AVideoThatCannotBeOpenedLeavesTheDefinitionEmpty)
{
    ImageDef source;
    source.fullPath = "/rig/cam1.jpg";
    source.width = 4000;
    source.height = 3000;
    VideoDef def;
    QStringList errors;
    // Connected before Open(), or the message about the failed open would be missed.
    QObject::connect(def.Reader(), &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
    EXPECT_FALSE(def.Open(source, s_dir->File("none.mp4")));
    EXPECT_TRUE(def.GetFullPath().isEmpty());
    EXPECT_EQ(def.GetWidth(), 0);
    EXPECT_EQ(errors.size(), 1);
    // The path asked for is kept after a failure, although the picture's own path and size stay
    // empty.
    EXPECT_EQ(def.VideoPath(), s_dir->File("none.mp4"));
}

TEST_F(VideoDefTest, LockGivesTheCurrentFrameAndUnlockAdvances)
{
    ImageDef source;
    source.fullPath = "/rig/cam1.jpg";
    source.width = VideoFixtures::Width;
    source.height = VideoFixtures::Height;
    source.lensModel = 1;
    source.fisheyeRadius = 50.0;
    VideoDef def;
    QStringList errors;
    QObject::connect(def.Reader(), &ZMessageConnector::errorMessage, [&](const QString& t) { errors << t; });
    ASSERT_TRUE(def.Open(source, s_dir->File("v.mp4")));
    EXPECT_EQ(def.GetFullPath(), source.fullPath);
    EXPECT_EQ(def.GetWidth(), VideoFixtures::Width);
    EXPECT_EQ(def.fisheyeRadius, 50.0);

    ZIImageDef* picture = &def;
    const int w = VideoFixtures::Width;
    const int h = VideoFixtures::Height;
    ZImage* image = picture->LockImage(w, h, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(VideoFixtures::FrameIndex(*image), 0);
    // Locked twice without an unlock: still the same frame.
    EXPECT_EQ(VideoFixtures::FrameIndex(*picture->LockImage(w, h, false)), 0);
    // Two locks and one unlock move on by one frame, from 0 to 1: the unlock advances, not the
    // number of locks.
    picture->UnlockImage(w, h, false);
    image = picture->LockImage(w, h, false);
    EXPECT_EQ(image->Width(), w);
    EXPECT_EQ(VideoFixtures::FrameIndex(*image), 1);

    // At half size the frame comes reduced.
    image = picture->LockImage(w / 2, h / 2, false);
    EXPECT_EQ(image->Width(), w / 2);
    EXPECT_EQ(image->Height(), h / 2);
    EXPECT_EQ(VideoFixtures::FrameIndex(*image), 1);
    picture->UnlockImage(w / 2, h / 2, false);

    // The owner seeks the reader between frames.
    ASSERT_EQ(def.Reader()->SeekFrame(5), 0);
    // Frame 5 is the last of the six, so the next unlock steps past the end.
    EXPECT_EQ(VideoFixtures::FrameIndex(*picture->LockImage(w, h, false)), 5);
    EXPECT_TRUE(errors.isEmpty());
    // Stepping past the last frame is quiet (a render ends so); a lock after it
    // reports that there is no frame and still hands out an image of the asked size.
    picture->UnlockImage(w, h, false);
    EXPECT_TRUE(errors.isEmpty());
    // No earlier lock used a quarter of the size, so an image left over from one of them would not
    // pass the checks below.
    image = picture->LockImage(w / 4, h / 4, false);
    EXPECT_EQ(errors.size(), 1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), w / 4);
    EXPECT_EQ(image->Height(), h / 4);
}

TEST_F(VideoDefTest, DeletedThroughThePictureInterface)
{
    // Never opened, so this also covers destroying a definition that has no video.
    ZIImageDef* picture = new VideoDef;
    delete picture; // no leak under the sanitizer
}
}
