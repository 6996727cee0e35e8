// The main window with a user's project: a reopened project comes back as it was saved
// (its panorama, offsets and title), bad files are refused by name, and closing a
// project leaves no time line range behind; stitching from read-only videos finds a folder
// it may write into.
#include "../kernel/support/SyntheticRig.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include "support/ModalAnswers.h"
#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "support/WindowModules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QLabel>

namespace
{
// Fixture for tests that drive a real MainWindow by calling its slots, triggering its actions and
// reading its members. The modules start once per suite, while the settings and the scratch folder
// are fresh for each test. Tests that reopen a project put the first window in an inner block, so
// it is destroyed before the second one loads the file.
class MainWindowProjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StartWindowModules(&rules); }
    static void TearDownTestSuite()
    {
        // Takes this suite's rules object out of the global slot before the engine is released, so
        // the pointer registered at the start does not outlast the suite.
        VideoOutputRules::SetGlobal(nullptr);
        EngineGlobals::Release();
    }
    void SetUp() override
    {
        ApplicationStore()->settings().clear();
        // Has to follow the clear, which would wipe it. The store then reads as if an update check
        // had just been made.
        ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    }

    // A reference panorama of two cameras whose pictures are frames of `videos`, in that
    // order (the frame pictures sit beside the videos, as stitching leaves them).
    QString SavePano(const QStringList& videos)
    {
        SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(2, SyntheticRig::Lens::Rectilinear, 160, 120, 120.0));
        const QStringList written = rig.WritePictures(dir.Path());
        QStringList frames;
        // The index runs over the written pictures but also reads `videos`, so `videos` needs an
        // entry for each of the two cameras.
        for (int i = 0; i < written.size(); ++i)
        {
            // The video's name keeps its extension: for {b, a} the first picture becomes
            // 000000-b.mp4.tif and the second 000000-a.mp4.tif.
            const QString frame = dir.File(QStringLiteral("000000-") + QFileInfo(videos.at(i)).fileName() +
                                           QStringLiteral(".tif"));
            // QFile::rename does not overwrite an existing target, so a picture left by an earlier
            // call has to go first. When there is none, remove just returns false.
            QFile::remove(frame);
            EXPECT_TRUE(QFile::rename(written[i], frame));
            frames << frame;
        }
        auto doc = rig.Document(400, 200, frames);
        const QString path = dir.File(QStringLiteral("ref.pano"));
        QString error;
        // EXPECT is used in this helper because ASSERT returns without a value, which does not
        // compile in a function returning QString.
        EXPECT_TRUE(doc->pano.SaveProject(path, &error)) << error.toStdString();
        return path;
    }

    // Static because the suite's set-up passes its address before any test object exists, and it
    // has to stay valid for all tests of the suite.
    static inline VideoOutputRules rules;
    ScratchDir dir;
};
} // namespace

// Saves a project from one window and opens it in another. The offsets are set before the panorama
// is imported, so the test also shows that an import with the same videos does not reset them.
TEST_F(MainWindowProjectTest, ReopenedProjectKeepsItsPanoramaOffsetsAndName)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 50) || !SyntheticVideo::Make(b, 50))
        GTEST_SKIP() << "ffmpeg is needed";
    // The panorama names its cameras in another order than their paths sort in.
    const QString pano = SavePano({b, a});
    const QString file = dir.File(QStringLiteral("job.qvid"));
    // Keyed by path, not by camera position. As the panorama lists b first, offsets assigned by
    // position would put the 120 on a and fail the comparisons below.
    const QMap<QString, int> offsets{{a, 0}, {b, 120}};
    {
        MainWindow w;
        w.onDragVideo({a, b});
        w.project->SetVideoOffsets(offsets);
        w.onPanoCreated(pano);
        // The panorama's videos are the ones there: their offsets stay.
        EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
        EXPECT_EQ(w.project->GetPanos(), QStringList{pano});
        // Set directly, so the Save action has a target and no file dialog has to be answered.
        w.projectFile = file;
        w.form().actionSaveProject->trigger();
        ASSERT_FALSE(w.projectModified);
    }
    MainWindow w;
    ASSERT_TRUE(w.loadProject(file));
    EXPECT_EQ(w.project->GetPanos(), QStringList{pano});
    EXPECT_EQ(w.panoScene->items().isEmpty(), false);
    EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
    // The player holds an offset of its own, so a project that was read correctly is not enough;
    // loading has to pass the value on.
    EXPECT_EQ(w.players.value(b)->getSeekOffset(), 120);
    // Qt returns the title with its [*] placeholder still in it. Whether a marker is shown there
    // depends on isWindowModified, checked next.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("job.qvid[*] - Quillis Video 64bits 1.0.0"));
    EXPECT_FALSE(w.isWindowModified());
    // Importing the same panorama again changes nothing.
    w.onDragPano({pano});
    EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
    EXPECT_FALSE(w.projectModified);
}

