// The main window keeps what the user made: a second start while the project has unsaved
// changes asks and goes on, a project with a missing video keeps its reference panoramas,
// importing another rig's panorama asks before the project is replaced, and every edit
// that Save writes marks the project modified.
#include "../kernel/support/SyntheticRig.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/Cmd.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/ZSingleInstance.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "video/workflow/VideoProject.h"

#include "support/ChildProcess.h"
#include "support/ModalAnswers.h"
#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "support/WindowModules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QLabel>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <functional>

namespace
{
// Fixture for tests of what the window must not lose: edits, missing references and files on disk.
// The modules are started once per suite and each test gets cleared settings and its own scratch
// folder. Most checks compare the window's members with a project read back from disk through
// VideoProject, because the window's state alone would not show what Save wrote.
class MainWindowUserWorkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StartWindowModules(&rules); }
    static void TearDownTestSuite()
    {
        VideoOutputRules::SetGlobal(nullptr);
        EngineGlobals::Release();
    }
    void SetUp() override
    {
        ApplicationStore()->settings().clear();
        ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    }

    // Videos of `frames` frames in `folder` (made once per name).
    QStringList Videos(const QString& folder, const QStringList& names, int frames)
    {
        QDir().mkpath(folder);
        QStringList out;
        for (const QString& n : names)
        {
            const QString path = folder + QLatin1Char('/') + n;
            // A file that is already there is reused whatever its length, so `frames` counts only
            // when the path is first made. One failure gives back an empty list, which callers
            // take as the sign to skip.
            if (!QFileInfo::exists(path) && !SyntheticVideo::Make(path, frames))
                return {};
            out << path;
        }
        return out;
    }

    // A reference panorama whose pictures are frames of `videos` (beside them, as
    // stitching leaves them), saved as `name` in the videos' folder.
    QString SavePano(const QStringList& videos, const QString& name, bool stitched = false)
    {
        // Everything is written into the first video's folder, even when the others lie elsewhere,
        // and an empty list is not allowed here. The later calls need one video per camera of the
        // ring.
        const QString folder = QFileInfo(videos.first()).absolutePath();
        SyntheticRig::Rig rig(
            SyntheticRig::Rig::Ring(int(videos.size()), SyntheticRig::Lens::Rectilinear, 160, 120, 120.0));
        const QStringList written = rig.WritePictures(folder);
        QStringList frames;
        for (int i = 0; i < written.size(); ++i)
        {
            const QString frame =
                folder + QStringLiteral("/000000-") + QFileInfo(videos.at(i)).fileName() + QStringLiteral(".tif");
            // Two panoramas of the same videos use the same picture names, so the second call has
            // to clear the first one's files before QFile::rename, which does not overwrite.
            QFile::remove(frame);
            EXPECT_TRUE(QFile::rename(written[i], frame));
            frames << frame;
        }
        auto doc = rig.Document(400, 200, frames);
        if (stitched)
        {
            // As the panorama engine leaves a stitched project: its thumbnail and fit mode.
            QImage thumbnail(40, 20, QImage::Format_ARGB32);
            thumbnail.fill(QColor(200, 40, 90));
            doc->pano.Thumbnail = thumbnail;
            // The render dialog test looks for this 2 and for the thumbnail in the file again,
            // after a change that should touch neither.
            doc->pano.geo_fitMode = 2;
        }
        const QString path = folder + QLatin1Char('/') + name;
        QString error;
        EXPECT_TRUE(doc->pano.SaveProject(path, &error)) << error.toStdString();
        return path;
    }

    // A file that cannot be opened gives the same empty array as an empty file, so a comparison of
    // two results needs one side known to hold something.
    static QByteArray Bytes(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline VideoOutputRules rules;
    ScratchDir dir;
};
} // namespace

