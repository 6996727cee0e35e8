// A render prepared with "Add to batch" and run later with the window's batch button:
// nothing is written when the job is added, the job keeps the project as it was then,
// and running the batch writes the panoramic video.
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ZImage.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "video/VideoModule.h"
#include "video/VideoReader.h"
#include "video/workflow/VideoProject.h"

#include "job/RigJob.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QPushButton>

#include <iostream>

namespace MainWindowBatchTestDetail
{
using namespace RigJob;
constexpr double Seconds = 2.4;
constexpr int RenderMs = 1000;
// The truth at a quarter of the size: a panorama with a camera out of place stays far below.
constexpr double MinTruthPsnr = 20.0;

const Camera Cameras[] = {
    {"cam_a.mp4", 0, 1.0},
    {"cam_b.mp4", 0, 1.0},
    {"cam_c.mp4", 0, 1.0},
    {"cam_d.mp4", 0, 1.0},
};

// The rig's own panorama of its videos: its pictures are their first frames, named as
// stitching names them, beside the videos, with the rig's true cameras.
QString SavePano(const ScratchDir& dir, const SyntheticRig::Rig& rig, const QStringList& videos)
{
    QStringList frames;
    for (int i = 0; i < videos.size(); ++i)
    {
        const QFileInfo video(videos.at(i));
        const QString frame = video.absolutePath() + QStringLiteral("/000000-") + video.fileName() +
                              QStringLiteral(".tif");
        ZImage picture;
        rig.Picture(i, picture);
        picture.Save(frame, QStringLiteral("tif"), -1, QString());
        EXPECT_TRUE(QFileInfo::exists(frame));
        frames << frame;
    }
    auto doc = rig.Document(512, 256, frames);
    // Every picture shown, in one blended layer, as a stitched panorama has them.
    doc->pano.BlendedLayers.resize(1);
    for (int i = 0; i < videos.size(); ++i)
        doc->pano.BlendedLayers[0].entries.push_back(ImageLayerRecord(i, 1, 1, 1));
    const QString path = dir.File(QStringLiteral("videos/rig.pano"));
    QString error;
    EXPECT_TRUE(doc->pano.SaveProject(path, &error)) << error.toStdString();
    return path;
}
} // namespace MainWindowBatchTestDetail

TEST(MainWindowBatchTest, AddedJobWritesNothingUntilTheBatchRunsThenWritesItsVideo)
{
    using namespace MainWindowBatchTestDetail;
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    ZuiKit::Init();
    ZuiKit::SetUseSystemFileBrowser(false);
    VideoModule::Init();
    // The render's memory, which the program's start sets up.
    ZPoolMemManager::instance()->Init(256, 1, 4);
    VideoOutputRules rules;
    VideoOutputRules::SetGlobal(&rules);
    ApplicationStore()->settings().clear();
    ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());

    ScratchDir dir;
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 320, 240, 110.0));
    const std::vector<double> world = WorldSound(Seconds, 5);
    QStringList files;
    for (int i = 0; i < 4; ++i)
    {
        QString log;
        const QString file = Film(dir, rig, i, Cameras[i], Seconds, world, log);
        ASSERT_FALSE(file.isEmpty()) << log.toStdString();
        files << file;
    }
    const QString pano = SavePano(dir, rig, files);

    {
        MainWindow w;
        const MainWindow::Form& f = w.form();
        w.onDragVideo(files);
        ASSERT_EQ(w.videos, files);
        w.onDragPano({pano});
        ASSERT_EQ(w.project->GetPanos(), QStringList{pano});
        GraphicsItemPano* item = nullptr;
        for (QGraphicsItem* i : w.panoScene->items())
            if (auto* p = dynamic_cast<GraphicsItemPano*>(i))
                item = p;
        ASSERT_NE(item, nullptr);
        item->setSelected(true);
        ASSERT_TRUE(f.pushButtonProcessPanorama->isEnabled());
        EXPECT_FALSE(f.pushButtonRunBatch->isEnabled());

        // The first second, marked on the time line with its In and Out buttons.
        ASSERT_TRUE(WaitFor([&] { return f.widgetTimeLine->totalTime() > RenderMs; }, 20000))
            << f.widgetTimeLine->totalTime();
        ASSERT_TRUE(MarkRange(w, RenderMs));
        ASSERT_EQ(w.project->GetStartTime(), 0);
        ASSERT_EQ(w.project->GetEndTime(), RenderMs);

        // "Add to batch" in the render dialog prepares the job and renders nothing yet.
        const QString output = w.project->GetPanoOutput(pano);
        QString preset;
        auto added = AnswerRender(QStringLiteral("Add to batch"), &preset);
        auto errors = AnswerErrors();
        f.pushButtonProcessPanorama->click();
        ASSERT_EQ(added->count, 1);
        ASSERT_EQ(added->title, QStringLiteral("Render"));
        ASSERT_EQ(preset, QString::fromLatin1(PresetName));
        ASSERT_TRUE(WaitForTask(w, 120000));
        EXPECT_EQ(errors->count, 0) << errors->text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output)) << "rendered when only added to the batch";
        ASSERT_TRUE(f.pushButtonRunBatch->isEnabled());
        EXPECT_EQ(f.pushButtonRunBatch->text(), QStringLiteral("Render 1 batch job"));
        EXPECT_TRUE(f.pushButtonProcessPanorama->isEnabled());

        // The job keeps the range it was added with.
        ASSERT_TRUE(MarkRange(w, 2 * RenderMs));
        ASSERT_EQ(w.project->GetEndTime(), 2 * RenderMs);

        f.pushButtonRunBatch->click();
        EXPECT_FALSE(f.pushButtonRunBatch->isEnabled());
        EXPECT_EQ(f.pushButtonRunBatch->text(), QStringLiteral("No batch job"));
        ASSERT_TRUE(WaitForTask(w, 600000));
        EXPECT_EQ(errors->count, 0) << errors->text.toStdString();
        errors->done = true;
        ASSERT_TRUE(QFileInfo::exists(output));

        VideoReader made;
        ASSERT_TRUE(made.Open(output, 0)) << output.toStdString();
        EXPECT_EQ(made.FrameCount(0), RenderMs * Fps / 1000);
        EXPECT_NEAR(made.Framerate(0), double(Fps), 0.01);
        EXPECT_TRUE(made.HasAudioStream(0));
        ZImage truthPano;
        for (int frame : {0, RenderMs * Fps / 1000 - 1})
        {
            std::unique_ptr<ZImage> a = made.ReadFrame(frame);
            ASSERT_TRUE(a && !a->IsEmpty()) << frame;
            EXPECT_GT(Mean(*a), 20.0) << frame; // the panorama, not a black frame
            double worst = 0.0;
            const double truth = TruthPsnr(*a, rig, truthPano, worst);
            EXPECT_GE(truth, MinTruthPsnr) << frame;
            std::cout << "frame " << frame << " (" << a->Width() << " x " << a->Height() << "): " << truth
                      << " dB against the truth at a quarter of the size (" << worst << " dB at the worst turn)"
                      << std::endl;
        }
    }
    VideoOutputRules::SetGlobal(nullptr);
    VideoModule::Shutdown();
    ZuiKit::Shutdown();
    EngineGlobals::Release();
}
