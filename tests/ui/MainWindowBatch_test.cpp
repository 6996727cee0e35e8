// A render prepared with "Add to batch" and run later with the window's batch button:
// nothing is written when the job is added, the job keeps the project as it was then,
// and running the batch writes the panoramic video. Renders stopped on their way (Abort,
// Close project, Abort during a batch) are reported as stopped with where their frames
// are; closing the window or the project, or opening another, stops a batch whole and at
// once; picture sequences are named, at the panorama's size, one render to a folder.
// Stitching again at the same frame keeps the earlier reference panorama.
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ZImage.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "ui/browser/ZuiWidgetFileBrowser.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoProject.h"

#include "job/RigJob.h"
#include "support/UiTestSupport.h"
#include "support/WindowModules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtGui/QImageReader>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>

#include <QtCore/QTimer>
#include <QtWidgets/QMenu>

#include <functional>
#include <iostream>
#include <memory>

namespace MainWindowBatchTestDetail
{
using namespace RigJob;
constexpr double Seconds = 2.4;
constexpr int RenderMs = 1000;
// Renders stopped on their way: long enough that Abort comes well before the end.
constexpr double LongSeconds = 6.0;
constexpr int LongMs = 5000;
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

// Selects the panorama item of the file in the window's strip; false when there is none.
bool Select(MainWindow& w, const QString& pano)
{
    for (QGraphicsItem* i : w.panoScene->items())
        if (auto* p = dynamic_cast<GraphicsItemPano*>(i); p && p->path() == pano)
        {
            w.panoScene->clearSelection();
            p->setSelected(true);
            return true;
        }
    return false;
}

// Calls `act` once the render `job` (counted from 1, a batch's jobs in turn) of the task
// under way has reported `steps` steps, as a user who sees the progress bar move does.
void WhenRenderReaches(MainWindow& w, int job, int steps, const std::function<void()>& act)
{
    // The worker's reports come to the window queued, in the order it made them: a job's
    // start is counted before its first step shows, and after the steps of the job before.
    auto started = std::make_shared<int>(0);
    QObject::connect(w.panoVideo, &PanoVideo::startProgress, &w, [started] { ++*started; }, Qt::QueuedConnection);
    QProgressBar* bar = w.form().progressBar;
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(bar, &QProgressBar::valueChanged, bar, [job, steps, act, started, once](int value) {
        if (*started < job || value < steps)
            return;
        QObject::disconnect(*once);
        act();
    });
}

// Clicks Abort once the render `job` of the task under way has reported `steps` steps.
void AbortAfter(MainWindow& w, int steps, int job = 1)
{
    WhenRenderReaches(w, job, steps, [&w] { w.form().pushButtonAbort->click(); });
}

int FrameCount(const QString& file)
{
    VideoReader reader;
    return reader.Open(file, 0) ? int(reader.FrameCount(0)) : -1;
}
} // namespace MainWindowBatchTestDetail

class MainWindowBatchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        StartWindowModules(&rules);
        // The render's memory, which the program's start sets up.
        ZPoolMemManager::instance()->Init(256, 1, 4);
    }
    static void TearDownTestSuite()
    {
        VideoOutputRules::SetGlobal(nullptr);
        VideoModule::Shutdown();
        ZuiKit::Shutdown();
        EngineGlobals::Release();
    }
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            GTEST_SKIP() << "ffmpeg is needed";
        rules = VideoOutputRules();
        ApplicationStore()->settings().clear();
        ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    }
    void TearDown() override
    {
        DropPendingModalAnswers();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // The rig filmed for `seconds` and its own panorama beside the videos.
    void Film(double seconds)
    {
        using namespace MainWindowBatchTestDetail;
        const std::vector<double> world = WorldSound(seconds, 5);
        for (int i = 0; i < 4; ++i)
        {
            QString log;
            const QString file = RigJob::Film(dir, rig, i, Cameras[i], seconds, world, log);
            ASSERT_FALSE(file.isEmpty()) << log.toStdString();
            files << file;
        }
        pano = SavePano(dir, rig, files);
    }

    // The window with the videos and the panorama imported and selected, the time line
    // marked from 0 to `toMs`.
    void Open(MainWindow& w, int toMs)
    {
        using namespace MainWindowBatchTestDetail;
        const MainWindow::Form& f = w.form();
        w.onDragVideo(files);
        ASSERT_EQ(w.videos, files);
        w.onDragPano({pano});
        ASSERT_EQ(w.project->GetPanos(), QStringList{pano});
        ASSERT_TRUE(Select(w, pano));
        ASSERT_TRUE(f.pushButtonProcessPanorama->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return f.widgetTimeLine->totalTime() > toMs; }, 20000))
            << f.widgetTimeLine->totalTime();
        ASSERT_TRUE(MarkRange(w, toMs));
    }

    // Adds a render of each panorama to the batch, with the time line marked from 0 to
    // its time (ms).
    void AddJobs(MainWindow& w, const QList<QPair<QString, int>>& jobs)
    {
        using namespace MainWindowBatchTestDetail;
        for (const auto& [job, toMs] : jobs)
        {
            ASSERT_TRUE(Select(w, job));
            ASSERT_TRUE(MarkRange(w, toMs));
            auto added = RigJob::AnswerRender(QStringLiteral("Add to batch"));
            w.form().pushButtonProcessPanorama->click();
            ASSERT_EQ(added->count, 1);
            ASSERT_TRUE(WaitForTask(w, 120000));
        }
        ASSERT_EQ(w.batchJobs.size(), jobs.size());
    }

    static inline VideoOutputRules rules;
    ScratchDir dir;
    const SyntheticRig::Rig rig{SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 320, 240, 110.0)};
    QStringList files;
    QString pano;
};