// Child side: a second start that hands its project to the running instance, the way
// the program's entry does it.
TEST(SecondStartChild, ForwardProject)
{
    // In a normal run the variable is unset and the test skips itself. The parent test sets it
    // when it starts this program again as the second instance.
    if (qEnvironmentVariable("QUILLIS_SI_ROLE") != QStringLiteral("message"))
        GTEST_SKIP() << "runs only as a child";
    // The identifier comes from the parent, so this object finds the parent's instance and not
    // that of a program the user has open.
    ZSingleInstance second(qEnvironmentVariable("QUILLIS_SI_ID"));
    ASSERT_TRUE(second.isRunning());
    // A failure here makes the child exit with a code other than 0, which the parent checks.
    EXPECT_TRUE(second.sendMessage(Application::ForwardText({qEnvironmentVariable("QUILLIS_SI_FILE")}), 5000));
}

// Runs a real second process that hands over other.qvid while the first window holds an unsaved
// offset. Each answer is checked twice: by the project open afterwards and by the offset in
// first.qvid, which is 40 after Save and 0 after Discard or Cancel.
TEST_F(MainWindowUserWorkTest, SecondStartWithUnsavedChangesAsksThenOpensItsProject)
{
    const QStringList ab = Videos(dir.File(QStringLiteral("rig")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 10);
    if (ab.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString first = dir.File(QStringLiteral("first.qvid"));
    const QString other = dir.File(QStringLiteral("other.qvid"));
    {
        // Prepares other.qvid with one video, so the list of videos tells later which of the two
        // projects is open.
        MainWindow w;
        w.onDragVideo({ab.at(0)});
        w.projectFile = other;
        w.form().actionSaveProject->trigger();
    }
    // A fresh UUID keeps this instance apart from a running program and from other test runs;
    // otherwise it might not be the primary one.
    const QString id = QStringLiteral("Zelvan - test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ZSingleInstance running(id);
    ASSERT_TRUE(running.isPrimary());

    const struct
    {
        QMessageBox::StandardButton answer;
        QString openAfter; // the project open once the question was answered
        bool savedFirst;   // the first project's file holds the edit
    } cases[] = {
        {QMessageBox::Discard, other, false},
        {QMessageBox::Save, other, true},
        {QMessageBox::Cancel, first, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answer);
        // The case before may have saved the offset of 40 into this file, so each case starts
        // without it.
        QFile::remove(first);
        MainWindow w;
        // The window is the receiver, so Qt drops the connection when it is destroyed at the end
        // of the case, while `running` lives on for the next one.
        QObject::connect(&running, &ZSingleInstance::messageReceived, &w, &MainWindow::onWakeUp);
        w.onDragVideo(ab);
        w.projectFile = first;
        w.form().actionSaveProject->trigger();
        // Offsets validated in the synchronisation dialog.
        w.soundSync->setVideos({{ab.at(0), 0}, {ab.at(1), 40}});
        w.onSoundSyncValidation();
        ASSERT_TRUE(w.projectModified);

        QProcessEnvironment env;
        // The child reads three variables: the instance to look for, the role that stops it from
        // skipping, and the project to hand over.
        env.insert(QStringLiteral("QUILLIS_SI_ID"), id);
        env.insert(QStringLiteral("QUILLIS_SI_ROLE"), QStringLiteral("message"));
        env.insert(QStringLiteral("QUILLIS_SI_FILE"), other);
        auto child = StartChildTest(QStringLiteral("SecondStartChild.ForwardProject"), {}, env);
        // Answered only once the second start has ended and its disconnect has reached
        // the question's event loop, as a user answers.
        QString asked;
        QElapsedTimer sinceEnd;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Two things must hold before the answer: a message box is open and the child has
            // ended. Until then each tick of the timer just returns.
            if (!box || child->state() != QProcess::NotRunning)
                return;
            // Starts once, at the first tick that finds both conditions true; a restart at each
            // tick would keep the elapsed time near zero.
            if (!sinceEnd.isValid())
                sinceEnd.start();
            if (sinceEnd.elapsed() < 300)
                return;
            // The text is read before the click, which closes the box. A text that is not empty is
            // also what ends the wait below.
            asked = box->text();
            box->button(c.answer)->click();
        });
        answer.start(10);
        ASSERT_TRUE(WaitFor([&] { return !asked.isEmpty(); }, 30000));
        // Stopped at once, so the timer does not go on to click in a box that opens later in this
        // case.
        answer.stop();
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
        EXPECT_EQ(asked, QStringLiteral("The project has been modified. Save the changes?"));
        // The condition is never true, so this is a plain pause of 300 ms in which events still
        // run and the forwarded project can finish opening.
        WaitFor([] { return false; }, 300);
        EXPECT_EQ(w.projectFile, c.openAfter);
        VideoProject saved;
        ASSERT_TRUE(saved.Read(first));
        // A missing key also reads as 0, so this holds whether the first save wrote a zero offset
        // for b or none at all.
        EXPECT_EQ(saved.GetVideoOffsets().value(ab.at(1)), c.savedFirst ? 40 : 0);
        if (c.openAfter == other)
        {
            EXPECT_EQ(w.videos, QStringList{ab.at(0)});
        }
    }
}

// Saves a project with two panoramas, moves one video away, opens and saves the project, then
// brings the video back. The window leaves the missing video out of its list, while the project
// keeps the panoramas, the output path and all three offsets.
TEST_F(MainWindowUserWorkTest, MissingVideoKeepsTheReferencePanoramasAndSaysWhichCannotRender)
{
    // Each camera's video on its own card; the frame pictures beside the first one.
    QStringList abc;
    for (const char* cam : {"a", "b", "c"})
        abc += Videos(dir.File(QStringLiteral("card-%1").arg(QLatin1String(cam))),
                      {QStringLiteral("%1.mp4").arg(QLatin1String(cam))}, 20);
    // A failed Videos call adds nothing, so fewer than three entries means that at least one video
    // could not be made.
    if (abc.size() != 3)
        GTEST_SKIP() << "ffmpeg is needed";
    const QString p1 = SavePano(abc, QStringLiteral("p1.pano"));
    const QString p2 = SavePano(abc, QStringLiteral("p2.pano"));
    const QString file = dir.File(QStringLiteral("job.qvid"));
    const QMap<QString, int> offsets{{abc.at(0), 0}, {abc.at(1), 80}, {abc.at(2), 40}};
    {
        MainWindow w;
        w.onDragVideo(abc);
        w.onDragPano({p1, p2});
        ASSERT_EQ(w.videos, abc);
        w.project->SetVideoOffsets(offsets);
        // An output path set for p2 alone. It is easily lost if panoramas are dropped and added
        // again on load, so it is looked for in the saved file below.
        w.project->SetPanoOutput(p2, dir.File(QStringLiteral("out/p2.mp4")));
        w.projectFile = file;
        w.form().actionSaveProject->trigger();
        ASSERT_EQ(w.project->GetPanos(), (QStringList{p1, p2}));
    }
    const QByteArray before = Bytes(file);
    // The card of one camera is not mounted: its video is not there.
    const QString away = dir.File(QStringLiteral("away"));
    QDir().mkpath(away);
    // Moved rather than deleted, so the same file can return to its path for the last part of the
    // test.
    ASSERT_TRUE(QFile::rename(abc.at(2), away + QStringLiteral("/c.mp4")));

    MainWindow w;
    auto seen = AnswerEveryMessageBox({QMessageBox::Ok});
    ASSERT_TRUE(w.loadProject(file));
    ASSERT_TRUE(WaitFor([&] { return !seen->isEmpty(); }, 5000));
    // Joined into one text, so the checks do not depend on whether the details come in one box or
    // in several.
    const QString message = seen->join(QLatin1Char('\n'));
    EXPECT_TRUE(message.contains(QStringLiteral("Video files of the project cannot be found:"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(abc.at(2)))) << message.toStdString();
    // Which references wait for it.
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(p1)) && message.contains(QDir::toNativeSeparators(p2)))
        << message.toStdString();
    EXPECT_EQ(w.project->GetPanos(), (QStringList{p1, p2}));
    EXPECT_EQ(w.panoScene->items().size(), 6); // two panoramas: a group, its thumbnail and caption each
    EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
    EXPECT_EQ(w.videos, (QStringList{abc.at(0), abc.at(1)}));
    // Leaving out a missing video while loading is no edit by the user, so the window must not ask
    // to save because of it.
    EXPECT_FALSE(w.projectModified);

    // Saved again unchanged: nothing of what was read is lost.
    w.form().actionSaveProject->trigger();
    VideoProject saved;
    ASSERT_TRUE(saved.Read(file));
    EXPECT_EQ(saved.GetPanos(), (QStringList{p1, p2}));
    EXPECT_EQ(saved.GetPanoOutput(p2), dir.File(QStringLiteral("out/p2.mp4")));
    EXPECT_EQ(saved.GetVideoOffsets(), offsets);
    // The whole file is compared as well, which covers stored values that the getters above do not
    // ask for.
    EXPECT_EQ(Bytes(file), before);

    // The video back: the next open shows all three again.
    ASSERT_TRUE(QFile::rename(away + QStringLiteral("/c.mp4"), abc.at(2)));
    MainWindow again;
    ASSERT_TRUE(again.loadProject(file));
    EXPECT_EQ(again.videos, abc);
    EXPECT_EQ(again.project->GetPanos(), (QStringList{p1, p2}));
}