// Each case drops one good and one bad file together onto a window that already holds the good
// one. The message has to name the bad file alone, and the video list must end up as it began,
// without a second entry for a.
TEST_F(MainWindowProjectTest, FilesThatAreNoReadableVideosAreRefusedByName)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    if (!SyntheticVideo::Make(a, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    // Named like a video but filled with plain text, so a check of the extension alone would let
    // it through.
    QFile text(dir.File(QStringLiteral("notes.mp4")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video\n");
    text.close();
    QFile project(dir.File(QStringLiteral("job.qvid")));
    ASSERT_TRUE(project.open(QIODevice::WriteOnly));
    project.write("<qvid/>\n");
    project.close();
    const struct
    {
        QString file;
    } cases[] = {{text.fileName()}, {project.fileName()}, {dir.File(QStringLiteral("gone.mp4"))}};
    for (const auto& c : cases)
    {
        MainWindow w;
        w.onDragVideo({a});
        // Armed before the drop, because a message box runs its own event loop and would hold up
        // the call until it is answered.
        auto seen = AnswerNextMessageBox(QMessageBox::Ok);
        w.onDragVideo({a, c.file});
        EXPECT_EQ(seen->count, 1) << c.file.toStdString();
        EXPECT_TRUE(seen->text.contains(c.file)) << seen->text.toStdString();
        // The full path is searched for, since both files share the folder and a shorter match
        // would prove nothing.
        EXPECT_FALSE(seen->text.contains(a)) << seen->text.toStdString();
        EXPECT_EQ(w.videos, QStringList{a});
    }
}

// The video is deleted between saving and reopening. The window then lists the two that are left,
// while the project still holds the missing one's offset of 40, so that saving again would not
// lose it.
TEST_F(MainWindowProjectTest, MissingVideoOfAReopenedProjectIsNamedAndTheOffsetsStay)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    const QString c = dir.File(QStringLiteral("c.mp4"));
    if (!SyntheticVideo::Make(a, 20) || !SyntheticVideo::Make(b, 20) || !SyntheticVideo::Make(c, 20))
        GTEST_SKIP() << "ffmpeg is needed";
    const QString file = dir.File(QStringLiteral("job.qvid"));
    const QMap<QString, int> offsets{{a, 0}, {b, 80}, {c, 40}};
    {
        MainWindow w;
        w.onDragVideo({a, b, c});
        w.project->SetVideoOffsets(offsets);
        w.projectFile = file;
        w.form().actionSaveProject->trigger();
    }
    ASSERT_TRUE(QFile::remove(c));
    MainWindow w;
    auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    ASSERT_TRUE(w.loadProject(file));
    EXPECT_EQ(seen->count, 1);
    EXPECT_TRUE(seen->text.contains(c)) << seen->text.toStdString();
    // A file that is gone must be reported as missing, not as one whose frame rate does not fit
    // the others.
    EXPECT_FALSE(seen->text.contains(QStringLiteral("framerate"))) << seen->text.toStdString();
    EXPECT_EQ(w.videos, (QStringList{a, b}));
    EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
    EXPECT_EQ(w.players.value(b)->getSeekOffset(), 80);
}

// The two videos differ in length so that a leftover range shows: 50 frames last 2000 ms and 25
// frames 1000 ms, which is 40 ms a frame.
TEST_F(MainWindowProjectTest, ClosedProjectLeavesNoOutPointAndTheTitleGoesBack)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 50) || !SyntheticVideo::Make(b, 25))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    EXPECT_EQ(w.form().actionOpenProject->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w.form().actionSaveProject->shortcut(), QKeySequence(QKeySequence::Save));
    w.onDragVideo({a});
    ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
    ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 2000; }));
    // An out point short of the end. If it survived the close, the next video would not report its
    // own end of 1000.
    t->setRangeTime(0, 1500);
    w.projectFile = dir.File(QStringLiteral("job.qvid"));
    // The dropped video was not saved, so closing asks first; Discard lets the close go on without
    // writing a file.
    auto discard = AnswerNextMessageBox(QMessageBox::Discard);
    w.form().actionCloseProject->trigger();
    EXPECT_EQ(discard->count, 1);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillis Video 64bits 1.0.0[*]"));
    auto* out = t->findChild<QLabel*>(QStringLiteral("labelOut"));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->text(), QStringLiteral("00:00:00"));

    // The next, shorter video: the out point is its end, not the old project's.
    w.onDragVideo({b});
    ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 1000; }));
    // Starts at -1, which is no valid time, so a call that leaves the values untouched cannot pass
    // for a result.
    qint64 start = -1, end = -1;
    t->getRangeTime(start, end);
    EXPECT_EQ(end, 1000);
    EXPECT_EQ(w.project->GetEndTime(), 1000);
}