TEST_F(MainWindowBatchTest, AddedJobWritesNothingUntilTheBatchRunsThenWritesItsVideo)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(Seconds));
    {
        MainWindow w;
        const MainWindow::Form& f = w.form();
        EXPECT_FALSE(f.pushButtonRunBatch->isEnabled());
        // The first second, marked on the time line with its In and Out buttons.
        ASSERT_NO_FATAL_FAILURE(Open(w, RenderMs));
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
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
                  QStringLiteral("Render finished: %1").arg(output).toStdString());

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
}

// Whatever stops a render, the window says it stopped and where the frames written so far
// are: the output, or the "-partial" file kept beside an earlier output, which stays.
TEST_F(MainWindowBatchTest, StoppedRenderIsReportedWithWhereItsFramesAre)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(LongSeconds));
    const struct
    {
        const char* name;
        bool earlier;      // an output of an earlier render is there
        bool closeProject; // stopped by Close project (Yes to "Abort it?") instead of Abort
    } cases[] = {
        {"Abort", false, false},
        {"Abort with an earlier output", true, false},
        {"Close project", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainWindow w;
        ASSERT_NO_FATAL_FAILURE(Open(w, LongMs));
        const QString output = w.project->GetPanoOutput(pano);
        const QString partial = QFileInfo(output).absolutePath() + QStringLiteral("/rig.pano-partial.mp4");
        QFile::remove(output);
        QFile::remove(partial);
        if (c.earlier)
        {
            QFile file(output);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("earlier");
        }
        // Yes to replacing the earlier output and to aborting; Discard the unsaved project.
        auto asked = AnswerEveryMessageBox({QMessageBox::Yes, QMessageBox::Discard}, 600000);
        if (c.closeProject)
        {
            QObject::connect(w.form().progressBar, &QProgressBar::valueChanged, &w, [&w](int value) {
                if (value == 2)
                    QTimer::singleShot(0, w.form().actionCloseProject, &QAction::trigger);
            });
        }
        else
        {
            AbortAfter(w, 2);
        }
        auto render = RigJob::AnswerRender(QString());
        w.form().pushButtonProcessPanorama->click();
        ASSERT_EQ(render->count, 1);
        ASSERT_TRUE(WaitFor([&] { return w.panoVideo->isFinished() && !Busy(w); }, 600000));
        const QString kept = c.earlier ? partial : output;
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
                  QStringLiteral("Render stopped: the frames written so far are in %1.")
                      .arg(QDir::toNativeSeparators(kept))
                      .toStdString())
            << asked->join(QLatin1Char('|')).toStdString();
        const int frames = FrameCount(kept);
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, LongMs * Fps / 1000);
        if (c.earlier)
        {
            QFile file(output);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("earlier"));
        }
        DropPendingModalAnswers();
    }
}