// Two rigs of different length show which project is open: the long one lasts 2000 ms and the
// short one 1000 ms. Importing the foreign panorama would drop the project's own videos and
// panoramas, so the window asks even when all is saved. A panorama of the same videos is just
// added.
TEST_F(MainWindowUserWorkTest, ImportingAnotherRigsPanoramaAsksFirstAndTakesItsTimeLine)
{
    const QStringList longRig =
        Videos(dir.File(QStringLiteral("long")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 50);
    const QStringList shortRig =
        Videos(dir.File(QStringLiteral("short")), {QStringLiteral("x.mp4"), QStringLiteral("y.mp4")}, 25);
    if (longRig.isEmpty() || shortRig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString own = SavePano(longRig, QStringLiteral("own.pano"));
    const QString sameRig = SavePano(longRig, QStringLiteral("second.pano"));
    const QString foreign = SavePano(shortRig, QStringLiteral("foreign.pano"));
    const QString file = dir.File(QStringLiteral("job.qvid"));
    {
        MainWindow w;
        // Importing the panorama alone is enough: its videos come along, as the time line's 2000
        // ms shows.
        w.onDragPano({own});
        ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
        ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 2000; }));
        w.projectFile = file;
        w.form().actionSaveProject->trigger();
    }
    const struct
    {
        const char* what;
        bool modify;
        QMessageBox::StandardButton answer;
        bool asked;
        bool replaced;
    } cases[] = {
        // A saved, unchanged project still holds videos and a panorama that would go.
        {"unchanged, Cancel: the project stays", false, QMessageBox::Cancel, true, false},
        {"unchanged, Replace: replaced", false, QMessageBox::Yes, true, true},
        {"modified, Cancel: the project stays", true, QMessageBox::Cancel, true, false},
        {"modified, Replace: replaced", true, QMessageBox::Yes, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MainWindow w;
        // The loop does not trigger Save, so each case starts from the same file with one panorama
        // and no offset on b.
        ASSERT_TRUE(w.loadProject(file));
        ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
        ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 2000; }, 3000)) << t->totalTime();
        if (c.modify)
        {
            w.soundSync->setVideos({{longRig.at(0), 0}, {longRig.at(1), 40}});
            w.onSoundSyncValidation();
            ASSERT_TRUE(w.projectModified);
            // A panorama of the same videos is only one more reference: not asked.
            auto none = AnswerNextMessageBox(QMessageBox::Cancel, 1000);
            w.onDragPano({sameRig});
            none->done = true;
            EXPECT_EQ(none->count, 0);
            EXPECT_EQ(w.project->GetPanos(), (QStringList{own, sameRig}));
        }
        auto question = AnswerNextMessageBox(c.answer);
        w.onDragPano({foreign});
        question->done = true;
        EXPECT_EQ(question->count, c.asked ? 1 : 0) << question->text.toStdString();
        // The question names what goes.
        EXPECT_TRUE(question->text.contains(QStringLiteral("a.mp4, b.mp4"))) << question->text.toStdString();
        EXPECT_TRUE(question->text.contains(QStringLiteral("own.pano"))) << question->text.toStdString();
        if (!c.replaced)
        {
            // The modified case took in sameRig before the question, so a cancelled import has to
            // leave two panoramas there, the unchanged case one.
            const QStringList panos = c.modify ? QStringList{own, sameRig} : QStringList{own};
            EXPECT_EQ(w.videos, longRig);
            EXPECT_EQ(w.project->GetPanos(), panos);
            EXPECT_EQ(w.project->GetVideoOffsets().value(longRig.at(1)), c.modify ? 40 : 0);
            EXPECT_EQ(w.projectModified, c.modify);
            continue;
        }
        EXPECT_EQ(w.videos, shortRig);
        EXPECT_EQ(w.project->GetPanos(), QStringList{foreign});
        // The time line is the new videos', In and Out included.
        ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 1000; }));
        qint64 start = -1, end = -1;
        t->getRangeTime(start, end);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 1000);
        EXPECT_EQ(w.project->GetEndTime(), 1000);
    }
}

