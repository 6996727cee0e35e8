// What the window says of a project and a render is what is so: an untitled project's
// changes show in the title bar as a saved one's do; Ok in the render dialog with nothing
// changed leaves the project unmodified; a camera without sound is not taken silently as
// the sound source; a render that kept nothing says so and names the earlier output it
// left alone; a second start hands over a name holding a double quote whole; SIGTERM,
// SIGINT and SIGHUP end the program as closing it does.
#include "../kernel/support/SyntheticRig.h"
#include "DAzido/ZPoolMemManager.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "ZImage/ZImage.h"
#include "kernel/document/PanoDef.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiStatusBar.h"
#include "ui/settings/UIRenderSettings.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoProject.h"

#include "job/RigJob.h"
#include "support/ModalAnswers.h"
#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "support/WindowModules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <csignal>

namespace
{
// Runs a real MainWindow against small synthetic videos and reads back what its title, status bar,
// dialogs and project flags say. The suite starts the window modules once and shares one rules
// object, while each test has its own scratch folder and starts from cleared settings. Most tests
// call Open to get a two-camera rig with a selected panorama and an output path, then arm an
// answer for the coming dialog and only then click, because a modal dialog holds the click until
// it is closed. TaskOver waits for a render to end before flags are checked. The last test stands
// outside the fixture and starts the program as a separate process.
class MainWindowEndStatesTest : public ::testing::Test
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
        // The global pointer is cleared before the engine globals are released, so it no longer
        // points at the suite's rules during that release.
        VideoOutputRules::SetGlobal(nullptr);
        EngineGlobals::Release();
    }
    void SetUp() override
    {
        // Nothing a previous test left in the settings can change this one. The update time below
        // must follow the clear, which would remove it.
        ApplicationStore()->settings().clear();
        ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    }

    // A camera's video with a sine tone, as a camera with a microphone makes it.
    static bool MakeWithSound(const QString& path, int frames)
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            return false;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Both lavfi sources are endless. The frame count ends the picture and -shortest then ends
        // the tone with it, so 10 frames at 25 fps give a file of about 0.4 s. The 64x48 size
        // matches the lens that Open gives its rig.
        p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-f", "lavfi", "-i",
                         "sine=f=440:r=48000", "-frames:v", QString::number(frames), "-pix_fmt", "yuv420p", "-c:v",
                         "libx264", "-c:a", "aac", "-shortest", path});
        // The order matters: the exit status and code mean something only once the process has
        // finished. A failed start or a run beyond 60 s gives false as well.
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Two cameras (the first with sound when asked) and a reference panorama of their
    // frames, opened in the window with the panorama selected.
    bool Open(MainWindow& w, bool firstHasSound = false)
    {
        // False covers a video that could not be made, a panorama that could not be saved and a
        // panorama that did not end up selected in the scene. The output path is set only near the
        // end, so it is valid only after true.
        const QString folder = dir.File(QStringLiteral("rig"));
        QDir().mkpath(folder);
        const QStringList videos{folder + QStringLiteral("/a.mp4"), folder + QStringLiteral("/b.mp4")};
        if (!(firstHasSound ? MakeWithSound(videos[0], 10) : SyntheticVideo::Make(videos[0], 10))
            || !SyntheticVideo::Make(videos[1], 10))
            return false;
        SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(2, SyntheticRig::Lens::Rectilinear, 64, 48, 120.0));
        QStringList frames;
        for (int i = 0; i < videos.size(); ++i)
        {
            // The picture's name carries its video's whole file name, so a.mp4 gives
            // 000000-a.mp4.tif.
            const QString frame =
                folder + QStringLiteral("/000000-") + QFileInfo(videos.at(i)).fileName() + QStringLiteral(".tif");
            ZImage picture;
            rig.Picture(i, picture);
            picture.Save(frame, QStringLiteral("tif"), -1, QString());
            frames << frame;
        }
        auto doc = rig.Document(200, 100, frames);
        // Every picture shown, in one blended layer, as a stitched panorama has them.
        doc->pano.BlendedLayers.resize(1);
        for (int i = 0; i < int(videos.size()); ++i)
            doc->pano.BlendedLayers[0].entries.push_back(ImageLayerRecord(i, 1, 1, 1));
        const QString pano = folder + QStringLiteral("/ref.pano");
        QString error;
        if (!doc->pano.SaveProject(pano, &error))
            return false;
        // The videos go in before the panorama, whose pictures are named after them, so the window
        // already holds both cameras when it reads the panorama.
        w.onDragVideo(videos);
        w.onDragPano({pano});
        // The cast picks out the panorama items, since a scene may hold other kinds of item too.
        for (QGraphicsItem* i : w.panoScene->items())
            if (dynamic_cast<GraphicsItemPano*>(i))
                i->setSelected(true);
        output = folder + QStringLiteral("/out.mp4");
        w.project->SetPanoOutput(w.project->GetCurrentPano(), output);
        return !w.panoScene->selectedItems().isEmpty();
    }

    static bool TaskOver(MainWindow& w)
    {
        // Both conditions are needed: the task can have stopped while the window has yet to handle
        // its end, and the enabled button shows that it has. Gives false after two minutes.
        return WaitFor([&] { return !w.panoVideo->isRunning() && w.form().pushButtonProcessPanorama->isEnabled(); },
                       120000);
    }

    // Static because the static suite set-up passes its address on, and it has to outlive every
    // window of the suite.
    static inline VideoOutputRules rules;
    // GoogleTest builds a new fixture object for each test, so files are shared between the passes
    // of a loop inside one test but not between tests.
    ScratchDir dir;
    QString output;
};
} // namespace