// Abort during a batch stops the job that runs; the window says where its frames are and
// that the batch goes on, and the next job is rendered whole.
TEST_F(MainWindowBatchTest, AbortDuringABatchStopsItsJobAndSaysTheBatchGoesOn)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(LongSeconds));
    // A second reference panorama of the same videos: a job with an output of its own.
    const QString second = QFileInfo(pano).absolutePath() + QStringLiteral("/rig2.pano");
    ASSERT_TRUE(QFile::copy(pano, second));
    MainWindow w;
    const MainWindow::Form& f = w.form();
    ASSERT_NO_FATAL_FAILURE(Open(w, LongMs));
    w.onDragPano({second});
    const QString first = w.project->GetPanoOutput(pano);
    const QString next = w.project->GetPanoOutput(second);
    auto errors = RigJob::AnswerErrors();
    for (const QString& job : {pano, second})
    {
        ASSERT_TRUE(Select(w, job));
        // The second job is short: the batch goes on to its end quickly.
        if (job == second)
        {
            ASSERT_TRUE(MarkRange(w, RenderMs));
        }
        auto added = RigJob::AnswerRender(QStringLiteral("Add to batch"));
        f.pushButtonProcessPanorama->click();
        ASSERT_EQ(added->count, 1);
        ASSERT_TRUE(WaitForTask(w, 120000));
    }
    ASSERT_EQ(f.pushButtonRunBatch->text(), QStringLiteral("Render 2 batch jobs"));
    AbortAfter(w, 2);
    f.pushButtonRunBatch->click();
    ASSERT_TRUE(WaitFor([&] { return w.panoVideo->isFinished() && !Busy(w); }, 600000));
    EXPECT_EQ(errors->count, 0) << errors->text.toStdString();
    errors->done = true;
    EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
              QStringLiteral("Render stopped: the frames written so far are in %1. The batch goes on with its next "
                             "job. Render finished: %2")
                  .arg(QDir::toNativeSeparators(first), QDir::toNativeSeparators(next))
                  .toStdString());
    const int stopped = FrameCount(first);
    EXPECT_GT(stopped, 0);
    EXPECT_LT(stopped, LongMs * Fps / 1000);
    EXPECT_EQ(FrameCount(next), RenderMs * Fps / 1000);
}

// Abort on the last job of a batch, or on a batch of one job, says nothing of a next job:
// none follows.
TEST_F(MainWindowBatchTest, AbortOnTheLastJobOfABatchSaysNoMoreThanWhereItsFramesAre)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(LongSeconds));
    const QString second = QFileInfo(pano).absolutePath() + QStringLiteral("/rig2.pano");
    ASSERT_TRUE(QFile::copy(pano, second));
    const struct
    {
        const char* name;
        bool shortJobFirst; // a short job that ends whole before the one aborted
    } cases[] = {
        {"a batch of one job", false},
        {"the last of two jobs", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainWindow w;
        ASSERT_NO_FATAL_FAILURE(Open(w, LongMs));
        w.onDragPano({second});
        const QString finished = w.project->GetPanoOutput(second);
        const QString stopped = w.project->GetPanoOutput(pano);
        QFile::remove(finished);
        QFile::remove(stopped);
        QList<QPair<QString, int>> jobs;
        if (c.shortJobFirst)
            jobs.append({second, RenderMs});
        jobs.append({pano, LongMs});
        ASSERT_NO_FATAL_FAILURE(AddJobs(w, jobs));
        auto errors = RigJob::AnswerErrors();
        AbortAfter(w, 2, int(jobs.size()));
        w.form().pushButtonRunBatch->click();
        ASSERT_TRUE(WaitFor([&] { return w.panoVideo->isFinished() && !Busy(w); }, 600000));
        EXPECT_EQ(errors->count, 0) << errors->text.toStdString();
        errors->done = true;
        const QString report = QStringLiteral("Render stopped: the frames written so far are in %1.")
                                   .arg(QDir::toNativeSeparators(stopped));
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
                  (c.shortJobFirst
                       ? QStringLiteral("Render finished: %1 ").arg(QDir::toNativeSeparators(finished)) + report
                       : report)
                      .toStdString());
        const int frames = FrameCount(stopped);
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, LongMs * Fps / 1000);
        DropPendingModalAnswers();
    }
}