// Runs the stitch action through a table of folder situations. Frames go beside the videos if that
// folder is writable, else into the project's folder, else into one the user picks; a cancelled
// question or an unwritable choice starts nothing.
TEST_F(MainWindowProjectTest, StitchingFromReadOnlyVideosUsesTheProjectsFolderOrAsks)
{
    const QString card = dir.File(QStringLiteral("card"));
    QDir().mkpath(card);
    const QString a = card + QStringLiteral("/a.mp4");
    const QString b = card + QStringLiteral("/b.mp4");
    if (!SyntheticVideo::Make(a, 10) || !SyntheticVideo::Make(b, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    for (const char* f : {"proj", "ro", "picked", "ro-picked"})
        QDir().mkpath(dir.File(QString::fromLatin1(f)));

    struct Case
    {
        const char* what;
        QStringList readOnly; // folder names the window may not write into
        QString project;      // the saved project's file, empty for none
        QString chosen;       // the answer to the folder question; empty: cancelled
        bool asked;
        QString pictures;     // where the frames go; empty: nothing starts
        bool refused;         // a message names the chosen folder
    };
    const QString picked = dir.File(QStringLiteral("picked"));
    const QString roPicked = dir.File(QStringLiteral("ro-picked"));
    const Case cases[] = {
        {"writable videos: beside them", {}, dir.File(QStringLiteral("proj/job.qvid")), {}, false, card, false},
        {"read-only videos: the project's folder", {"card"}, dir.File(QStringLiteral("proj/job.qvid")), {}, false,
         dir.File(QStringLiteral("proj")), false},
        {"read-only videos, no project: the user's folder", {"card"}, {}, picked, true, picked, false},
        {"the project's folder read-only too", {"card", "ro"}, dir.File(QStringLiteral("ro/job.qvid")), picked, true,
         picked, false},
        {"the question cancelled", {"card"}, {}, {}, true, {}, false},
        {"a chosen folder that cannot be written", {"card", "ro-picked"}, {}, roPicked, true, {}, true},
    };
    // One collector serves the whole table, so each case notes the list's size at its start and
    // later looks at the messages added since.
    auto messages = AnswerEveryMessageBox({QMessageBox::Ok}, 600000);
    const QString picture = QStringLiteral("/000000-a.mp4.tif");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the picture from all five folders, so one found after the stitch was written by
        // this case and not by an earlier one.
        for (const char* f : {"card", "proj", "ro", "picked", "ro-picked"})
            QFile::remove(dir.File(QString::fromLatin1(f)) + picture);
        const qsizetype before = messages->size();
        MainWindow w;
        // Read-only folders are simulated by the last part of their path; the folders on disk stay
        // writable, which keeps the test independent of file permissions.
        w.folderWritable = [&](const QString& f) { return !c.readOnly.contains(QFileInfo(f).fileName()); };
        w.onDragVideo({a, b});
        w.projectFile = c.project;
        // Has to wait ready before the trigger, as the dialog opens inside it. An empty answer
        // stands for the user cancelling.
        auto question = AnswerNextFileDialog(c.chosen);
        w.form().actionStitchAsActionCam->trigger();
        question->done = true;
        EXPECT_EQ(question->count, c.asked ? 1 : 0);
        if (c.pictures.isEmpty())
        {
            // Nothing started means no status text, no busy cursor and a stitch button that can be
            // pressed again.
            EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            EXPECT_TRUE(w.form().pushButtonStitch->isEnabled());
        }
        else
        {
            EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Creating some references panoramas"));
            // The busy cursor going away marks the end of the work. Looking for the picture
            // earlier could miss it, and the window must not be destroyed halfway.
            ASSERT_TRUE(WaitFor([] { return QApplication::overrideCursor() == nullptr; }, 120000));
            EXPECT_TRUE(QFileInfo::exists(c.pictures + picture));
        }
        for (const char* f : {"card", "proj", "ro", "picked", "ro-picked"})
        {
            const QString folder = dir.File(QString::fromLatin1(f));
            if (folder != c.pictures)
            {
                EXPECT_FALSE(QFileInfo::exists(folder + picture)) << f;
            }
        }
        // Other messages may have been collected too, so only those about an unwritable folder are
        // counted.
        const QStringList refusals = messages->mid(before).filter(QStringLiteral("cannot be written"));
        EXPECT_EQ(refusals.size(), c.refused ? 1 : 0) << refusals.join('\n').toStdString();
        if (c.refused && !refusals.isEmpty())
        {
            EXPECT_TRUE(refusals.first().contains(QDir::toNativeSeparators(c.chosen)))
                << refusals.first().toStdString();
        }
    }
}