TEST_F(MainWindowEndStatesTest, ChangesShowInTheTitleBarWithOrWithoutAProjectFile)
{
    for (const bool titled : {false, true})
    {
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        if (titled)
        {
            // With a file name already set, saving has no need to ask for one.
            w.projectFile = dir.File(QStringLiteral("job.qvid"));
            w.form().actionSaveProject->trigger();
        }
        // Read from the native window because windowTitle() returns the raw text, in which Qt's
        // "[*]" placeholder holds a star whether or not the window is modified. The native window
        // exists only once the widget has been shown.
        ASSERT_FALSE(w.windowHandle()->title().contains(QLatin1Char('*'))) << titled;
        const QString folder = dir.File(QStringLiteral("v"));
        QDir().mkpath(folder);
        const QString video = folder + QStringLiteral("/a.mp4");
        // The second pass finds the video of the first still in the scratch folder and uses it
        // again.
        if (!QFileInfo::exists(video) && !SyntheticVideo::Make(video, 5))
            GTEST_SKIP() << "ffmpeg is needed";
        w.onDragVideo({video});
        ASSERT_TRUE(w.projectModified);
        EXPECT_TRUE(w.windowHandle()->title().contains(QLatin1Char('*')))
            << titled << " " << w.windowHandle()->title().toStdString();
        // Armed before the trigger, which does not return until the box is answered. The count of
        // 1 shows that closing asked once, in the untitled pass too.
        auto discard = AnswerNextMessageBox(QMessageBox::Discard);
        w.form().actionCloseProject->trigger();
        EXPECT_EQ(discard->count, 1);
        EXPECT_FALSE(w.windowHandle()->title().contains(QLatin1Char('*')));
    }
}