// Closing the window, closing the project or opening another while a batch runs: after Yes
// to "A task is running. Abort it?" the batch has stopped, the window waits for no other
// job and none is rendered.
TEST_F(MainWindowBatchTest, LeavingTheProjectDuringABatchStopsTheWholeBatchAtOnce)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(LongSeconds));
    const QString second = QFileInfo(pano).absolutePath() + QStringLiteral("/rig2.pano");
    ASSERT_TRUE(QFile::copy(pano, second));
    const QString other = dir.File(QStringLiteral("other.qvid"));
    {
        VideoProject saved;
        ASSERT_TRUE(saved.Write(other));
    }
    const struct
    {
        const char* name;
        std::function<void(MainWindow&)> leave;
    } cases[] = {
        {"close the window", [](MainWindow& w) { w.close(); }},
        {"close the project", [](MainWindow& w) { w.form().actionCloseProject->trigger(); }},
        {"open another project",
         [&](MainWindow& w) {
             auto chosen = AnswerNextFileDialog(other);
             w.form().actionOpenProject->trigger();
             EXPECT_EQ(chosen->count, 1);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainWindow w;
        ASSERT_NO_FATAL_FAILURE(Open(w, LongMs));
        w.onDragPano({second});
        const QString first = w.project->GetPanoOutput(pano);
        const QString next = w.project->GetPanoOutput(second);
        QFile::remove(first);
        QFile::remove(next);
        ASSERT_NO_FATAL_FAILURE(AddJobs(w, {{pano, LongMs}, {second, RenderMs}}));
        // Yes to aborting, Discard the unsaved project; errors of the cut-short job may come too.
        auto asked = AnswerEveryMessageBox({QMessageBox::Yes, QMessageBox::Discard}, 600000);
        bool left = false, running = true;
        WhenRenderReaches(w, 1, 2, [&] {
            QTimer::singleShot(0, &w, [&] {
                c.leave(w);
                running = w.panoVideo->isRunning();
                left = true;
            });
        });
        w.form().pushButtonRunBatch->click();
        ASSERT_TRUE(WaitFor([&] { return left && w.panoVideo->isFinished() && !Busy(w); }, 600000));
        EXPECT_TRUE(asked->contains(QStringLiteral("A task is running. Abort it?")))
            << asked->join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(running) << "the batch still ran when the window was given back";
        EXPECT_FALSE(QFileInfo::exists(next)) << "the next job was rendered";
        EXPECT_GT(FrameCount(first), 0);
        DropPendingModalAnswers();
    }
}

// With Frames ticked and Mp4 not, the status names the pictures' folder; the pictures are
// the panorama's own output size (not its preview's); a second render keeps the first
// one's pictures and writes a folder of its own; an output typed in the dialog puts the
// pictures in a folder named after it, there.
TEST_F(MainWindowBatchTest, PictureSequenceIsNamedAtThePanoramasSizeInAFolderOfItsOwn)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(Seconds));
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(Open(w, RenderMs));
    w.project->rules.outputMp4 = false;
    w.project->rules.outputFrames = true;
    const QString videos = QFileInfo(pano).absolutePath();
    const int count = RenderMs * Fps / 1000;
    QStringList firstPictures;
    // The output size set on the render dialog's panorama page, as a user sets it.
    const QSize size(640, 320);
    const QString typed = dir.File(QStringLiteral("out/pics/p.mp4"));
    const struct
    {
        QString folder;
        QString output; // typed in the dialog; empty: the one it shows
    } renders[] = {{videos + QStringLiteral("/rig/"), {}},
                   {videos + QStringLiteral("/rig-2/"), {}},
                   {dir.File(QStringLiteral("out/pics/p/")), typed}};
    for (const auto& [folder, output] : renders)
    {
        SCOPED_TRACE(folder.toStdString());
        auto render = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
            auto* width = d->findChild<QSpinBox*>(QStringLiteral("spinBoxWidth"));
            auto* height = d->findChild<QSpinBox*>(QStringLiteral("spinBoxHeight"));
            auto* buttons = d->findChild<QDialogButtonBox*>();
            auto* file = d->findChild<ZuiWidgetFileBrowser*>(QStringLiteral("widgetVideoFile"));
            if (!width || !height || !buttons || !file)
                return d->reject();
            width->setValue(size.width());
            height->setValue(size.height());
            if (!output.isEmpty())
                file->setPath(output);
            buttons->button(QDialogButtonBox::Ok)->click();
        });
        auto errors = RigJob::AnswerErrors();
        w.form().pushButtonProcessPanorama->click();
        ASSERT_EQ(render->count, 1);
        ASSERT_TRUE(WaitForTask(w, 600000));
        EXPECT_EQ(errors->count, 0) << errors->text.toStdString();
        errors->done = true;
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
                  QStringLiteral("Render finished: %1").arg(QDir::toNativeSeparators(folder)).toStdString());
        EXPECT_FALSE(QFileInfo::exists(w.project->GetPanoOutput(pano))) << "an MP4 was written";
        const QStringList pictures = QDir(folder).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(pictures.size(), count);
        EXPECT_EQ(pictures.first(), QStringLiteral("000000.jpg"));
        const QSize picture = QImageReader(folder + pictures.last()).size();
        EXPECT_EQ(picture.width(), size.width());
        EXPECT_EQ(picture.height(), size.height());
        if (firstPictures.isEmpty())
            firstPictures = pictures;
    }
    EXPECT_EQ(QDir(videos + QStringLiteral("/rig/")).entryList(QDir::Files, QDir::Name), firstPictures);
    EXPECT_FALSE(QFileInfo::exists(videos + QStringLiteral("/rig-3"))) << "the typed output was not used";
}

