// Renders of a small rig through the real frame renderer under the output rules a user
// picks: a panorama that every preset holds renders whichever preset the rules choose,
// and a memory pool too small for the seam cutting ends the render with its reason and
// no file, not as a finished one.
#include "support/SyntheticRig.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "kernel/document/BlendedLayerDef.h"
#include "kernel/document/PanoDef.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoFrameRenderer.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>

namespace
{
constexpr int PoolMB = 16; // blocks of 1 MB: far more than two small pictures need

class PanoVideoSmallRenderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        ZPoolMemManager::instance()->Init(PoolMB, 1, 1);
    }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }

    void SetUp() override
    {
        if (!VideoFrameRenderer::Create())
            GTEST_SKIP() << "no frame renderer in this build";
        ASSERT_TRUE(MakeRig(200, 100));
    }

    // Two 64 x 48 cameras of a ring, filmed for 10 frames, and a reference panorama of
    // width x height over their frames, as the render task takes them.
    bool MakeRig(int width, int height)
    {
        const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(2, SyntheticRig::Lens::Rectilinear, 64, 48, 120.0));
        QStringList videos, frames;
        for (int i = 0; i < rig.Count(); ++i)
        {
            const QString video = dir.File(QStringLiteral("cam%1.mp4").arg(i));
            VideoFixtures::Spec spec;
            spec.frames = 10;
            spec.width = 64;
            spec.height = 48;
            QString log;
            if (!VideoFixtures::Make(spec, video, &log))
            {
                ADD_FAILURE() << log.toStdString();
                return false;
            }
            const QString frame = dir.File(QStringLiteral("000000-cam%1.mp4.tif").arg(i));
            ZImage picture;
            rig.Picture(i, picture);
            picture.Save(frame, QStringLiteral("tif"), -1, QString());
            videos << video;
            frames << frame;
        }
        auto doc = rig.Document(width, height, frames);
        doc->pano.BlendedLayers.resize(1);
        for (int i = 0; i < rig.Count(); ++i)
            doc->pano.BlendedLayers[0].entries.push_back(ImageLayerRecord(i, 1, 1, 1));
        const QString reference = dir.File(QStringLiteral("ref.pano"));
        QString error;
        if (!doc->pano.SaveProject(reference, &error))
        {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        project.SetVideos(videos);
        project.AddPano(reference);
        project.SetCurrentPano(reference);
        project.SetPanoOutput(reference, Output());
        project.SetStartTime(0);
        project.SetEndTime(200); // 5 frames
        return true;
    }

    QString Output() const { return dir.File(QStringLiteral("out.mp4")); }

    // Runs the render task: its error messages, and its end as "complete:" or "stopped:"
    // with what holds its frames.
    QStringList Render(QString& ended)
    {
        PanoVideo worker(&project);
        QStringList errors;
        QMutex mutex;
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [&](const QString& e) {
                             QMutexLocker lock(&mutex);
                             errors.append(e);
                         },
                         Qt::DirectConnection);
        QObject::connect(&worker, &PanoVideo::renderEnded, &worker,
                         [&](const QStringList& written, bool complete) {
                             QMutexLocker lock(&mutex);
                             ended = QStringLiteral("%1:%2").arg(complete ? "complete" : "stopped",
                                                                 written.join(QLatin1Char('|')));
                         },
                         Qt::DirectConnection);
        worker.SetTaskRender();
        worker.start();
        EXPECT_TRUE(worker.wait(120000));
        QCoreApplication::processEvents();
        return errors;
    }

    ScratchDir dir;
    VideoProject project;
};
} // namespace

// "Best of H.264" picks the interlaced High preset, whose heights are multiples of 4,
// where the 4K preset keeps the panorama's own size: both render every frame, shown at
// the panorama's shape.
TEST_F(PanoVideoSmallRenderTest, APanoramaEveryPresetHoldsRendersUnderEachRule)
{
    struct Case
    {
        const char* name;
        QList<int> presets;
    };
    const Case cases[] = {
        {"best of H.264", {0, 1, 2, 3}},
        {"H.264 4K", {3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(Output());
        project.rules.presets = c.presets;
        QString ended;
        const QStringList errors = Render(ended);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(ended, "complete:" + Output());
        VideoReader reader;
        ASSERT_TRUE(reader.Open(Output(), 0));
        EXPECT_EQ(reader.FrameCount(0), 5);
        EXPECT_GT(reader.FrameHeight(), 0);
        EXPECT_NEAR(double(reader.FrameWidth()) / double(reader.FrameHeight()), 2.0, 0.05);
    }
}

// The seam cutting needs three pool blocks for each picture a picture overlaps: with
// fewer, whatever preset the rules choose, the render says why and keeps nothing.
TEST_F(PanoVideoSmallRenderTest, APoolTooSmallForTheSeamsEndsTheRenderWithItsReason)
{
    const auto restore = qScopeGuard([] { ZPoolMemManager::instance()->Init(PoolMB, 1, 1); });
    ZPoolMemManager::instance()->Init(2, 1, 1);
    for (const QList<int>& presets : {QList<int>{0, 1, 2, 3}, QList<int>{3}})
    {
        SCOPED_TRACE(presets.size());
        project.rules.presets = presets;
        QString ended;
        const QStringList errors = Render(ended);
        ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
        EXPECT_TRUE(errors[0].contains("Not enough memory for using antighost")) << errors[0].toStdString();
        EXPECT_EQ(ended, "stopped:");
        EXPECT_EQ(QDir(dir.Path()).entryList({QStringLiteral("*.mp4"), QStringLiteral(".qv-*")},
                                             QDir::Files | QDir::Hidden),
                  (QStringList{"cam0.mp4", "cam1.mp4"}));
    }
}