TEST_F(MainWindowEndStatesTest, OkWithNothingChangedRendersWithoutMarkingTheProject)
{
    MainWindow w;
    w.show();
    if (!Open(w))
        GTEST_SKIP() << "ffmpeg is needed";
    // Saving first gives a known unmodified state, so any mark found after the render comes from
    // the dialog or the render.
    w.projectFile = dir.File(QStringLiteral("job.qvid"));
    w.form().actionSaveProject->trigger();
    ASSERT_FALSE(w.projectModified);
    auto render = AnswerNextModal<ZuiDialogSettings>([](ZuiDialogSettings* d, ModalSeen&) {
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Whatever the render's own end, the project is as it was saved.
    auto errors = AnswerEveryMessageBox({QMessageBox::Ok});
    w.form().pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    // The flags are read only after the task is over, so a change made while the render ends is
    // caught as well.
    ASSERT_TRUE(TaskOver(w));
    EXPECT_FALSE(w.projectModified);
    EXPECT_FALSE(w.isWindowModified());
}

TEST_F(MainWindowEndStatesTest, ACameraWithoutSoundIsMarkedSaidAndAskedAboutBeforeTheRender)
{
    MainWindow w;
    w.show();
    if (!Open(w, true))
        GTEST_SKIP() << "ffmpeg is needed";
    EXPECT_TRUE(ProbeVideoSound(w.videos.at(0)));
    EXPECT_FALSE(ProbeVideoSound(w.videos.at(1)));
    // A file that cannot be opened counts as having no sound.
    EXPECT_FALSE(ProbeVideoSound(dir.File(QStringLiteral("missing.mp4"))));
    QStringList items;
    // Each flag starts at the opposite of what is expected, so a handler that never ran or left
    // early fails the checks below.
    bool noteFirst = true, noteSecond = false, stayed = false;
    QString asked;
    auto render = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        auto* source = d->findChild<QComboBox*>(QStringLiteral("comboBoxAudioSource"));
        auto* note = d->findChild<QLabel*>(QStringLiteral("labelNoSound"));
        // Closing the dialog lets the click that opened it return; the test then fails on the
        // empty item list instead of hanging.
        if (!source || !note)
            return d->reject();
        for (int i = 0; i < source->count(); ++i)
            items << source->itemText(i);
        source->setCurrentIndex(0);
        noteFirst = note->isVisible();
        source->setCurrentIndex(1);
        noteSecond = note->isVisible() && !note->text().isEmpty();
        // Ok asks; No returns to the dialog.
        auto no = AnswerNextMessageBox(QMessageBox::No);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // The click on Ok returns only after the box was answered, so its text is filled in by
        // now.
        asked = no->text;
        // Read before the reject below, which would hide the dialog in any case.
        stayed = d->isVisible();
        d->reject();
    });
    w.form().pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    EXPECT_EQ(items, QStringList({"a.mp4", "b.mp4 (no sound)"}));
    EXPECT_FALSE(noteFirst);
    EXPECT_TRUE(noteSecond);
    EXPECT_TRUE(asked.contains(QStringLiteral("b.mp4"))) << asked.toStdString();
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(w.panoVideo->isRunning());
    // The camera without sound was the dialog's last choice, but a rejected dialog must not write
    // it to the project.
    EXPECT_EQ(w.project->GetAudioSource(), 0);
}

TEST_F(MainWindowEndStatesTest, ARenderThatKeptNothingSaysSoAndNamesTheEarlierOutput)
{
    for (const bool earlier : {false, true})
    {
        MainWindow w;
        if (!Open(w))
            GTEST_SKIP() << "ffmpeg is needed";
        // Clears the path so that only the branch below decides whether an earlier output exists.
        QFile::remove(output);
        if (earlier)
        {
            QFile old(output);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("an earlier render");
        }
        // As the render task ends when the disk filled up: no file written, not complete.
        Q_EMIT w.panoVideo->renderEnded({}, false);
        // The report has to arrive before this call, which turns it into the message. The slot is
        // called by name, and invokeMethod gives false if there is none with that name.
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "endProgress"));
        const QString said =
            earlier ? QStringLiteral("Render stopped: nothing was kept. The earlier %1 is left as it was.").arg(output)
                    : QStringLiteral("Render stopped: nothing was kept.");
        EXPECT_EQ(w.statusBar()->currentMessage().toStdString(), said.toStdString());
    }
}