// Stitching again at the same frame keeps the earlier reference panorama (and any edit of
// it): the new one is saved under a name of its own and both are listed.
TEST_F(MainWindowBatchTest, StitchingAgainAtTheSameFrameKeepsTheEarlierPanorama)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(Seconds));
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(Open(w, RenderMs));
    w.on_pushButtonRemovePanorama_clicked();
    const QString folder = QFileInfo(pano).absolutePath();
    auto errors = RigJob::AnswerErrors();
    QByteArray firstBytes;
    for (const QString& name : {QStringLiteral("000000-cam_.pano"), QStringLiteral("000000-cam_-2.pano")})
    {
        SCOPED_TRACE(name.toStdString());
        // "Stitch as pano" with the rig's panorama as the template, at the time line's 0.
        auto chosen = AnswerNextFileDialog(pano);
        w.form().actionStitchAsPano->trigger();
        ASSERT_EQ(chosen->count, 1);
        ASSERT_TRUE(WaitForTask(w, 300000));
        EXPECT_EQ(errors->count, 0) << errors->text.toStdString();
        const QString made = folder + QLatin1Char('/') + name;
        ASSERT_TRUE(QFileInfo::exists(made));
        EXPECT_TRUE(w.project->GetPanos().contains(made));
        if (firstBytes.isEmpty())
        {
            QFile file(made);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            firstBytes = file.readAll();
        }
    }
    errors->done = true;
    QFile file(folder + QStringLiteral("/000000-cam_.pano"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), firstBytes);
    EXPECT_EQ(w.project->GetPanos().size(), 2);
}

