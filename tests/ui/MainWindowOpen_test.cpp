// Opening without losing work: a file that cannot be read is found out before anything
// of the open project is given up; a reference panorama rewritten from other videos asks
// as an import does; videos moved to another folder are found there with everything the
// project holds about them.
#include "../kernel/support/SyntheticRig.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiGroupBoxDrop.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "video/workflow/PanoVideo.h"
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
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace
{
class MainWindowOpenTest : public ::testing::Test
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

    // Videos of 25 frames (1 s) in `folder`, in path order; empty without ffmpeg.
    static QStringList Videos(const QString& folder, const QStringList& names)
    {
        QDir().mkpath(folder);
        QStringList out;
        for (const QString& n : names) {
            const QString path = folder + QLatin1Char('/') + n;
            if (!QFileInfo::exists(path) && !SyntheticVideo::Make(path, 25))
                return {};
            out << path;
        }
        out.sort();
        return out;
    }

    // A reference panorama whose pictures are frames of `videos`, saved at `path`, the
    // pictures beside the first video.
    static void SavePano(const QStringList& videos, const QString& path)
    {
        const QString folder = QFileInfo(videos.first()).absolutePath();
        SyntheticRig::Rig rig(
            SyntheticRig::Rig::Ring(int(videos.size()), SyntheticRig::Lens::Rectilinear, 160, 120, 120.0));
        const QStringList written = rig.WritePictures(folder);
        QStringList frames;
        for (int i = 0; i < written.size(); ++i) {
            const QString frame =
                folder + QStringLiteral("/000000-") + QFileInfo(videos.at(i)).fileName() + QStringLiteral(".tif");
            QFile::remove(frame);
            EXPECT_TRUE(QFile::rename(written[i], frame));
            frames << frame;
        }
        auto doc = rig.Document(400, 200, frames);
        // Written beside and moved over, as an editor replaces a file.
        const QString temp = path + QStringLiteral(".new.pano");
        QString error;
        EXPECT_TRUE(doc->pano.SaveProject(temp, &error)) << error.toStdString();
        QFile::remove(path);
        EXPECT_TRUE(QFile::rename(temp, path));
    }

    static void Drop(QWidget* target, const QStringList& files)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls.append(QUrl::fromLocalFile(f));
        data.setUrls(urls);
        QDropEvent e(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject*>(target)->event(&e);
    }

    static qint64 InPoint(MainWindow& w)
    {
        qint64 start = -1, end = -1;
        w.form().widgetTimeLine->getRangeTime(start, end);
        return start;
    }

    static void SetIn(MainWindow& w, int ms)
    {
        ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
        ASSERT_TRUE(WaitFor([&] { return t->totalTime() > 0; }));
        t->findChild<QAbstractSlider*>(QStringLiteral("horizontalSlider"))->setValue(ms);
        t->findChild<QAbstractButton*>(QStringLiteral("toolButtonSetIn"))->click();
    }

    static inline VideoOutputRules rules;
    ScratchDir dir;
};
} // namespace