TEST_F(MainWindowEndStatesTest, ALongReportWrapsInTheStatusBarInsteadOfBeingCut)
{
    MainWindow w;
    w.resize(700, 500);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString folder = dir.File(QStringLiteral("a folder with a rather long name for the batch outputs"));
    // A batch of three, as its jobs report their ends.
    for (const char* name : {"first job.mp4", "second job.mp4", "third job.mp4"})
        Q_EMIT w.panoVideo->renderEnded({folder + QLatin1Char('/') + QLatin1String(name)}, true);
    // Called once after three reports, so the message must have gathered all three names and not
    // just the last.
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "endProgress"));
    // Gives the layout a moment to settle before its geometry is measured.
    QTest::qWait(50);
    auto* bar = qobject_cast<ZuiStatusBar*>(w.statusBar());
    ASSERT_NE(bar, nullptr);
    const QString said = bar->currentMessage();
    for (const char* name : {"first job.mp4", "second job.mp4", "third job.mp4"})
        EXPECT_TRUE(said.contains(QLatin1String(name))) << said.toStdString();
    const QRect area = bar->messageArea();
    // The hidden progress gives its room back, and the lines the text needs fit in the bar.
    EXPECT_GT(area.width(), bar->width() * 8 / 10);
    // The rectangle has the message area's width, which sets the wrapping, and a height so large
    // that it never limits the result.
    const QRect needed = bar->fontMetrics().boundingRect(QRect(0, 0, area.width(), 1 << 20), Qt::TextWordWrap, said);
    // Guards the next check, which would prove nothing if the text fitted on one line.
    EXPECT_GT(needed.height(), bar->fontMetrics().height()) << "the report should need more than one line here";
    EXPECT_LE(needed.height(), area.height());
}

TEST_F(MainWindowEndStatesTest, AStopSignalDuringARenderLeavesNoTemporary)
{
    MainWindow w;
    w.show();
    if (!Open(w))
        GTEST_SKIP() << "ffmpeg is needed";
    auto render = RigJob::AnswerRender(QString());
    auto errors = AnswerEveryMessageBox({QMessageBox::Ok});
    w.form().pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    const QString folder = QFileInfo(output).absolutePath();
    // Reads the folder anew at each call. The names begin with a dot, so they are listed only with
    // the Hidden filter.
    const auto temporaries = [&] { return QDir(folder).entryList({QStringLiteral(".qv-*")}, QDir::Files | QDir::Hidden); };
    // Also stops waiting when the render ends by itself, so a very quick one does not use up the
    // time limit.
    ASSERT_TRUE(WaitFor([&] { return !temporaries().isEmpty() || !w.panoVideo->isRunning(); }));
    // Called directly, since a real signal would hit the whole test process. The checks follow
    // without waiting, so the render must have ended and its temporary must be gone when this
    // returns.
    w.stopForSignal();
    EXPECT_FALSE(w.panoVideo->isRunning());
    EXPECT_EQ(temporaries(), QStringList());
    EXPECT_TRUE(errors->isEmpty()) << errors->join(" | ").toStdString();
}

TEST_F(MainWindowEndStatesTest, TheQuestionAboutReplacingALongNamedOutputStaysOnTheScreen)
{
    MainWindow w;
    w.show();
    if (!Open(w))
        GTEST_SKIP() << "ffmpeg is needed";
    // 253 characters, near the longest name a file may have.
    const QString name = QString(249, QLatin1Char('n')) + QStringLiteral(".mp4");
    const QString longOutput = QFileInfo(output).absolutePath() + QLatin1Char('/') + name;
    {
        // The file has to exist, or there would be nothing to ask about replacing.
        QFile old(longOutput);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier render");
    }
    w.project->SetPanoOutput(w.project->GetCurrentPano(), longOutput);
    QString text, details;
    int width = 0;
    std::shared_ptr<ModalSeen> again;
    // The handlers nest as the dialogs do: Ok opens the question, and No brings the render dialog
    // back. Each answer is armed before the click that needs it.
    auto render = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        AnswerNextModal<QMessageBox>([&](QMessageBox* box, ModalSeen&) {
            text = box->text();
            details = box->detailedText();
            width = box->frameGeometry().width();
            // No returns to the dialog, which is then closed.
            again = AnswerNextModal<ZuiDialogSettings>([](ZuiDialogSettings* d2, ModalSeen&) { d2->reject(); });
            box->button(QMessageBox::No)->click();
        });
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    w.form().pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    // The pointer stays null if the question never appeared, so it is tested before its count is
    // read.
    ASSERT_TRUE(again && again->count == 1);
    EXPECT_FALSE(w.panoVideo->isRunning());
    // U+2026 is the ellipsis: the question shows a shortened name, and the full path is kept in
    // the details. A name of 253 characters without a space has no place to wrap and could push
    // the box beyond the screen.
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_FALSE(text.contains(name));
    EXPECT_EQ(details, longOutput);
    EXPECT_LE(width, w.screen()->availableGeometry().width());
}