// The jobs waiting for the batch are kept beside the project, not in it: adding one leaves
// the project unmodified, a second job to the same output asks before replacing the first
// (the Render road asks before replacing a file), closing names the jobs it would lose,
// Cancel keeps them and Discard drops them for good: the next project starts without.
TEST_F(MainWindowBatchTest, WaitingJobsAreNamedBeforeTheyAreLostAndADiscardedJobIsGone)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(Seconds));
    MainWindow w;
    const MainWindow::Form& f = w.form();
    ASSERT_NO_FATAL_FAILURE(Open(w, RenderMs));
    const QString output = w.project->GetPanoOutput(pano);
    QFile::remove(output);
    ASSERT_NO_FATAL_FAILURE(AddJobs(w, {{pano, RenderMs}}));
    // Saved with its range: what follows changes nothing of the project.
    w.projectFile = dir.File(QStringLiteral("job.qvid"));
    f.actionSaveProject->trigger();
    ASSERT_FALSE(w.projectModified);
    const PanoVideo* first = w.batchJobs.first();

    // The same output again: asked, Yes replaces the waiting job (one job, the new one).
    {
        auto added = AnswerRender(QStringLiteral("Add to batch"));
        auto asked = AnswerNextMessageBox(QMessageBox::Yes);
        f.pushButtonProcessPanorama->click();
        ASSERT_TRUE(WaitForTask(w, 120000));
        EXPECT_EQ(added->count, 1);
        ASSERT_EQ(asked->count, 1);
        EXPECT_EQ(asked->text.toStdString(),
                  QStringLiteral("A prepared batch job already renders to %1. Replace that job?")
                      .arg(QDir::toNativeSeparators(output))
                      .toStdString());
        ASSERT_EQ(w.batchJobs.size(), 1);
        EXPECT_NE(w.batchJobs.first(), first);
        EXPECT_EQ(f.pushButtonRunBatch->text(), QStringLiteral("Render 1 batch job"));
        EXPECT_FALSE(w.projectModified) << "a prepared job marked the project modified";
    }

    // Leaving the project: the question names the job; Cancel keeps it, Discard drops it.
    const struct
    {
        QMessageBox::StandardButton answer;
        qsizetype jobsAfter;
        const char* button;
    } answers[] = {{QMessageBox::Cancel, 1, "Render 1 batch job"}, {QMessageBox::Discard, 0, "No batch job"}};
    for (const auto& a : answers)
    {
        SCOPED_TRACE(int(a.answer));
        QString text, informative;
        auto seen = AnswerNextModal<QMessageBox>([&](QMessageBox* box, ModalSeen&) {
            text = box->text();
            informative = box->informativeText();
            box->button(a.answer)->click();
        });
        f.actionCloseProject->trigger();
        ASSERT_EQ(seen->count, 1);
        EXPECT_EQ(text, QStringLiteral("The prepared batch jobs have not been rendered. Close anyway?"));
        EXPECT_TRUE(informative.contains(QDir::toNativeSeparators(output))) << informative.toStdString();
        EXPECT_EQ(w.batchJobs.size(), a.jobsAfter);
        EXPECT_EQ(f.pushButtonRunBatch->text(), QLatin1String(a.button));
        EXPECT_EQ(f.pushButtonRunBatch->isEnabled(), a.jobsAfter > 0);
    }
    // The next project has no job of the one before.
    ASSERT_NO_FATAL_FAILURE(Open(w, RenderMs));
    EXPECT_TRUE(w.batchJobs.isEmpty());
    EXPECT_FALSE(f.pushButtonRunBatch->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(output));
}

// Leaving during a batch names the jobs that have not started: they would go with it.
TEST_F(MainWindowBatchTest, LeavingDuringABatchNamesTheJobsNotYetStarted)
{
    using namespace MainWindowBatchTestDetail;
    ASSERT_NO_FATAL_FAILURE(Film(LongSeconds));
    const QString second = QFileInfo(pano).absolutePath() + QStringLiteral("/rig2.pano");
    ASSERT_TRUE(QFile::copy(pano, second));
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(Open(w, LongMs));
    w.onDragPano({second});
    const QString first = w.project->GetPanoOutput(pano);
    const QString next = w.project->GetPanoOutput(second);
    QFile::remove(first);
    QFile::remove(next);
    ASSERT_NO_FATAL_FAILURE(AddJobs(w, {{pano, LongMs}, {second, RenderMs}}));
    QString text, informative, bar;
    bool asked = false;
    WhenRenderReaches(w, 1, 2, [&] {
        bar = w.form().progressBar->text();
        QTimer::singleShot(0, &w, [&] {
            auto seen = AnswerNextModal<QMessageBox>([&](QMessageBox* box, ModalSeen&) {
                text = box->text();
                informative = box->informativeText();
                box->button(QMessageBox::No)->click();
            });
            w.form().actionCloseProject->trigger();
            asked = seen->count == 1;
        });
    });
    w.form().pushButtonRunBatch->click();
    ASSERT_TRUE(WaitFor([&] { return asked; }, 600000));
    EXPECT_EQ(text, QStringLiteral("A task is running. Abort it?"));
    EXPECT_TRUE(informative.contains(QDir::toNativeSeparators(next))) << informative.toStdString();
    EXPECT_FALSE(informative.contains(QDir::toNativeSeparators(first))) << "the job under way is not waiting";
    // The bar says which job of the batch runs.
    EXPECT_TRUE(bar.startsWith(QStringLiteral("Batch job 1 of 2: %1").arg(QFileInfo(first).fileName())))
        << bar.toStdString();
    // No keeps the batch going: both are written.
    ASSERT_TRUE(WaitFor([&] { return w.panoVideo->isFinished() && !Busy(w); }, 600000));
    EXPECT_GT(FrameCount(first), 0);
    EXPECT_GT(FrameCount(next), 0);
}