// Moves the slider to 1200 ms and sets either In or Out there. With a length of 2000 ms, In gives
// the range 1200 to 2000 and Out gives 0 to 1200. The move itself must not mark the project; the
// button must.
TEST_F(MainWindowUserWorkTest, InAndOutMarkTheProjectModifiedAndAreSaved)
{
    const QStringList ab = Videos(dir.File(QStringLiteral("rig")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 50);
    if (ab.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString file = dir.File(QStringLiteral("job.qvid"));
    const struct
    {
        const char* button;
        qint64 start, end; // saved after the click at 1200 ms
    } cases[] = {{"toolButtonSetIn", 1200, 2000}, {"toolButtonSetOut", 0, 1200}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        {
            MainWindow w;
            w.onDragVideo(ab);
            ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
            ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 2000; }));
            w.projectFile = file;
            w.form().actionSaveProject->trigger();
            ASSERT_FALSE(w.projectModified);
            t->findChild<QAbstractSlider*>(QStringLiteral("horizontalSlider"))->setValue(1200);
            EXPECT_FALSE(w.projectModified) << "a position alone is no edit";
            t->findChild<QAbstractButton*>(QString::fromLatin1(c.button))->click();
            EXPECT_TRUE(w.projectModified);
            EXPECT_TRUE(w.isWindowModified());
            // Close asks; Save writes the new In or Out.
            auto question = AnswerNextMessageBox(QMessageBox::Save);
            // The project already has its file, so after the answer Save writes there and the
            // block ends. The file is read only once the window is gone.
            w.form().actionCloseProject->trigger();
            EXPECT_EQ(question->count, 1);
        }
        VideoProject saved;
        ASSERT_TRUE(saved.Read(file));
        EXPECT_EQ(saved.GetStartTime(), c.start);
        EXPECT_EQ(saved.GetEndTime(), c.end);
    }
}