// Open, a recent file, a drop on the window and a second start with a file that is no
// project: the open project, its unsaved changes and the waiting batch job stay, and no
// question comes before the error. A readable project is asked about first, as before.
TEST_F(MainWindowOpenTest, AFileThatCannotBeReadCostsNothing)
{
    const QStringList rig = Videos(dir.File(QStringLiteral("rig")), {"a.mp4", "b.mp4"});
    if (rig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString broken = dir.File(QStringLiteral("broken.qvid"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<VideoProject><unclosed>");
    }
    const QString good = dir.File(QStringLiteral("good.qvid"));
    {
        VideoProject p;
        ASSERT_TRUE(p.Write(good));
    }

    enum How { OpenCommand, RecentFile, DropOnWindow, SecondStart };
    const struct
    {
        const char* what;
        How how;
        QString file;
        bool asked;
    } cases[] = {
        {"open command, broken file", OpenCommand, broken, false},
        {"recent file, broken file", RecentFile, broken, false},
        {"drop on the window, broken file", DropOnWindow, broken, false},
        {"second start, a video", SecondStart, rig.first(), false},
        {"second start, broken file", SecondStart, broken, false},
        {"open command, readable file (cancelled)", OpenCommand, good, true},
        {"drop on the window, readable file (cancelled)", DropOnWindow, good, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ApplicationStore()->setValue(QStringLiteral("application/recentFiles"), QStringList{c.file});
        MainWindow w;
        w.onDragVideo(rig);
        ASSERT_EQ(w.videos, rig);
        w.onBatchJobCreated(new PanoVideo(w.project));
        ASSERT_TRUE(w.projectModified);

        auto seen = AnswerEveryMessageBox({QMessageBox::Cancel}, 1500);
        switch (c.how) {
        case OpenCommand: {
            auto chosen = AnswerNextFileDialog(c.file);
            w.form().actionOpenProject->trigger();
            EXPECT_EQ(chosen->count, 1);
            break;
        }
        case RecentFile: w.form().actionRecentFiles->menu()->actions().value(0)->trigger(); break;
        case DropOnWindow: Drop(&w, {c.file}); break;
        case SecondStart: w.onWakeUp(QStringLiteral("\"%1\"").arg(c.file)); break;
        }
        QTest::qWait(50);
        const QString said = seen->join(QStringLiteral("\n---\n"));
        EXPECT_EQ(said.contains(QStringLiteral("Save the changes?")), c.asked) << said.toStdString();
        if (!c.asked) {
            EXPECT_TRUE(said.contains(QStringLiteral("cannot be opened"))) << said.toStdString();
        }
        EXPECT_EQ(w.videos, rig);
        EXPECT_EQ(w.batchJobs.size(), 1);
        EXPECT_TRUE(w.projectModified);
        EXPECT_TRUE(w.projectFile.isEmpty());
        DropPendingModalAnswers();
    }
}

// The watched reference is rewritten from other videos: the question names what goes.
// Cancel keeps the videos, their offsets, the In point and the other reference (the
// rewritten one leaves, it no longer fits them); Replace takes the other videos.
TEST_F(MainWindowOpenTest, AReferenceRewrittenFromOtherVideosAsksFirst)
{
    const QStringList rig = Videos(dir.File(QStringLiteral("rig")), {"a.mp4", "b.mp4"});
    const QStringList other = Videos(dir.File(QStringLiteral("other")), {"x.mp4", "y.mp4"});
    if (rig.isEmpty() || other.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QMap<QString, int> offsets{{rig[0], 0}, {rig[1], 120}};
    for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Replace" : "Cancel");
        const QString ref = dir.File(QStringLiteral("rig/ref.pano"));
        const QString second = dir.File(QStringLiteral("rig/second.pano"));
        SavePano(rig, ref);
        SavePano(rig, second);
        MainWindow w;
        w.onDragVideo(rig);
        w.onDragPano({ref, second});
        ASSERT_EQ(w.project->GetPanos(), (QStringList{ref, second}));
        w.project->SetVideoOffsets(offsets);
        SetIn(w, 400);

        auto question = AnswerNextMessageBox(answer);
        SavePano(other, ref);
        ASSERT_TRUE(WaitFor([&] { return question->count == 1; }, 10000));
        EXPECT_EQ(question->title, QStringLiteral("Replace the videos"));
        for (const char* named : {"a.mp4, b.mp4", "b.mp4 (120 ms)", "In and Out: 0.400 s", "second.pano"})
            EXPECT_TRUE(question->text.contains(QLatin1String(named))) << named << " in\n" << question->text.toStdString();
        if (answer == QMessageBox::Yes) {
            ASSERT_TRUE(WaitFor([&] { return w.videos == other; }, 5000));
            EXPECT_EQ(w.project->GetPanos(), QStringList{ref});
            continue;
        }
        QTest::qWait(300); // a second notice of the same change asks nothing more
        EXPECT_EQ(question->count, 1);
        EXPECT_EQ(w.videos, rig);
        EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
        EXPECT_EQ(InPoint(w), 400);
        EXPECT_EQ(w.project->GetPanos(), QStringList{second});
    }
}

// Where moved videos are looked for below a folder: by name, or in the folders they were
// in when cameras name their files alike.
TEST(MainWindowFindMoved, ByNameOrByTheFoldersTheyWereIn)
{
    ScratchDir dir;
    const auto touch = [&](const QString& name) {
        const QString path = dir.File(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    };
    touch(QStringLiteral("flat/a.mp4"));
    touch(QStringLiteral("cards/cam1/clip.mp4"));
    touch(QStringLiteral("cards/cam2/clip.mp4"));
    const struct
    {
        const char* what;
        QStringList missing;
        const char* folder;
        QStringList found;
    } cases[] = {
        {"by name", {"/old/rig/a.mp4", "/old/rig/b.mp4"}, "flat", {dir.File("flat/a.mp4")}},
        {"alike names, by their folders",
         {"/media/x/cam1/clip.mp4", "/media/y/cam2/clip.mp4"},
         "cards",
         {dir.File("cards/cam1/clip.mp4"), dir.File("cards/cam2/clip.mp4")}},
        {"not there", {"/old/z.mp4"}, "cards", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MainWindow::FindMovedVideos(c.missing, dir.File(QLatin1String(c.folder))), c.found);
    }
}

// The project's videos moved to a subfolder: the open says so and offers to look; the
// folder chosen brings them back with their offsets, In point and reference. Imported
// from there instead, they are taken without the question, keeping the same.
TEST_F(MainWindowOpenTest, MovedVideosAreFoundAndKeepTheProject)
{
    const QStringList rig = Videos(dir.File(QStringLiteral("rig")), {"a.mp4", "b.mp4"});
    if (rig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString ref = dir.File(QStringLiteral("rig/ref.pano"));
    SavePano(rig, ref);
    const QString file = dir.File(QStringLiteral("job.qvid"));
    const QMap<QString, int> offsets{{rig[0], 0}, {rig[1], 200}};
    {
        MainWindow w;
        w.onDragVideo(rig);
        w.onDragPano({ref});
        w.soundSync->setVideos(offsets);
        w.onSoundSyncValidation();
        SetIn(w, 300);
        w.projectFile = file;
        w.form().actionSaveProject->trigger();
        ASSERT_FALSE(w.projectModified);
    }
    const QString moved = dir.File(QStringLiteral("rig/sub"));
    QDir().mkpath(moved);
    const QStringList now{moved + QStringLiteral("/a.mp4"), moved + QStringLiteral("/b.mp4")};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(QFile::rename(rig[i], now[i]));
    const QMap<QString, int> movedOffsets{{now[0], 0}, {now[1], 200}};

    for (bool look : {true, false}) {
        SCOPED_TRACE(look ? "looked for in a folder" : "imported from there");
        MainWindow w;
        std::shared_ptr<QStringList> again;
        auto told = AnswerNextModal<QMessageBox>([look, &again](QMessageBox* box, ModalSeen& seen) {
            seen.text = box->text();
            // Videos still missing after the look are said again.
            again = AnswerEveryMessageBox({QMessageBox::Ok}, 3000);
            for (QAbstractButton* b : box->buttons())
                if (look && b->text() == QStringLiteral("Look in a folder..."))
                    return b->click();
            box->button(QMessageBox::Ok)->click();
        });
        auto chosen = look ? AnswerNextFileDialog(moved) : std::shared_ptr<ModalSeen>();
        ASSERT_TRUE(w.loadProject(file));
        ASSERT_EQ(told->count, 1);
        EXPECT_TRUE(told->text.contains(QStringLiteral("Video files of the project cannot be found:")));
        if (look) {
            EXPECT_EQ(chosen->count, 1);
            EXPECT_TRUE(again && again->isEmpty()) << (again ? again->join('\n').toStdString() : std::string());
        } else {
            EXPECT_TRUE(w.videos.isEmpty());
            auto none = AnswerEveryMessageBox({QMessageBox::Cancel}, 500);
            Drop(w.form().groupBoxVideo, now);
            QTest::qWait(600);
            EXPECT_TRUE(none->isEmpty()) << none->join('\n').toStdString();
        }
        EXPECT_EQ(w.videos, now);
        EXPECT_EQ(w.project->GetVideoOffsets(), movedOffsets);
        EXPECT_EQ(w.project->GetPanos(), QStringList{ref});
        EXPECT_EQ(InPoint(w), 300);
        EXPECT_TRUE(w.projectModified) << "the new place is the user's to save";
        w.form().actionSaveProject->trigger();
        VideoProject saved;
        ASSERT_TRUE(saved.Read(file));
        EXPECT_EQ(saved.GetVideoOffsets(), movedOffsets);
        EXPECT_EQ(saved.GetStartTime(), 300);
        // The next case opens the project as it was saved at first.
        VideoProject original = saved;
        original.SetVideoOffsets(offsets);
        ASSERT_TRUE(original.Write(file));
        DropPendingModalAnswers();
    }
}