TEST_F(MainWindowEndStatesTest, ASecondStartHandsOverANameHoldingADoubleQuoteWhole)
{
    MainWindow w;
    w.show();
    const QString folder = dir.File(QStringLiteral("say \"cheese\""));
    QDir().mkpath(folder);
    const QString video = folder + QStringLiteral("/a.mp4");
    if (!SyntheticVideo::Make(video, 5))
        GTEST_SKIP() << "ffmpeg is needed";
    w.onDragVideo({video});
    const QString project = folder + QStringLiteral("/job \"1\".qvid");
    w.projectFile = project;
    w.form().actionSaveProject->trigger();
    ASSERT_TRUE(QFileInfo::exists(project));
    auto discard = AnswerNextMessageBox(QMessageBox::Discard);
    w.form().actionCloseProject->trigger();
    // The window must be empty first, otherwise the videos checked at the end could be those left
    // from before.
    ASSERT_TRUE(w.videos.isEmpty());
    auto errors = AnswerEveryMessageBox({QMessageBox::Ok}, 3000);
    w.onWakeUpFiles({project});
    EXPECT_TRUE(errors->isEmpty()) << errors->join(" | ").toStdString();
    EXPECT_EQ(w.projectFile, project);
    EXPECT_EQ(w.videos, QStringList{video});
}

// The program itself, started and sent SIGTERM: it ends as when closed, its settings
// written, instead of being killed.
TEST(ApplicationStopSignals, TermIntAndHupEndTheProgramCleanly)
{
    // The program is looked for in the folder of the file that this variable names.
    const QString program =
        QFileInfo(qEnvironmentVariable("QUILLIS_CRASH_REPORTER")).absolutePath() + QStringLiteral("/QuillisVideo");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program is not built";
    const struct
    {
        int signal;
        bool question; // a box open, waiting for an answer nobody gives
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const auto& [signal, question] : cases)
    {
        // A new home for each case, so settings written by one run cannot pass for those of the
        // next.
        ScratchDir home;
        QDir().mkpath(home.File("config"));
        QDir().mkpath(home.File("runtime"));
        // Qt expects the runtime folder to be open to its owner alone, which is mode 0700.
        QFile::setPermissions(home.File("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.File("config"));
        env.insert("XDG_RUNTIME_DIR", home.File("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The full stacks this test program takes on every allocation (for the media
        // plug-in's suppression) would make the sanitized program too slow to start.
        QString lsan = env.value("LSAN_OPTIONS");
        lsan.remove(QStringLiteral(":fast_unwind_on_malloc=0"));
        env.insert("LSAN_OPTIONS", lsan);
        QProcess p;
        p.setProcessEnvironment(env);
        // A file that is no project: the window says so in a box and waits.
        const QString junk = home.File("junk.qvid");
        if (question)
        {
            QFile f(junk);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("no project");
        }
        p.start(program, question ? QStringList{junk} : QStringList{});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Up once the single-instance rendezvous is open.
        ASSERT_TRUE(WaitFor([&] { return !QDir(home.File("runtime")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); }, 20000));
        // The case with the question waits longer, so that the box is open when the signal
        // arrives.
        QTest::qWait(question ? 4500 : 1500);
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(20000)) << signal;
        // QProcess reports a process killed by a signal as CrashExit, so NormalExit shows that the
        // program handled the signal and left by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(p.exitCode(), 0) << signal;
        QStringList settings;
        // Looks one folder below the configuration root, where QSettings puts files under an
        // organization's name.
        for (const QFileInfo& f : QDir(home.File("config")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            settings += QDir(f.absoluteFilePath()).entryList({"*.conf", "*.ini"}, QDir::Files);
        EXPECT_FALSE(settings.isEmpty()) << signal;
    }
}