// Offers three damaged files in each of the three ways a project can reach the window, nine runs
// in all. Each must give one message with the path and the reason, and leave the good project
// open.
TEST_F(MainWindowUserWorkTest, DamagedProjectFilesAreRefusedWithTheirNameAndWhy)
{
    const QStringList ab = Videos(dir.File(QStringLiteral("rig")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 10);
    if (ab.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString good = dir.File(QStringLiteral("good.qvid"));
    {
        MainWindow w;
        w.onDragVideo(ab);
        w.projectFile = good;
        w.form().actionSaveProject->trigger();
    }
    const QByteArray whole = Bytes(good);
    const struct
    {
        const char* name;
        // An empty array writes a file of zero bytes. The truncated one is the first half of a
        // real project, so it begins correctly and breaks off.
        QByteArray bytes;
    } files[] = {{"empty.qvid", {}}, {"truncated.qvid", whole.left(whole.size() / 2)}, {"text.qvid", "not xml at all\n"}};
    // The trace prints the plain number: 0 for the dialog, 1 for the command line, 2 for a second
    // start.
    enum Way
    {
        OpenDialog,
        CommandLine,
        SecondStart
    };
    for (const auto& f : files)
    {
        const QString path = dir.File(QString::fromLatin1(f.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(f.bytes);
        out.close();
        for (Way way : {OpenDialog, CommandLine, SecondStart})
        {
            SCOPED_TRACE(std::string(f.name) + " way " + std::to_string(way));
            MainWindow w;
            // A good project is opened first, so that a refused file has something it could
            // wrongly replace.
            ASSERT_TRUE(w.loadProject(good));
            auto seen = AnswerNextMessageBox(QMessageBox::Ok);
            if (way == OpenDialog)
            {
                auto chosen = AnswerNextFileDialog(path);
                w.form().actionOpenProject->trigger();
                EXPECT_EQ(chosen->count, 1);
            }
            else if (way == CommandLine)
            {
                // Sets the member and calls the loader directly, which stands in for a program
                // start with a file argument.
                w.fileToOpen = path;
                w.loadFileToOpen();
            }
            else
            {
                // Uses the same ForwardText that the child process sends, so the window has to
                // unpack a real message.
                w.onWakeUp(Application::ForwardText({path}));
            }
            EXPECT_EQ(seen->count, 1);
            EXPECT_TRUE(seen->text.contains(QDir::toNativeSeparators(path))) << seen->text.toStdString();
            EXPECT_TRUE(seen->text.contains(QStringLiteral("Invalid video project file"))) << seen->text.toStdString();
            // What was open stays open.
            EXPECT_EQ(w.projectFile, good);
            EXPECT_EQ(w.videos, ab);
        }
    }
}

// Types different names into the save dialog and checks which file results. A name without the
// extension gets it, and the question about an existing file has to concern the completed name:
// typing p3 collides with p3.qvid.
TEST_F(MainWindowUserWorkTest, SavedProjectGetsItsExtensionAndGoesIntoTheRecentFiles)
{
    const QStringList ab = Videos(dir.File(QStringLiteral("rig")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 10);
    if (ab.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    QFile earlier(dir.File(QStringLiteral("p3.qvid")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("<qvid/>\n");
    earlier.close();
    // The order matters for p3: the No case must still find the old content, and the Yes case
    // after it overwrites that content.
    const struct
    {
        const char* typed;
        const char* written; // empty: nothing written
        QMessageBox::StandardButton replace; // the answer to "already exists", NoButton: not asked
    } cases[] = {
        {"p1", "p1.qvid", QMessageBox::NoButton},
        {"p2.qvid", "p2.qvid", QMessageBox::NoButton},
        {"p3", "", QMessageBox::No},
        {"p3", "p3.qvid", QMessageBox::Yes},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        MainWindow w;
        w.onDragVideo(ab);
        auto chosen = AnswerNextFileDialog(dir.File(QString::fromLatin1(c.typed)));
        // NoButton means that no question is expected. The helper still gets Cancel, so a box that
        // opens wrongly is closed and counted instead of blocking the test.
        auto asked = AnswerNextMessageBox(c.replace == QMessageBox::NoButton ? QMessageBox::Cancel : c.replace, 3000);
        w.form().actionSaveProjectAs->trigger();
        asked->done = true;
        EXPECT_EQ(chosen->count, 1);
        EXPECT_EQ(asked->count, c.replace == QMessageBox::NoButton ? 0 : 1);
        EXPECT_FALSE(QFileInfo::exists(dir.File(QString::fromLatin1(c.typed)) + QStringLiteral(".qvid.qvid")));
        if (*c.written == 0)
        {
            EXPECT_EQ(Bytes(earlier.fileName()), QByteArray("<qvid/>\n"));
            // The dropped videos are still unsaved after the refusal, so the mark must stay or
            // they could be lost without a question.
            EXPECT_TRUE(w.projectModified);
            continue;
        }
        const QString written = dir.File(QString::fromLatin1(c.written));
        VideoProject saved;
        ASSERT_TRUE(saved.Read(written));
        EXPECT_EQ(saved.GetVideos(), ab);
        EXPECT_EQ(w.projectFile, written);
        // In the menu and in the store at once, before any exit.
        const QStringList stored =
            ApplicationStore()->readStringList(QStringLiteral("application/recentFiles"), QStringList());
        // Read from the store while the window still exists, so a list written only on exit would
        // fail here. The newest entry is expected first.
        EXPECT_EQ(stored.value(0), written);
        EXPECT_EQ(w.form().actionRecentFiles->menu()->actions().value(0)->data().toString(), written);
    }
    // Opened, it is stored at once as well.
    MainWindow w;
    // The file saved last was p3.qvid, so p1.qvid has to move to the front; it cannot be there
    // already.
    ASSERT_TRUE(w.loadProject(dir.File(QStringLiteral("p1.qvid"))));
    EXPECT_EQ(ApplicationStore()->readStringList(QStringLiteral("application/recentFiles"), QStringList()).value(0),
              dir.File(QStringLiteral("p1.qvid")));
}

// Changes the time field by key, by step and by typing, and follows each new time through the
// seeker, the project and the seek signal. The videos have 100 frames, 4000 ms, which leaves room
// for the largest step at 3000.
TEST_F(MainWindowUserWorkTest, EveryChangeOfTheTimeFieldSeeks)
{
    const QStringList ab = Videos(dir.File(QStringLiteral("rig")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 100);
    if (ab.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    // The window is shown because focus and key presses are sent to one of its fields.
    w.show();
    w.onDragVideo(ab);
    ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
    ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 4000; }));
    auto* field = t->findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
    ASSERT_NE(field, nullptr);
    // The signal is overloaded, so qOverload picks the variant that carries the time as an int.
    QSignalSpy seeks(t, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek));
    field->setFocus();
    // The arrow keys change the current section. With the seconds chosen, one step is 1000 ms.
    field->setCurrentSection(QDateTimeEdit::SecondSection);
    const struct
    {
        const char* how;
        std::function<void()> act;
        // The time expected after the step, not its size. The steps build on each other: 0, 1000,
        // 2000, back to 1000, 2000, then the typed 3000.
        int ms;
    } steps[] = {
        {"Up", [&] { QTest::keyClick(field, Qt::Key_Up); }, 1000},
        {"Up again", [&] { QTest::keyClick(field, Qt::Key_Up); }, 2000},
        {"Down", [&] { QTest::keyClick(field, Qt::Key_Down); }, 1000},
        {"the arrow", [&] { field->stepUp(); }, 2000},
        {"typed and Enter", [&] {
             // Selects the whole text first, so the typed time replaces it instead of going in at
             // the cursor.
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, QStringLiteral("00:00:03,000"));
             QTest::keyClick(field, Qt::Key_Return);
         }, 3000},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.how);
        const qsizetype before = seeks.size();
        s.act();
        EXPECT_EQ(QTime(0, 0).msecsTo(field->time()), s.ms);
        EXPECT_EQ(t->value(), s.ms);
        // The window's time (Stitch and the synchronisation use it) and the players follow.
        EXPECT_EQ(w.project->GetCurrentTime(), s.ms);
        // ASSERT because last() must not be called on an empty list. Comparing with the earlier
        // count also makes sure that this step sent a signal of its own.
        ASSERT_GT(seeks.size(), before);
        EXPECT_EQ(seeks.last().at(0).toInt(), s.ms);
    }
}

// Types a width that is one too large into the render dialog, then applies a smaller one. The
// refusal has to be explained at the field, and the rewritten panorama file must differ in the
// width while its thumbnail and fit mode stay as they were.
TEST_F(MainWindowUserWorkTest, RenderDialogSaysWhatItCannotTakeAndRewritesOnlyWhatChanged)
{
    const QStringList ab = Videos(dir.File(QStringLiteral("rig")), {QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 10);
    if (ab.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString pano = SavePano(ab, QStringLiteral("ref.pano"), true);
    const QByteArray before = Bytes(pano);
    // Cuts the text from an opening tag up to its closing tag. A missing tag gives an empty array,
    // so the thumbnail is first checked not to be empty; otherwise two missing ones would compare
    // as equal.
    const auto block = [](const QByteArray& text, const QByteArray& tag) {
        const qsizetype at = text.indexOf("<" + tag + ">");
        return at < 0 ? QByteArray() : text.mid(at, text.indexOf("</" + tag + ">", at) - at);
    };
    ASSERT_FALSE(block(before, "Thumbnail").isEmpty());
    MainWindow w;
    w.show();
    w.onDragVideo(ab);
    w.onDragPano({pano});
    ASSERT_FALSE(w.panoScene->items().isEmpty());
    // The scene also holds thumbnails and captions, so the cast picks out the panorama items,
    // which are the ones to select for rendering.
    for (QGraphicsItem* i : w.panoScene->items())
        if (dynamic_cast<GraphicsItemPano*>(i))
            i->setSelected(true);
    w.projectFile = dir.File(QStringLiteral("job.qvid"));
    w.form().actionSaveProject->trigger();
    ASSERT_FALSE(w.projectModified);

    // Filled by the handler below while the click that opens the dialog has not returned yet, and
    // checked after it has.
    QString said, typedText;
    int widthMax = 0, widthSet = 0;
    auto render = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        auto* width = d->findChild<QSpinBox*>(QStringLiteral("spinBoxWidth"));
        auto* buttons = d->findChild<QDialogButtonBox*>();
        // Without the two widgets the dialog is rejected, so the click returns and the checks
        // further down fail instead of the test hanging.
        if (!width || !buttons)
            return d->reject();
        widthMax = width->maximum();
        const int shown = width->value();
        // One pixel more than the reference's own width, typed: refused, and said so.
        width->setFocus();
        QTest::keyClick(width, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(width, QString::number(widthMax + 1));
        typedText = width->text() + " max " + QString::number(widthMax);
        // Kept as typed until Enter; then refused and said at the field (and as its tip),
        // and the dialog stays for the user to read it.
        EXPECT_EQ(width->text(), QString::number(widthMax + 1));
        QTest::keyClick(width, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        // After the refusal the field goes back to the value it showed on opening, not to the
        // maximum.
        EXPECT_EQ(width->value(), shown);
        said = width->toolTip();
        // Stays 40 below the maximum, so it is accepted and the file has a real change to take up.
        widthSet = widthMax - 40;
        width->setValue(widthSet);
        buttons->button(QDialogButtonBox::Apply)->click();
    });
    w.form().pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    EXPECT_TRUE(said.contains(QString::number(widthMax))) << said.toStdString() << " (typed: " << typedText.toStdString()
                                                          << ")";
    // Apply started nothing; the reference keeps what the page does not edit.
    EXPECT_FALSE(w.panoVideo->isRunning());
    const QByteArray after = Bytes(pano);
    EXPECT_NE(after, before);
    EXPECT_EQ(block(after, "Thumbnail"), block(before, "Thumbnail"));
    EXPECT_EQ(block(after, "FitMode"), block(before, "FitMode"));
    EXPECT_TRUE(block(before, "FitMode").contains("2")) << block(before, "FitMode").toStdString();
    EXPECT_TRUE(MainWindow::IsCompletePanoFile(pano));
    PanoDef reread(0);
    {
        CmdDef command;
        command.AddPanoProject(pano);
        // Cmd receives a pointer to the command, which is declared first and so is destroyed after
        // it.
        Cmd run(&command);
        std::vector<GroupDef*> groups;
        std::vector<PanoDef*> panos;
        run.Execute(groups, panos);
        ASSERT_FALSE(panos.empty());
        // Copied out before the deletes, because Execute hands back objects that this block has to
        // free, and the width is checked after it ends.
        reread = *panos.front();
        for (PanoDef* p : panos)
            delete p;
        for (GroupDef* g : groups)
            delete g;
    }
    EXPECT_EQ(reread.NCols, widthSet);
}
