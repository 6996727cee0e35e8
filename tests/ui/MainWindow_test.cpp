// The main window: its frame at a first start, the layout keys kept between starts,
// video import with players and time line, project commands, recent files, drops,
// messages of a second instance and the progress relay of the worker.
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ImageLoadSettings.h"
#include "ui/browser/ZuiWidgetFileBrowser.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/kit/ZuiWidgetSettings.h"
#include "ui/settings/AppSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiMediaObject.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "video/VideoModule.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/VideoStitcherPreview.h"

#include "support/ModalAnswers.h"
#include "support/SyntheticVideo.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <atomic>
#include <memory>

namespace MainWindowTestDetail
{
// A synthetic video of the given frame rate (the shared helper makes 25 fps).
inline bool MakeAtRate(const QString& path, int fps)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return false;
    QProcess p;
    p.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=s=64x48:r=%1").arg(fps), QStringLiteral("-frames:v"),
                     QStringLiteral("10"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                     QStringLiteral("-c:v"), QStringLiteral("libx264"), path});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

inline QStringList RecentEntries(const MainWindow& w)
{
    QStringList out;
    for (QAction* a : w.form().actionRecentFiles->menu()->actions())
        out.append(a->data().toString());
    return out;
}
}

class MainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZuiKit::Init();
        ZuiKit::SetUseSystemFileBrowser(false);
        VideoModule::Init();
        VideoOutputRules::SetGlobal(&rules);
    }
    static void TearDownTestSuite() { VideoOutputRules::SetGlobal(nullptr); }

    void SetUp() override
    {
        store()->settings().clear();
        // No update check from the tests.
        store()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    }

    static ZSettingsManager* store() { return ApplicationStore(); }

    static inline VideoOutputRules rules;
    ScratchDir dir;
};

TEST_F(MainWindowTest, FirstStartShowsTheBareFrame)
{
    MainWindow w;
    const MainWindow::Form& f = w.form();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillis Video 64bits 1.0.0[*]"));
    EXPECT_EQ(w.size(), QSize(1234, 594));
    EXPECT_TRUE(f.checkBoxSourcesSeeking->isChecked());
    EXPECT_TRUE(f.checkBoxPreviewSeeking->isChecked());
    EXPECT_EQ(f.pushButtonStitch->defaultAction(), f.actionStitchAsActionCam);
    EXPECT_EQ(f.actionStitchAsActionCam->text(), QStringLiteral("&Stitch as ActionCam"));
    EXPECT_FALSE(f.actionRecentFiles->isVisible());
    for (QWidget* off : {static_cast<QWidget*>(f.widgetTimeLine), static_cast<QWidget*>(f.pushButtonStitch),
                         static_cast<QWidget*>(f.pushButtonAdjustSync), static_cast<QWidget*>(f.pushButtonRunBatch),
                         static_cast<QWidget*>(f.pushButtonProcessPanorama),
                         static_cast<QWidget*>(f.pushButtonEditPanorama),
                         static_cast<QWidget*>(f.pushButtonRemovePanorama)})
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    EXPECT_TRUE(f.progressBar->isHidden());
    EXPECT_TRUE(f.pushButtonAbort->isHidden());
    EXPECT_FALSE(w.labelDropVideos.isHidden());
    EXPECT_EQ(f.pushButtonRunBatch->text(), QStringLiteral("No batch job"));

    QStringList help;
    for (QAction* a : f.menuHelp->actions())
        help.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(help, (QStringList{"&Help", "-", "&Check for updates...", "-", "&About third party licenses..", "A&bout"}));
    QStringList file;
    for (QAction* a : f.menuFile->actions())
        file.append(a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(file, (QStringList{"actionOpenProject", "-", "actionOpenVideos", "actionOpenPanoramas", "-",
                                 "actionSaveProject", "actionSaveProjectAs", "actionCloseProject", "-",
                                 "actionRecentFiles", "-", "actionExit"}));
    EXPECT_TRUE(w.actions().contains(f.actionMiniDump));
    EXPECT_EQ(f.actionMiniDump->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+C, Ctrl+Shift+H")));
    QStringList titles;
    for (ZuiWidgetSettings* page : w.settingsDialog->pages())
        titles.append(page->windowTitle());
    EXPECT_EQ(titles, (QStringList{"General", "Encoding", "Render", "Panorama"}));
}

TEST_F(MainWindowTest, LayoutKeysComeBackAtTheNextStart)
{
    QByteArray splitterState;
    {
        MainWindow w;
        w.show();
        w.resize(1100, 700);
        w.form().splitter->setSizes({300, 500});
        splitterState = w.form().splitter->saveState();
        w.form().checkBoxSourcesSeeking->setChecked(false);
        w.form().pushButtonStitch->setDefaultAction(w.form().actionStitchAs);
    }
    EXPECT_EQ(store()->readInt(QStringLiteral("application/stitchAction"), -1), 2);
    EXPECT_FALSE(store()->readBool(QStringLiteral("application/timelineSources"), true));
    EXPECT_TRUE(store()->readBool(QStringLiteral("application/timelinePreview"), false));

    MainWindow w;
    EXPECT_EQ(w.size(), QSize(1100, 700));
    EXPECT_EQ(w.form().splitter->saveState(), splitterState);
    EXPECT_FALSE(w.form().checkBoxSourcesSeeking->isChecked());
    EXPECT_TRUE(w.form().checkBoxPreviewSeeking->isChecked());
    EXPECT_EQ(w.form().pushButtonStitch->defaultAction(), w.form().actionStitchAs);
}

TEST_F(MainWindowTest, StoredStitchActionPicksTheDefaultCommand)
{
    const struct
    {
        int stored;
        const char* action;
    } cases[] = {{0, "actionStitchAsActionCam"}, {1, "actionStitchAsPano"}, {2, "actionStitchAs"},
                 {3, "actionStitchAsActionCam"}, {-1, "actionStitchAsActionCam"}};
    for (const auto& c : cases)
    {
        store()->setValue(QStringLiteral("application/stitchAction"), c.stored);
        MainWindow w;
        EXPECT_EQ(w.form().pushButtonStitch->defaultAction()->objectName(), QString::fromLatin1(c.action))
            << c.stored;
    }
}

TEST_F(MainWindowTest, StoredRecentFilesAreListedInOrderAndAStaleOneIsDropped)
{
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(dir.File(QStringLiteral("p%1.qvid").arg(i)));
    store()->setValue(QStringLiteral("application/recentFiles"), twelve);
    MainWindow w;
    EXPECT_TRUE(w.form().actionRecentFiles->isVisible());
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w), twelve);

    // None of the files exists: opening an entry says so and drops it, the last one
    // hides the menu.
    auto said = AnswerEveryMessageBox({QMessageBox::Ok}, 20000);
    w.form().actionRecentFiles->menu()->actions().at(3)->trigger();
    EXPECT_EQ(said->size(), 1);
    EXPECT_TRUE(said->value(0).contains(twelve.at(3))) << said->value(0).toStdString();
    QStringList expected = twelve;
    expected.removeAt(3);
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w), expected);
    while (!w.form().actionRecentFiles->menu()->actions().isEmpty())
        w.form().actionRecentFiles->menu()->actions().first()->trigger();
    EXPECT_FALSE(w.form().actionRecentFiles->isVisible());
}

TEST_F(MainWindowTest, ImportedVideosGetPlayersInPathOrderAndTheTimeLine)
{
    const QString b = dir.File(QStringLiteral("b.mp4"));
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString c = dir.File(QStringLiteral("c.mp4"));
    if (!SyntheticVideo::Make(a, 25) || !SyntheticVideo::Make(b, 25) || !SyntheticVideo::Make(c, 25))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.form().graphicsViewVideos->resize(1000, 300);
    w.onDragVideo({b, a, c});
    EXPECT_EQ(w.videos, (QStringList{a, b, c}));
    EXPECT_EQ(w.project->GetVideos(), w.videos);
    ASSERT_EQ(w.players.size(), 3);
    EXPECT_TRUE(w.form().widgetTimeLine->isEnabled());
    EXPECT_TRUE(w.form().pushButtonAdjustSync->isEnabled());
    EXPECT_TRUE(w.labelDropVideos.isHidden());
    EXPECT_EQ(w.firstPlayer, w.players.value(b));

    QList<QPointF> positions;
    for (QGraphicsItem* item : w.videoScene->items())
        if (auto* v = dynamic_cast<GraphicsItemVideo*>(item))
            positions.append(v->pos());
    std::sort(positions.begin(), positions.end(), [](QPointF p, QPointF q) { return p.x() < q.x(); });
    EXPECT_EQ(positions, (QList<QPointF>{{0, 0}, {270, 0}, {540, 0}}));

    // The same list in path order changes nothing, not even the players.
    const QMap<QString, ZuiWidgetVideoPlayer*> before = w.players;
    w.onDragVideo({a, b, c});
    EXPECT_EQ(w.players, before);

    // The tiles take the columns that show them largest in the view's shape, and the view
    // is scaled so that each is seen whole, also after the view changes its size.
    const struct
    {
        QSize view;
        QList<QPointF> places;
    } shapes[] = {
        {{900, 300}, {{0, 0}, {270, 0}, {540, 0}}},
        {{300, 900}, {{0, 0}, {0, 290}, {0, 580}}},
        {{600, 600}, {{0, 0}, {0, 290}, {270, 0}}},
        {{400, 120}, {{0, 0}, {270, 0}, {540, 0}}},
    };
    QGraphicsView* view = w.form().graphicsViewVideos;
    for (bool reimport : {true, false})
        for (const auto& shape : shapes)
        {
            SCOPED_TRACE(testing::Message() << shape.view.width() << " x " << shape.view.height()
                                            << (reimport ? ", imported" : ", resized"));
            view->resize(shape.view);
            if (reimport)
            {
                w.onDragVideo({});
                w.onDragVideo({c, a, b});
            }
            // New players take their size when their video has opened, and the view refits
            // after that: on a busy machine, later than any fixed wait.
            const auto allShown = [&] {
                for (QGraphicsItem* item : w.videoScene->items())
                    if (auto* v = dynamic_cast<GraphicsItemVideo*>(item))
                        if (!view->viewport()->rect().contains(view->mapFromScene(v->sceneBoundingRect()).boundingRect()))
                            return false;
                return true;
            };
            QTest::qWait(20);
            WaitFor(allShown, 5000);
            positions.clear();
            QRect all;
            const QRect area = view->viewport()->rect();
            for (QGraphicsItem* item : w.videoScene->items())
                if (auto* v = dynamic_cast<GraphicsItemVideo*>(item))
                {
                    positions.append(v->pos());
                    const QRect shown = view->mapFromScene(v->sceneBoundingRect()).boundingRect();
                    EXPECT_TRUE(area.contains(shown)) << v->windowTitle().toStdString();
                    all |= shown;
                }
            EXPECT_TRUE(all.width() * 5 >= area.width() * 4 || all.height() * 5 >= area.height() * 4)
                << "needlessly small: " << all.width() << " x " << all.height();
            std::sort(positions.begin(), positions.end(),
                      [](QPointF p, QPointF q) { return std::make_pair(p.x(), p.y()) < std::make_pair(q.x(), q.y()); });
            EXPECT_EQ(positions, shape.places);
        }
    w.onDragVideo({});
    w.onDragVideo({c, a, b});

    // The players report their length: the time line spans it and the project takes its range.
    EXPECT_TRUE(WaitFor([&] { return w.form().widgetTimeLine->totalTime() == 1000; }));
    qint64 start = -1, end = -1;
    w.form().widgetTimeLine->getRangeTime(start, end);
    EXPECT_EQ(w.project->GetStartTime(), start);
    EXPECT_EQ(w.project->GetEndTime(), end);
}

TEST_F(MainWindowTest, VideosOfAnotherFrameRateAreRefusedAndTheOldOnesStay)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    const QString odd = dir.File(QStringLiteral("odd.mp4"));
    if (!SyntheticVideo::Make(a, 10) || !SyntheticVideo::Make(b, 10) || !MainWindowTestDetail::MakeAtRate(odd, 30))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.onDragVideo({a, b});
    const QMap<QString, ZuiWidgetVideoPlayer*> before = w.players;

    auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    w.onDragVideo({a, odd});
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Error message"));
    // The refusal names every file with its rate.
    const QStringList lines = seen->text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("All video files must have same framerate."));
    EXPECT_TRUE(lines.contains(QStringLiteral("%1: 25 fps").arg(a))) << seen->text.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("%1: 30 fps").arg(odd))) << seen->text.toStdString();
    EXPECT_EQ(w.videos, (QStringList{a, b}));
    EXPECT_EQ(w.project->GetVideos(), (QStringList{a, b}));
    EXPECT_EQ(w.players, before);
    EXPECT_TRUE(w.labelDropVideos.isHidden());
}

TEST_F(MainWindowTest, ImportVideosCommandUsesAndRemembersTheFolder)
{
    QDir().mkpath(dir.File(QStringLiteral("rig")));
    const QString a = dir.File(QStringLiteral("rig/a.mp4"));
    if (!SyntheticVideo::Make(a, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    auto seen = AnswerNextFileDialog(a);
    w.form().actionOpenVideos->trigger();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Open video files"));
    EXPECT_EQ(w.videos, QStringList{a});
    EXPECT_EQ(store()->readString(QStringLiteral("application/folders/video"), QString()), dir.File("rig"));

    // A cancelled dialog keeps the videos.
    auto cancelled = AnswerNextFileDialog(QString());
    w.form().actionOpenVideos->trigger();
    EXPECT_EQ(cancelled->count, 1);
    EXPECT_EQ(cancelled->directory, dir.File("rig"));
    EXPECT_EQ(w.videos, QStringList{a});
}

TEST_F(MainWindowTest, ClosingAProjectLeavesNothingOfIt)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 10) || !SyntheticVideo::Make(b, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.onDragVideo({a, b});
    w.onPanoCreated(dir.File(QStringLiteral("ref.pano")));
    w.projectFile = dir.File(QStringLiteral("job.qvid"));
    w.project->SetStartTime(100);
    w.project->SetEndTime(300);
    w.project->SetCurrentTime(200);
    w.project->rules.outputFrames = true;
    w.project->SetAudioSource(1);

    // Modified: the user is asked first, and Cancel keeps everything.
    auto kept = AnswerNextMessageBox(QMessageBox::Cancel);
    w.form().actionCloseProject->trigger();
    EXPECT_EQ(kept->count, 1);
    EXPECT_EQ(kept->text, QStringLiteral("The project has been modified. Save the changes?"));
    EXPECT_EQ(w.videos, (QStringList{a, b}));
    EXPECT_EQ(w.projectFile, dir.File(QStringLiteral("job.qvid")));

    auto discarded = AnswerNextMessageBox(QMessageBox::Discard);
    w.form().actionCloseProject->trigger();
    EXPECT_EQ(discarded->count, 1);
    EXPECT_TRUE(w.videos.isEmpty());
    EXPECT_TRUE(w.players.isEmpty());
    EXPECT_TRUE(w.projectFile.isEmpty());
    EXPECT_TRUE(w.project->GetPanos().isEmpty());
    EXPECT_TRUE(w.panoScene->items().isEmpty());
    EXPECT_EQ(w.project->GetStartTime(), 0);
    EXPECT_EQ(w.project->GetEndTime(), 0);
    EXPECT_EQ(w.project->GetCurrentTime(), 0);
    EXPECT_EQ(w.project->GetAudioSource(), 0);
    EXPECT_EQ(w.project->rules, rules);
    EXPECT_FALSE(w.form().widgetTimeLine->isEnabled());
    EXPECT_FALSE(w.labelDropVideos.isHidden());
    EXPECT_FALSE(w.labelDropPanos.isHidden());
    EXPECT_FALSE(w.projectModified);
}

TEST_F(MainWindowTest, OnlyAProjectFileMayBeDroppedOnTheWindow)
{
    MainWindow w;
    const struct
    {
        QList<QUrl> urls;
        bool accepted;
    } cases[] = {
        {{QUrl::fromLocalFile(dir.File("job.qvid"))}, true},
        {{QUrl::fromLocalFile(dir.File("JOB.QVID"))}, true},
        {{QUrl::fromLocalFile(dir.File("cam.mp4")), QUrl::fromLocalFile(dir.File("job.qvid"))}, false},
        {{QUrl::fromLocalFile(dir.File("job.qvid.bak"))}, false},
        {{}, false},
    };
    for (const auto& c : cases)
    {
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(&w, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.urls.size();
        if (c.accepted)
        {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
            // The application remembers the window that took the drag until a leave
            // or a drop: no later test may find this window there after it is gone.
            QDragLeaveEvent leave;
            QApplication::sendEvent(&w, &leave);
        }
    }
}

TEST_F(MainWindowTest, ASecondInstanceRaisesTheWindowAndItsFileIsTried)
{
    MainWindow w;
    w.show();
    w.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    // Neither file exists: nothing is opened, and the first one is named.
    auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    w.onWakeUp(QStringLiteral("\"%1\"\"%2\"").arg(dir.File("a.qvid"), dir.File("b.qvid")));
    EXPECT_EQ(seen->count, 1);
    EXPECT_TRUE(seen->text.contains(dir.File("a.qvid"))) << seen->text.toStdString();
    EXPECT_FALSE(seen->text.contains(dir.File("b.qvid"))) << seen->text.toStdString();
    // A file handed to a second start is tried as at the first start, whatever its name
    // ends in: one that is no project is said so.
    auto said = AnswerNextMessageBox(QMessageBox::Ok);
    w.onWakeUp(QStringLiteral("\"%1\"").arg(dir.File("a.mp4")));
    EXPECT_EQ(said->count, 1);
    EXPECT_TRUE(said->text.contains(dir.File("a.mp4"))) << said->text.toStdString();
    EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(w.projectFile.isEmpty());
    w.onWakeUp(QString());
    EXPECT_TRUE(MainWindowTestDetail::RecentEntries(w).isEmpty());
}

TEST_F(MainWindowTest, ProgressRelayCountsStepsAndEndRestoresTheControls)
{
    MainWindow w;
    QMetaObject::invokeMethod(&w, "startProgress", Q_ARG(int, 20));
    EXPECT_FALSE(w.form().progressBar->isHidden());
    EXPECT_FALSE(w.form().pushButtonAbort->isHidden());
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(&w, "progress", Q_ARG(int, 5));
    EXPECT_EQ(w.form().progressBar->value(), 15);
    EXPECT_EQ(w.form().progressBar->maximum(), 20);
    QMetaObject::invokeMethod(&w, "progressMessage", Q_ARG(QString, QStringLiteral("50%")));
    EXPECT_EQ(w.form().progressBar->format(), QStringLiteral("50%"));
    QMetaObject::invokeMethod(&w, "endProgress");
    EXPECT_TRUE(w.form().progressBar->isHidden());
    EXPECT_TRUE(w.form().pushButtonAbort->isHidden());
    EXPECT_TRUE(w.form().progressBar->format().isEmpty());
    EXPECT_FALSE(w.form().pushButtonStitch->isEnabled());
}

TEST_F(MainWindowTest, BatchButtonCountsThePreparedJobs)
{
    MainWindow w;
    w.onBatchJobCreated(nullptr);
    EXPECT_TRUE(w.form().pushButtonRunBatch->isEnabled());
    EXPECT_EQ(w.form().pushButtonRunBatch->text(), QStringLiteral("Render 1 batch job"));
    w.onBatchJobCreated(nullptr);
    w.onBatchJobCreated(nullptr);
    EXPECT_EQ(w.form().pushButtonRunBatch->text(), QStringLiteral("Render 3 batch jobs"));
    w.batchJobs.clear();
}

TEST_F(MainWindowTest, AcceptedSettingsGiveTheProjectTheDefaultRules)
{
    MainWindow w;
    w.project->rules.outputFrames = !rules.outputFrames;
    w.project->rules.outputMp4 = !rules.outputMp4;
    ExecWith(*w.settingsDialog, [&] { w.settingsDialog->reject(); });
    EXPECT_NE(w.project->rules, rules);

    QTimer::singleShot(0, [&] { w.settingsDialog->accept(); });
    w.form().actionSettings->trigger();
    EXPECT_EQ(w.project->rules, rules);
}

TEST_F(MainWindowTest, RemovingThePanoramaLeavesTheOthersInPlace)
{
    MainWindow w;
    const QStringList panos{dir.File("1.pano"), dir.File("2.pano"), dir.File("3.pano")};
    w.onDragPano(panos);
    EXPECT_EQ(w.project->GetPanos(), panos);
    EXPECT_TRUE(w.labelDropPanos.isHidden());
    // A panorama already listed is not added twice.
    w.onPanoCreated(panos.at(1));
    int items = 0;
    for (QGraphicsItem* item : w.panoScene->items())
        items += dynamic_cast<GraphicsItemPano*>(item) ? 1 : 0;
    EXPECT_EQ(items, 3);

    QGraphicsItem* second = nullptr;
    QGraphicsItem* third = nullptr;
    for (QGraphicsItem* item : w.panoScene->items())
    {
        if (item->data(0).toString() == panos.at(1))
            second = item;
        if (item->data(0).toString() == panos.at(2))
            third = item;
    }
    ASSERT_TRUE(second && third);
    auto* syncPreview = w.soundSync->findChild<QWidget*>(QStringLiteral("groupBoxPreview"));
    ASSERT_NE(syncPreview, nullptr);
    EXPECT_FALSE(syncPreview->isEnabled());
    second->setSelected(true);
    EXPECT_TRUE(w.form().pushButtonRemovePanorama->isEnabled());
    EXPECT_EQ(w.project->GetCurrentPano(), panos.at(1));
    EXPECT_TRUE(syncPreview->isEnabled());
    EXPECT_TRUE(w.labelSelectPano.isHidden());
    w.form().pushButtonRemovePanorama->click();
    EXPECT_EQ(w.project->GetPanos(), (QStringList{panos.at(0), panos.at(2)}));
    EXPECT_EQ(third->pos(), QPointF(420, 0));
    EXPECT_FALSE(w.form().pushButtonRemovePanorama->isEnabled());
    EXPECT_FALSE(syncPreview->isEnabled());
    EXPECT_TRUE(w.project->GetCurrentPano().isEmpty());
    EXPECT_FALSE(w.labelSelectPano.isHidden());
}

TEST_F(MainWindowTest, OpenAndSaveCommandsUseTheProjectFile)
{
    QDir().mkpath(dir.File(QStringLiteral("jobs")));
    const QString file = dir.File(QStringLiteral("jobs/job.qvid"));
    const QString pano = dir.File(QStringLiteral("ref.pano"));
    store()->setValue(QStringLiteral("application/folders/project"), dir.File(QStringLiteral("jobs")));
    {
        MainWindow w;
        // Save without a project file asks for one; cancelled, nothing is written.
        auto cancelled = AnswerNextFileDialog(QString());
        w.form().actionSaveProject->trigger();
        EXPECT_EQ(cancelled->count, 1);
        EXPECT_EQ(cancelled->title, QStringLiteral("Save project file"));
        EXPECT_EQ(cancelled->directory, dir.File(QStringLiteral("jobs")));
        EXPECT_TRUE(w.projectFile.isEmpty());
        EXPECT_FALSE(QFile::exists(file));

        w.projectFile = file;
        w.onPanoCreated(pano);
        // With a project file, Save writes it without a dialog.
        // (a dialog would be cancelled by this answer, which gives up before the next step)
        auto none = AnswerNextModal<QFileDialog>([](QFileDialog* d, ModalSeen&) { d->reject(); }, 200);
        w.form().actionSaveProject->trigger();
        EXPECT_TRUE(QFile::exists(file));
        EXPECT_FALSE(w.projectModified);
        QTest::qWait(300);
        EXPECT_EQ(none->count, 0);
    }
    store()->setValue(QStringLiteral("application/folders/project"), dir.Path());
    MainWindow w;
    auto seen = AnswerNextFileDialog(file);
    w.form().actionOpenProject->trigger();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Open project file"));
    EXPECT_EQ(seen->directory, dir.Path());
    EXPECT_EQ(w.projectFile, file);
    ASSERT_EQ(w.project->GetPanos().size(), 1);
    EXPECT_EQ(QDir::cleanPath(w.project->GetPanos().first()), pano);
    EXPECT_EQ(store()->readString(QStringLiteral("application/folders/project"), QString()),
              dir.File(QStringLiteral("jobs")));
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w), QStringList{file});
}

TEST_F(MainWindowTest, ProjectSavedAsIsOpenedAgainWithItsVideosAndTimes)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 50) || !SyntheticVideo::Make(b, 50))
        GTEST_SKIP() << "ffmpeg is needed";
    const QString file = dir.File(QStringLiteral("job.qvid"));
    {
        MainWindow w;
        w.onDragVideo({a, b});
        QMap<QString, int> offsets{{a, 0}, {b, 40}};
        w.project->SetVideoOffsets(offsets);
        w.project->SetStartTime(200);
        w.project->SetEndTime(1600);
        w.project->SetCurrentTime(400);
        auto seen = AnswerNextFileDialog(file);
        w.form().actionSaveProjectAs->trigger();
        EXPECT_EQ(seen->count, 1);
        EXPECT_EQ(seen->title, QStringLiteral("Save project file"));
        EXPECT_EQ(w.projectFile, file);
        EXPECT_TRUE(QFile::exists(file));
        EXPECT_FALSE(w.projectModified);
        // Saved is as good as opened for the recent files.
        EXPECT_EQ(MainWindowTestDetail::RecentEntries(w), QStringList{file});
    }
    MainWindow w;
    ASSERT_TRUE(w.loadProject(file));
    EXPECT_EQ(w.projectFile, file);
    EXPECT_EQ(w.videos, (QStringList{a, b}));
    EXPECT_EQ(w.project->GetVideoOffsets().value(b), 40);
    EXPECT_EQ(w.players.value(b)->getSeekOffset(), 40);
    EXPECT_EQ(w.project->GetStartTime(), 200);
    EXPECT_EQ(w.project->GetEndTime(), 1600);
    EXPECT_EQ(w.form().widgetTimeLine->value(), 400);
    EXPECT_GE(w.form().widgetTimeLine->totalTime(), 1601);
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w), QStringList{file});
    EXPECT_TRUE(w.form().actionRecentFiles->isVisible());
}

TEST_F(MainWindowTest, RecentFilesKeepTenWithTheLastLoadOnTop)
{
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(dir.File(QStringLiteral("p%1.qvid").arg(i)));
    store()->setValue(QStringLiteral("application/recentFiles"), twelve);
    MainWindow w;
    const QString file = dir.File(QStringLiteral("new.qvid"));
    w.projectFile = file;
    w.form().actionSaveProject->trigger();
    ASSERT_TRUE(w.loadProject(file));
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w), QStringList{file} + twelve.mid(0, 9));
    ASSERT_TRUE(w.loadProject(file));
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w).count(file), 1);
    EXPECT_EQ(MainWindowTestDetail::RecentEntries(w).first(), file);
}

TEST_F(MainWindowTest, FailedSaveIsReportedAndTheProjectStaysModified)
{
    MainWindow w;
    w.onPanoCreated(dir.File(QStringLiteral("ref.pano")));
    ASSERT_TRUE(w.projectModified);
    w.projectFile = dir.File(QStringLiteral("missing/folder/job.qvid"));
    auto seen = AnswerNextMessageBox(QMessageBox::Ok);
    w.form().actionSaveProject->trigger();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Error message"));
    EXPECT_TRUE(seen->text.contains(QStringLiteral("job.qvid")));
    EXPECT_TRUE(w.projectModified);
}

TEST_F(MainWindowTest, DroppedOrForwardedProjectIsOpened)
{
    const QString first = dir.File(QStringLiteral("first.qvid"));
    const QString second = dir.File(QStringLiteral("second.qvid"));
    {
        MainWindow w;
        w.onPanoCreated(dir.File(QStringLiteral("ref.pano")));
        w.projectFile = first;
        w.form().actionSaveProject->trigger();
        w.projectFile = second;
        w.form().actionSaveProject->trigger();
    }
    MainWindow w;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(first)});
    // A drop goes to the window that accepted the drag's entry, as on a desktop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(w.projectFile, first);
    EXPECT_EQ(w.project->GetPanos(), QStringList{dir.File(QStringLiteral("ref.pano"))});

    w.onWakeUp(QStringLiteral("\"%1\"\"%2\"").arg(second, first));
    EXPECT_EQ(w.projectFile, second);

    // A project whose name does not end in ".qvid" opens too, and what the status bar said
    // of the project before goes with it.
    const QString renamed = dir.File(QStringLiteral("second.project"));
    ASSERT_TRUE(QFile::copy(second, renamed));
    w.statusBar()->showMessage(QStringLiteral("Render finished: elsewhere"), 0);
    w.onWakeUp(QStringLiteral("\"%1\"").arg(renamed));
    EXPECT_EQ(w.projectFile, renamed);
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty()) << w.statusBar()->currentMessage().toStdString();
}

// A start folder the desktop names but that does not exist is not offered as a file name:
// the dialog starts in the home folder with nothing typed.
TEST_F(MainWindowTest, FileDialogsStartInAFolderThatExistsWithNoNameTyped)
{
    store()->setValue(QStringLiteral("application/folders/video"), dir.File(QStringLiteral("gone/Videos")));
    store()->setValue(QStringLiteral("application/folders/project"), dir.File(QStringLiteral("gone/Desktop")));
    MainWindow w;
    const struct
    {
        const char* name;
        QAction* action;
    } cases[] = {{"import videos", w.form().actionOpenVideos}, {"open project", w.form().actionOpenProject}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString typed = QStringLiteral("(not seen)");
        auto seen = AnswerNextModal<QFileDialog>([&typed](QFileDialog* d, ModalSeen& s) {
            s.directory = d->directory().absolutePath();
            if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                typed = name->text();
            d->reject();
        });
        c.action->trigger();
        ASSERT_EQ(seen->count, 1);
        EXPECT_EQ(seen->directory, QDir::homePath());
        EXPECT_TRUE(typed.isEmpty()) << typed.toStdString();
    }
}

TEST_F(MainWindowTest, StitchCommandsBecomeTheDefaultEvenWhenNothingStarts)
{
    const QString folder = dir.File(QStringLiteral("refs"));
    QDir().mkpath(folder);
    store()->setValue(QStringLiteral("application/folders/panoref"), folder);
    {
        MainWindow w;
        auto seen = AnswerNextFileDialog(QString());
        w.form().actionStitchAsPano->trigger();
        EXPECT_EQ(seen->count, 1);
        EXPECT_EQ(seen->title, QStringLiteral("Choose reference panorama file"));
        EXPECT_EQ(seen->directory, folder);
        EXPECT_EQ(w.form().pushButtonStitch->defaultAction(), w.form().actionStitchAsPano);
        EXPECT_TRUE(w.form().progressBar->isHidden());
        EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    }
    EXPECT_EQ(store()->readInt(QStringLiteral("application/stitchAction"), -1), 1);
    EXPECT_EQ(store()->readString(QStringLiteral("application/folders/panoref"), QString()), folder);
}

TEST_F(MainWindowTest, StitchAsActionCamSetsTheFisheyePictureDefaults)
{
    ImageLoadSettings* load = ImageLoadSettings::Global();
    ASSERT_NE(load, nullptr);
    load->forcedFocal = 8.5;
    load->forcedLens = 0;
    MainWindow w;
    w.form().pushButtonStitch->setDefaultAction(w.form().actionStitchAs);
    // Without videos the task it starts ends at once and says nothing.
    w.form().actionStitchAsActionCam->trigger();
    EXPECT_EQ(load->forcedFocal, 15.0);
    EXPECT_EQ(load->forcedLens, 1);
    EXPECT_EQ(w.form().pushButtonStitch->defaultAction(), w.form().actionStitchAsActionCam);
    // The stored stitch-as choice of the camera dialog is left alone.
    EXPECT_FALSE(store()->contains(QStringLiteral("application/stitchAs/focal")));
}

TEST_F(MainWindowTest, RenderDialogNeedsASelectedPanoramaAndCancelStartsNothing)
{
    MainWindow w;
    w.onPanoCreated(dir.File(QStringLiteral("ref.pano")));
    // Nothing selected: no dialog.
    w.on_pushButtonProcessPanorama_clicked();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    w.panoScene->items().first()->setSelected(true);
    EXPECT_TRUE(w.form().pushButtonProcessPanorama->isEnabled());
    EXPECT_TRUE(w.labelSelectPano.isHidden());
    QStringList buttons;
    // The panorama page reports the file it cannot read.
    auto unreadable = AnswerNextMessageBox(QMessageBox::Ok);
    auto seen = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
            buttons.append(b->text());
        d->reject();
    });
    w.form().pushButtonProcessPanorama->click();
    EXPECT_EQ(seen->count, 1);
    EXPECT_EQ(seen->title, QStringLiteral("Render"));
    EXPECT_EQ(unreadable->count, 1);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Add to batch")));
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(w.form().pushButtonProcessPanorama->isEnabled());
}

// Rendering onto an existing video asks first, and the question's default answer is No:
// Enter keeps the file and starts nothing.
TEST_F(MainWindowTest, EnterAtTheReplaceQuestionKeepsTheFileAndReturnsToTheDialog)
{
    MainWindow w;
    const QString pano = dir.File(QStringLiteral("ref.pano"));
    w.onPanoCreated(pano);
    w.panoScene->items().first()->setSelected(true);
    ASSERT_TRUE(w.project->rules.outputMp4);
    const QString output = w.project->GetPanoOutput(pano);
    {
        QFile f(output);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("rendered before");
    }
    // The panorama page reports the file it cannot read; Ok in the dialog, then Enter at
    // the question that comes after it.
    auto unreadable = AnswerNextMessageBox(QMessageBox::Ok);
    std::shared_ptr<ModalSeen> replace;
    std::shared_ptr<ModalSeen> back;
    auto render = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        replace = AnswerNextModal<QMessageBox>([&](QMessageBox* box, ModalSeen& seen) {
            seen.text = box->text();
            // No returns to the dialog, which the user then cancels.
            back = AnswerNextModal<ZuiDialogSettings>([](ZuiDialogSettings* again, ModalSeen&) { again->reject(); });
            QTest::keyClick(box, Qt::Key_Return);
        });
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    w.form().pushButtonProcessPanorama->click();
    EXPECT_EQ(unreadable->count, 1);
    ASSERT_EQ(render->count, 1);
    ASSERT_TRUE(replace);
    EXPECT_EQ(replace->count, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 1);
    EXPECT_TRUE(replace->text.contains(QDir::toNativeSeparators(output))) << replace->text.toStdString();
    EXPECT_FALSE(w.panoVideo->isRunning());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(w.form().pushButtonProcessPanorama->isEnabled());
    QFile f(output);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("rendered before"));
    DropPendingModalAnswers();
}

TEST_F(MainWindowTest, SynchronisationResultIsOnlyProposedForTheVideosThereAre)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 10) || !SyntheticVideo::Make(b, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.onDragVideo({b, a});
    // A result for three videos after only two were imported: the third is dropped.
    w.onDtComputed(QVariantList{0, 120, 480}, true);
    auto* message = w.soundSync->findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(w.soundSync->getOffsets(), (QMap<QString, int>{{a, 0}, {b, 120}}));
    EXPECT_EQ(w.project->GetVideoOffsets(), (QMap<QString, int>{{a, 0}, {b, 0}}));
    EXPECT_EQ(w.players.value(b)->getSeekOffset(), 0);
    EXPECT_EQ(message->text(), QStringLiteral("Accurate synchronisation found."));
    w.onDtComputed(QVariantList{40}, false);
    EXPECT_EQ(w.soundSync->getOffsets(), (QMap<QString, int>{{a, 40}}));
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("Warning: ")));
    EXPECT_TRUE(message->text().contains(QLatin1Char('\n')));

    // Cancel adopts nothing; OK and Apply adopt the table everywhere. The preview shows
    // the table's offsets when asked, and the project's again after Cancel.
    w.soundSync->setVideos({{a, 0}, {b, 200}});
    // The dialog's Update (a button that needs a panorama selected).
    Q_EMIT w.soundSync->needPreview(false);
    VideoStitcherPreview* preview = w.stitcherPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->SyncOffsets(), PanoVideo::CanonicalOffsets({{a, 0}, {b, 200}}));
    w.soundSync->reject();
    EXPECT_EQ(w.project->GetVideoOffsets(), (QMap<QString, int>{{a, 0}, {b, 0}}));
    EXPECT_EQ(w.players.value(b)->getSeekOffset(), 0);
    EXPECT_EQ(preview->SyncOffsets(), PanoVideo::CanonicalOffsets(w.project->GetVideoOffsets()));
    w.soundSync->accept();
    EXPECT_EQ(w.project->GetVideoOffsets(), (QMap<QString, int>{{a, 0}, {b, 200}}));
    EXPECT_EQ(w.players.value(b)->getSeekOffset(), 200);
    EXPECT_TRUE(w.projectModified);
    w.soundSync->setVideos({{a, 80}, {b, 0}});
    auto* buttons = w.soundSync->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Apply), nullptr);
    buttons->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(w.project->GetVideoOffsets(), (QMap<QString, int>{{a, 80}, {b, 0}}));
    EXPECT_EQ(w.players.value(a)->getSeekOffset(), 80);
}

TEST_F(MainWindowTest, SynchronizationButtonOpensTheDialogOnTheProjectOffsets)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 10) || !SyntheticVideo::Make(b, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.onDragVideo({a, b});
    w.project->SetVideoOffsets({{a, 40}, {b, 0}});
    w.soundSync->setMessage(QStringLiteral("old"));
    ASSERT_TRUE(w.form().pushButtonAdjustSync->isEnabled());
    w.form().pushButtonAdjustSync->click();
    EXPECT_TRUE(w.soundSync->isVisible());
    EXPECT_EQ(w.soundSync->windowTitle(), QStringLiteral("Video synchronization"));
    EXPECT_TRUE(w.soundSync->windowFlags() & Qt::Tool);
    EXPECT_FALSE(w.soundSync->isModal());
    EXPECT_EQ(w.soundSync->getOffsets(), (QMap<QString, int>{{a, 40}, {b, 0}}));
    EXPECT_TRUE(w.soundSync->findChild<QLabel*>(QStringLiteral("label"))->isHidden());
    // Nothing selected: no preview; the sync button and OK follow the idle rule.
    auto* preview = w.soundSync->findChild<QWidget*>(QStringLiteral("groupBoxPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isEnabled());
    auto* audio = w.soundSync->findChild<QPushButton*>(QStringLiteral("pushButtonAudioSync"));
    ASSERT_NE(audio, nullptr);
    QMetaObject::invokeMethod(&w, "startProgress", Q_ARG(int, 2));
    EXPECT_FALSE(audio->isEnabled());
    QMetaObject::invokeMethod(&w, "endProgress");
    EXPECT_TRUE(audio->isEnabled());
    // A new import hides the dialog.
    w.onDragVideo({a});
    EXPECT_FALSE(w.soundSync->isVisible());
}

TEST_F(MainWindowTest, APanoramaFileCountsAsWrittenOnlyWithItsThumbnailEnding)
{
    const struct
    {
        const char* name;
        QByteArray content;
        bool complete;
    } cases[] = {
        {"done.pano", "<Pano>\r\n<Thumbnail>abc</Thumbnail>\r\n\r\n", true},
        {"one-end.pano", "<Pano>\r\n<Thumbnail>abc</Thumbnail>\r\n", false},
        {"half.pano", "<Pano>\r\n<Thumbnail>ab", false},
        {"short.pano", "</Thumbnail>", false},
        {"empty.pano", "", false},
    };
    for (const auto& c : cases)
    {
        QFile f(dir.File(QString::fromLatin1(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        EXPECT_EQ(MainWindow::IsCompletePanoFile(f.fileName()), c.complete) << c.name;
    }
    EXPECT_FALSE(MainWindow::IsCompletePanoFile(dir.File(QStringLiteral("missing.pano"))));
}

TEST_F(MainWindowTest, HintsCoverTheirViewsAfterShowResizeAndSplitterMoves)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto covered = [&] {
        return w.labelDropVideos.size() == w.form().graphicsViewVideos->size() &&
               w.labelDropPanos.size() == w.form().graphicsViewPanos->size() &&
               w.labelSelectPano.size() == w.form().framePixmap->size();
    };
    EXPECT_TRUE(covered());
    w.resize(1500, 800);
    QApplication::processEvents();
    EXPECT_TRUE(covered());
    w.form().splitter->setSizes({200, 900});
    Q_EMIT w.form().splitter->splitterMoved(200, 1);
    EXPECT_TRUE(covered());
}

TEST_F(MainWindowTest, ClosingWhileATaskRunsStopsTheTaskFirst)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 50) || !SyntheticVideo::Make(b, 50))
        GTEST_SKIP() << "ffmpeg is needed";
    auto w = std::make_unique<MainWindow>();
    w->onDragVideo({a, b});
    w->form().actionStitchAsActionCam->trigger();
    EXPECT_FALSE(w->form().pushButtonStitch->isEnabled());
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Creating some references panoramas"));
    // Asked whether to abort the task, then (the videos are unsaved) whether to save;
    // errors of the cut-short task may come up too.
    auto seen = AnswerEveryMessageBox({QMessageBox::Yes, QMessageBox::Discard});
    EXPECT_TRUE(w->close());
    EXPECT_EQ(seen->value(0), QStringLiteral("A task is running. Abort it?"));
    EXPECT_TRUE(seen->contains(QStringLiteral("The project has been modified. Save the changes?")));
    w.reset();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// The worker's thread can go on for a moment after its last report (a loaded machine):
// the start controls come back once it has ended.
TEST_F(MainWindowTest, StartControlsComeBackWhenTheWorkerEndsAfterItsLastReport)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 50) || !SyntheticVideo::Make(b, 50))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.onDragVideo({a, b});
    // The window handles the last report while the thread still runs: the thread waits
    // for that (its report is queued to the window before this one), then a moment more.
    std::atomic<bool> reportHandled{false};
    bool enabledAfterReport = true, runningAfterReport = false;
    auto* soundSyncButton = w.soundSync->findChild<QPushButton*>(QStringLiteral("pushButtonAudioSync"));
    ASSERT_NE(soundSyncButton, nullptr);
    QObject::connect(
        w.panoVideo, &PanoVideo::endProgress, &w,
        [&] {
            enabledAfterReport = w.form().pushButtonStitch->isEnabled() ||
                                 w.form().pushButtonProcessPanorama->isEnabled() || soundSyncButton->isEnabled();
            runningAfterReport = w.panoVideo->isRunning();
            reportHandled = true;
        },
        Qt::QueuedConnection);
    QObject::connect(
        w.panoVideo, &PanoVideo::endProgress, w.panoVideo,
        [&] {
            for (int i = 0; i < 2000 && !reportHandled; ++i)
                QThread::msleep(5);
            QThread::msleep(300);
        },
        Qt::DirectConnection);
    auto seen = AnswerEveryMessageBox({QMessageBox::Ok}, 60000);
    w.form().actionStitchAsActionCam->trigger();
    EXPECT_FALSE(w.form().pushButtonStitch->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return w.panoVideo->isFinished(); }, 60000));
    ASSERT_TRUE(reportHandled);
    EXPECT_TRUE(runningAfterReport);
    EXPECT_FALSE(enabledAfterReport) << "the start controls came back while the task's thread still ran";
    EXPECT_TRUE(WaitFor([&] { return w.form().pushButtonStitch->isEnabled(); }, 5000));
    EXPECT_TRUE(w.form().progressBar->isHidden());
    DropPendingModalAnswers();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Offsets on half frames (600, 300, 0 and 500 ms at 25 fps, as the sound synchronisation
// finds them) stay as the dialog shows them, the smallest 0, however often it is opened
// and accepted: typed by the user or proposed by the synchronisation.
TEST_F(MainWindowTest, AcceptedSynchronisationKeepsTheOffsetsItShowsHoweverOftenAccepted)
{
    QStringList files;
    for (const char* name : {"cam0.mp4", "cam1.mp4", "cam2.mp4", "cam3.mp4"})
    {
        files << dir.File(QString::fromLatin1(name));
        if (!SyntheticVideo::Make(files.last(), 10))
            GTEST_SKIP() << "ffmpeg is needed";
    }
    const QMap<QString, int> offsets{{files[0], 600}, {files[1], 300}, {files[2], 0}, {files[3], 500}};
    const QList<int> nearestFrames{15, 8, 0, 13};
    const auto box = [](UISoundSync& d, int row, int column) {
        return qobject_cast<QSpinBox*>(d.findChild<QTableWidget*>(QStringLiteral("tableWidget"))->cellWidget(row, column));
    };
    for (const bool typed : {true, false})
    {
        SCOPED_TRACE(typed ? "typed into the table" : "proposed by the synchronisation");
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.onDragVideo(files);
        w.form().pushButtonAdjustSync->click();
        ASSERT_TRUE(w.soundSync->isVisible());
        if (typed)
            for (int row = 0; row < 4; ++row)
                box(*w.soundSync, row, 1)->setValue(offsets.value(files[row]));
        else
            w.onDtComputed(QVariantList{600, 300, 0, 500}, true);
        auto* buttons = w.soundSync->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        for (int accepted = 1; accepted <= 3; ++accepted)
        {
            SCOPED_TRACE(accepted);
            if (accepted > 1)
                w.form().pushButtonAdjustSync->click();
            EXPECT_EQ(w.soundSync->getOffsets(), offsets);
            for (int row = 0; row < 4; ++row)
                EXPECT_EQ(box(*w.soundSync, row, 2)->value(), nearestFrames[row]) << row;
            buttons->button(QDialogButtonBox::Ok)->click();
            EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
            EXPECT_EQ(w.players.value(files[1])->getSeekOffset(), 300);
        }
    }
}

// Only a project's own change marks it modified: the settings changed with no project
// open leave nothing to save at exit; a project open whose rules they change is modified.
TEST_F(MainWindowTest, SettingsMarkOnlyAnOpenProjectModified)
{
    const QString file = dir.File(QStringLiteral("job.qvid"));
    {
        VideoProject saved;
        saved.AddPano(dir.File(QStringLiteral("ref.pano")));
        saved.Write(file);
    }
    const VideoOutputRules before = rules;
    for (const bool open : {false, true})
    {
        SCOPED_TRACE(open ? "a project open" : "no project open");
        rules = before;
        MainWindow w;
        if (open)
        {
            ASSERT_TRUE(w.loadProject(file));
        }
        ASSERT_FALSE(w.projectModified);
        // The Render page's Frames box ticked or unticked, then OK.
        QTimer::singleShot(0, [&] {
            if (auto* frames = w.settingsDialog->findChild<QCheckBox*>(QStringLiteral("checkBoxFrames")))
                frames->toggle();
            w.settingsDialog->accept();
        });
        w.form().actionSettings->trigger();
        EXPECT_NE(rules, before);
        EXPECT_EQ(w.project->rules, rules);
        EXPECT_EQ(w.projectModified, open);
        auto asked = AnswerEveryMessageBox({QMessageBox::Discard}, 2000);
        w.close();
        EXPECT_EQ(asked->isEmpty(), !open) << asked->join(QLatin1Char('|')).toStdString();
        DropPendingModalAnswers();
    }
    rules = before;
}

// Replacing the output chosen in the render dialog's file dialog is asked once, by the
// window when the render starts, not by the file dialog before.
TEST_F(MainWindowTest, ReplacingAnExistingOutputIsAskedOnce)
{
    MainWindow w;
    const QString pano = dir.File(QStringLiteral("ref.pano"));
    w.onPanoCreated(pano);
    w.panoScene->items().first()->setSelected(true);
    const QString output = dir.File(QStringLiteral("out.mp4"));
    {
        QFile earlier(output);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    // Yes to every question, so that a question of the file dialog would not hold it open;
    // the render of this file-less panorama then fails at once.
    auto asked = AnswerEveryMessageBox({QMessageBox::Yes}, 60000);
    auto render = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        auto* browser = d->findChild<ZuiWidgetFileBrowser*>(QStringLiteral("widgetVideoFile"));
        auto* buttons = d->findChild<QDialogButtonBox*>();
        if (!browser || !buttons)
            return d->reject();
        auto chosen = AnswerNextFileDialog(output);
        browser->onBrowseClicked();
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    w.form().pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    EXPECT_EQ(w.project->GetPanoOutput(pano), output);
    EXPECT_TRUE(WaitFor([&] { return !w.panoVideo->isRunning() && w.form().progressBar->isHidden(); }, 30000));
    QStringList questions;
    for (const QString& text : std::as_const(*asked))
        if (text.contains(QStringLiteral("already exists")))
            questions << text;
    EXPECT_EQ(questions.join(QLatin1Char('|')).toStdString(),
              QStringLiteral("%1 already exists. Replace it?").arg(output).toStdString());
    DropPendingModalAnswers();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Edit hands the panorama to the desktop's program for ".pano" files; when none can be
// started, a message says so and names the file.
TEST_F(MainWindowTest, EditSaysWhenThePanoramaCannotBeOpened)
{
    const QString pano = dir.File(QStringLiteral("ref.pano"));
    for (const bool opens : {true, false})
    {
        SCOPED_TRACE(opens ? "a program opens it" : "no program for it");
        MainWindow w;
        w.onPanoCreated(pano);
        w.panoScene->items().first()->setSelected(true);
        QList<QUrl> asked;
        w.openUrl = [&](const QUrl& url) {
            asked << url;
            return opens;
        };
        auto error = AnswerNextMessageBox(QMessageBox::Ok, 2000);
        w.form().pushButtonEditPanorama->click();
        EXPECT_EQ(asked, QList<QUrl>{QUrl::fromLocalFile(pano)});
        EXPECT_EQ(error->count, opens ? 0 : 1);
        if (!opens)
        {
            EXPECT_EQ(error->title, QStringLiteral("Error message"));
            EXPECT_EQ(error->text, QStringLiteral("The panorama %1 cannot be opened for editing: no program could be "
                                                  "started for it.")
                                       .arg(QDir::toNativeSeparators(pano)));
        }
        error->done = true;
    }
}

// The time line shows the playing videos' time without seeking anything: the stitched
// preview is asked for that time by the window itself, and only while it plays with
// "Seek on timeline update" on.
TEST_F(MainWindowTest, PreviewFollowsTheTimeLineWhileItPlays)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 250) || !SyntheticVideo::Make(b, 250))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.onDragVideo({a, b});
    ASSERT_TRUE(WaitFor([&] { return w.form().widgetTimeLine->totalTime() >= 9000; }));
    // Only the time line plays: the reports below stand in for the first video's, whose
    // player is emptied so that its own reports do not move the time line.
    w.form().checkBoxSourcesSeeking->setChecked(false);
    w.firstPlayer->load(QString(), false);
    VideoStitcherPreview* preview = w.stitcherPreview();
    ASSERT_NE(preview, nullptr);
    // Without a panorama the preview takes no time; a missing one shows nothing but
    // records what is asked for.
    preview->setPano(dir.File(QStringLiteral("missing.pano")), 0);
    w.firstPlayer->setSeekOffset(200);
    ZuiMediaObject* media = w.firstPlayer->mediaObject();
    auto* playPause = w.form().widgetTimeLine->findChild<QToolButton*>(QStringLiteral("toolButtonPlayPause"));
    ASSERT_NE(playPause, nullptr);
    playPause->click();

    // Time-line time is the first video's time less its offset; between two reports the
    // time line plays on, at most half a second. Right after a report the preview is
    // asked for the time shown and no more than the time gone since the report (about
    // a frame, more on a busy machine): the reports are more than half a second apart,
    // so an earlier request cannot stand for it.
    for (const qint64 reported : {1200, 2040, 3000})
    {
        const int shown = int(reported - 200);
        QElapsedTimer sinceReport;
        sinceReport.start();
        Q_EMIT media->tick(reported);
        EXPECT_EQ(w.form().widgetTimeLine->value(), shown);
        EXPECT_TRUE(WaitFor([&] { return preview->RequestedTime() >= shown; }, 10000)) << reported;
        const qint64 gone = sinceReport.elapsed();
        EXPECT_LE(preview->RequestedTime(), shown + std::min<qint64>(gone, 500)) << reported << ", " << gone << " ms on";
    }

    // Not with the box off, nor after a pause.
    w.form().checkBoxPreviewSeeking->setChecked(false);
    Q_EMIT media->tick(8000);
    QTest::qWait(200);
    EXPECT_LT(preview->RequestedTime(), 7800);
    w.form().checkBoxPreviewSeeking->setChecked(true);
    EXPECT_TRUE(WaitFor([&] { return preview->RequestedTime() >= 7800; }, 10000));
    playPause->click();
    const int paused = w.form().widgetTimeLine->value();
    Q_EMIT media->tick(9500);
    QTest::qWait(200);
    EXPECT_EQ(w.form().widgetTimeLine->value(), paused);
    EXPECT_LT(preview->RequestedTime(), 9000);
}

// Playing that ends, by the first video running out or by its time reaching the time
// line's end, leaves the time line stopped at its end and the preview asked for it.
TEST_F(MainWindowTest, PlaybackThatEndsLeavesTheControlsStoppedAtTheEnd)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 50) || !SyntheticVideo::Make(b, 50))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.onDragVideo({a, b});
    ZuiWidgetTimeLineSeeker* timeLine = w.form().widgetTimeLine;
    ASSERT_TRUE(WaitFor([&] { return timeLine->totalTime() >= 1900; }));
    const int end = timeLine->totalTime();
    w.form().checkBoxSourcesSeeking->setChecked(false);
    w.firstPlayer->load(QString(), false);
    VideoStitcherPreview* preview = w.stitcherPreview();
    preview->setPano(dir.File(QStringLiteral("missing.pano")), 0);
    ZuiMediaObject* media = w.firstPlayer->mediaObject();
    auto* playPause = timeLine->findChild<QToolButton*>(QStringLiteral("toolButtonPlayPause"));
    ASSERT_NE(playPause, nullptr);
    const QImage playIcon = QIcon(QStringLiteral(":/UI/video_play.png")).pixmap(16).toImage();

    for (const bool runsOut : {true, false})
    {
        SCOPED_TRACE(runsOut ? "the video runs out" : "the time reaches the end");
        timeLine->setCurrentTime(300);
        playPause->click();
        ASSERT_NE(playPause->icon().pixmap(16).toImage(), playIcon);
        Q_EMIT media->tick(end - 120);
        if (runsOut)
            Q_EMIT media->finished();
        else
            Q_EMIT media->tick(end + 40);
        EXPECT_EQ(playPause->icon().pixmap(16).toImage(), playIcon);
        EXPECT_EQ(timeLine->value(), end);
        EXPECT_TRUE(WaitFor([&] { return preview->RequestedTime() == end; }, 10000));
        // Stopped: the media's later reports move nothing.
        Q_EMIT media->tick(100);
        EXPECT_EQ(timeLine->value(), end);
    }
}

namespace MainWindowTestDetail
{
// Every button, box and label that shows a text has room for all of it.
inline QStringList CutTexts(QWidget& top)
{
    QStringList cut;
    for (QWidget* w : top.findChildren<QWidget*>())
    {
        if (!w->isVisibleTo(&top) || w->window() != &top)
            continue;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const auto* label = qobject_cast<QLabel*>(w);
        if ((button && !button->text().isEmpty()) || (label && !label->wordWrap() && !label->text().isEmpty()))
            if (w->width() < w->minimumSizeHint().width() || w->height() < w->minimumSizeHint().height())
                cut << w->objectName() + QStringLiteral(" %1 < %2").arg(w->width()).arg(w->minimumSizeHint().width());
    }
    return cut;
}
}

// A window made as small as 700 x 450 shows every text whole and the panorama buttons
// apart from the strip; it is not made smaller than what it needs, under either theme.
TEST_F(MainWindowTest, ASmallWindowKeepsEveryTextWhole)
{
    using namespace MainWindowTestDetail;
    for (const char* theme : {"style_sheet.qss", "style_sheet2.qss"})
    {
        SCOPED_TRACE(theme);
        qApp->setStyleSheet(Application::StyleSheet(QString::fromLatin1(theme)));
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        const QSize least = w.minimumSizeHint();
        EXPECT_LE(least.width(), 700);
        EXPECT_LE(least.height(), 450);
        for (const QSize asked : {QSize(700, 450), QSize(400, 300)})
        {
            w.resize(asked);
            QApplication::processEvents();
            SCOPED_TRACE(QStringLiteral("%1 x %2").arg(w.width()).arg(w.height()).toStdString());
            EXPECT_GE(w.width(), least.width()) << "the window enforces its minimum";
            EXPECT_GE(w.height(), least.height());
            EXPECT_EQ(CutTexts(w), QStringList());
            const QRect strip(w.form().graphicsViewPanos->mapTo(&w, QPoint()), w.form().graphicsViewPanos->size());
            for (QWidget* b : {w.form().pushButtonEditPanorama, w.form().pushButtonRemovePanorama})
                EXPECT_FALSE(strip.intersects(QRect(b->mapTo(&w, QPoint()), b->size()))) << b->objectName().toStdString();
            for (QLabel* hint : {&w.labelDropVideos, &w.labelDropPanos, &w.labelSelectPano})
                EXPECT_LE(hint->heightForWidth(hint->width()), hint->height()) << hint->text().toStdString();
            // The thumbnails are scaled to the strip's height as it is now, never up.
            QGraphicsView* panos = w.form().graphicsViewPanos;
            const int frame = 2 * panos->frameWidth();
            EXPECT_NEAR(panos->transform().m11(), std::min(1.0, double(panos->height() - frame) / (144 - frame)), 1e-9);
        }
        // At its first size the strip is as high as its thumbnails, and shows them whole.
        w.resize(1234, 594);
        QApplication::processEvents();
        EXPECT_EQ(w.form().graphicsViewPanos->height(), 144);
        EXPECT_DOUBLE_EQ(w.form().graphicsViewPanos->transform().m11(), 1.0);
    }
    qApp->setStyleSheet(QString());
}

// Tab goes through every control in reading order and back with Shift+Tab, leaving the
// strips at once (their tiles' own controls are too small to show their focus), and each
// control shows that it has the focus.
TEST_F(MainWindowTest, TabGoesThroughEveryControlInReadingOrderWithVisibleFocus)
{
    qApp->setStyleSheet(Application::StyleSheet(QStringLiteral("style_sheet.qss")));
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const bool withVideo = SyntheticVideo::Make(a, 10);
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    if (withVideo)
        w.onDragVideo({a});
    // The buttons a project enables, and Abort as during a task.
    for (QWidget* b : std::initializer_list<QWidget*>{w.form().pushButtonAdjustSync, w.form().pushButtonStitch,
                                                      w.form().pushButtonProcessPanorama, w.form().pushButtonRunBatch,
                                                      w.form().pushButtonEditPanorama, w.form().pushButtonRemovePanorama,
                                                      w.form().widgetTimeLine})
        b->setEnabled(true);
    w.form().pushButtonAbort->show();
    const QStringList expected{
        "graphicsViewVideos", "pushButtonAdjustSync", "pushButtonStitch", "checkBoxSourcesSeeking",
        "pushButtonProcessPanorama", "pushButtonRunBatch", "checkBoxPreviewSeeking",
        // The time field takes a Tab for each of its sections: hours, minutes, seconds, milliseconds.
        "timeEdit", "timeEdit", "timeEdit", "timeEdit", "toolButtonPlayPause", "toolButtonSetIn", "horizontalSlider", "toolButtonSetOut", "graphicsViewPanos",
        "pushButtonEditPanorama", "pushButtonRemovePanorama", "pushButtonAbort"};
    w.form().graphicsViewVideos->setFocus(Qt::TabFocusReason);
    QStringList forward;
    for (int i = 0; i < expected.size(); ++i)
    {
        QWidget* focus = QApplication::focusWidget();
        // A time field gives its focus to the line inside it.
        while (focus && focus->parentWidget() && focus->objectName() == QStringLiteral("qt_spinbox_lineedit"))
            focus = focus->parentWidget();
        forward << (focus ? focus->objectName() : QStringLiteral("(none)"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Shown: each control looks different with the focus than without.
    for (const QString& name : expected)
    {
        auto* control = w.findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        QWidget* elsewhere = control == w.form().pushButtonAbort ? static_cast<QWidget*>(w.form().pushButtonEditPanorama)
                                                                  : w.form().pushButtonAbort;
        elsewhere->setFocus(Qt::TabFocusReason);
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        const QImage with = control->grab().toImage();
        EXPECT_NE(with, without) << name.toStdString() << " shows no focus";
    }
    EXPECT_EQ(forward.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    // And back from the time field.
    w.form().widgetTimeLine->findChild<QWidget*>(QStringLiteral("timeEdit"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("checkBoxPreviewSeeking"));
    w.form().graphicsViewPanos->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("toolButtonSetOut"));
    qApp->setStyleSheet(QString());
}

// Played for real to the end: the videos that run out go back to their starts by
// themselves, and the time line stays stopped at its end all the same.
TEST_F(MainWindowTest, VideosPlayedToTheirEndLeaveTheTimeLineAtItsEnd)
{
    const QString a = dir.File(QStringLiteral("a.mp4"));
    const QString b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 25) || !SyntheticVideo::Make(b, 25))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.onDragVideo({a, b});
    ZuiWidgetTimeLineSeeker* timeLine = w.form().widgetTimeLine;
    ASSERT_TRUE(WaitFor([&] { return timeLine->totalTime() >= 900; }));
    const int end = timeLine->totalTime();
    auto* playPause = timeLine->findChild<QToolButton*>(QStringLiteral("toolButtonPlayPause"));
    ASSERT_NE(playPause, nullptr);
    const QImage playIcon = QIcon(QStringLiteral(":/UI/video_play.png")).pixmap(16).toImage();
    QList<QSignalSpy*> ends;
    for (ZuiWidgetVideoPlayer* p : std::as_const(w.players))
        ends.append(new QSignalSpy(p->mediaObject(), &ZuiMediaObject::finished));
    playPause->click();
    ASSERT_TRUE(WaitFor([&] { return playPause->icon().pixmap(16).toImage() == playIcon; }, 20000))
        << "still playing at " << timeLine->value();
    // Every video has run out and gone back to its start by now.
    EXPECT_TRUE(WaitFor([&] { return std::all_of(ends.begin(), ends.end(), [](QSignalSpy* s) { return s->count() > 0; }); },
                        10000));
    QTest::qWait(500);
    EXPECT_EQ(timeLine->value(), end);
    qDeleteAll(ends);
}

// The whole task by keyboard: with players in the window, a focused button or check box
// takes Space and Enter (the Stitch button runs its default command, Down opens its menu);
// a player's Space plays only where the player has the focus.
TEST_F(MainWindowTest, FocusedControlsTakeSpaceAndEnterAndAPlayerSpaceOnlyWithItsFocus)
{
    const QString a = dir.File(QStringLiteral("a.mp4")), b = dir.File(QStringLiteral("b.mp4"));
    if (!SyntheticVideo::Make(a, 10) || !SyntheticVideo::Make(b, 10))
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    w.onDragVideo({a, b});
    ASSERT_EQ(w.players.size(), 2);
    const MainWindow::Form& f = w.form();
    f.pushButtonProcessPanorama->setEnabled(true);
    f.pushButtonRunBatch->setEnabled(true);
    const struct
    {
        const char* name;
        QAbstractButton* button;
        Qt::Key key;
    } cases[] = {
        {"Render, Space", f.pushButtonProcessPanorama, Qt::Key_Space},
        {"Render, Enter", f.pushButtonProcessPanorama, Qt::Key_Return},
        {"batch, Space", f.pushButtonRunBatch, Qt::Key_Space},
        {"batch, Enter", f.pushButtonRunBatch, Qt::Key_Enter},
        {"sources seeking, Space", f.checkBoxSourcesSeeking, Qt::Key_Space},
        {"preview seeking, Enter", f.checkBoxPreviewSeeking, Qt::Key_Return},
        {"Synchronization, Space", f.pushButtonAdjustSync, Qt::Key_Space},
        {"Synchronization, Enter", f.pushButtonAdjustSync, Qt::Key_Return},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        w.soundSync->hide();
        QApplication::setActiveWindow(&w);
        c.button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), c.button);
        QSignalSpy clicked(c.button, &QAbstractButton::clicked);
        QTest::keyClick(c.button, c.key);
        EXPECT_EQ(clicked.count(), 1);
    }
    w.soundSync->hide();
    QApplication::setActiveWindow(&w);
    // Stitch runs the command it shows; Down opens its menu of the others.
    QAction probe(QStringLiteral("probe"));
    f.pushButtonStitch->setDefaultAction(&probe);
    QSignalSpy stitched(&probe, &QAction::triggered);
    f.pushButtonStitch->setEnabled(true);
    f.pushButtonStitch->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.pushButtonStitch, Qt::Key_Space);
    QTest::keyClick(f.pushButtonStitch, Qt::Key_Return);
    EXPECT_EQ(stitched.count(), 2);
    bool menuShown = false;
    QTimer::singleShot(100, [&] {
        if (QWidget* popup = QApplication::activePopupWidget())
        {
            menuShown = true;
            popup->close();
        }
    });
    QTest::keyClick(f.pushButtonStitch, Qt::Key_Down);
    QTest::qWait(200);
    EXPECT_TRUE(menuShown);
    f.pushButtonStitch->setDefaultAction(nullptr);
    for (ZuiWidgetVideoPlayer* p : w.players)
        EXPECT_FALSE(p->isPlaying()) << "a player took the Space of a focused control";

    // The player with the focus plays on Space.
    ZuiWidgetVideoPlayer* player = w.players.first();
    auto* play = player->findChild<QToolButton*>(QStringLiteral("toolButtonPlayPause"));
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(WaitFor([&] { return play->isEnabled(); }, 10000));
    // As a click on the tile gives it: the view, then the player's own control.
    auto* seek = player->findChild<QSlider*>();
    ASSERT_NE(seek, nullptr);
    f.graphicsViewVideos->setFocus(Qt::MouseFocusReason);
    seek->setFocus(Qt::MouseFocusReason);
    // The key goes to the view, which hands it to the focused control in the tile.
    QTest::keyClick(f.graphicsViewVideos, Qt::Key_Space);
    EXPECT_TRUE(WaitFor([&] { return player->isPlaying(); }, 5000));
    player->pause();
}

// A task's error says what failed and what to do, never where in the program it was
// found; the same in the user's language.
TEST_F(MainWindowTest, TaskErrorsAreSaidInTheUsersWordsWithoutSourcePlaces)
{
    const QString longName = QString(240, QLatin1Char('n')) + QStringLiteral(".tif");
    const struct
    {
        const char* name;
        QString raw;
        QString starts;
        QString mentions;
    } cases[] = {
        {"picture not written",
         QStringLiteral("Exception Error GFL : \"GFL_ERROR_FILE_WRITE\"\nFile : \"/tmp/out/%1\" in File: "
                        "\"/build/src/ZImage/ZImageFile.cpp\" Line: 132")
             .arg(longName),
         QStringLiteral("The picture /tmp/out/nnnn"), QStringLiteral("n.tif could not be written.")},
        {"picture not read",
         QStringLiteral("Exception Error GFL : \"GFL_ERROR_FILE_OPEN\"\nFile : \"/tmp/a.tif\" in File: \"x.cpp\" Line: 9"),
         QStringLiteral("The picture /tmp/a.tif could not be read."), QStringLiteral("Check that the file exists")},
        {"file not writable",
         QStringLiteral("Exception Cannot write into file \"/ro/p.pano\" in File: \"src/ZImage/GflHelpers.cpp\" Line: 86"),
         QStringLiteral("The file /ro/p.pano cannot be written."), QStringLiteral("the disk has room")},
        {"disk full",
         QStringLiteral("Exception Not enough free space on \"/full\" to finish operation in File: \"a.cpp\" Line: 1"),
         QStringLiteral("There is not enough free space on /full."), QStringLiteral("another folder")},
        {"unknown", QStringLiteral("Unknown exception in File: \"src/video/x.cpp\" Line: 3"),
         QStringLiteral("An unexpected error stopped the task."), QString()},
        {"plain message kept", QStringLiteral("Can't find the video /v/a.mp4"), QStringLiteral("Can't find the video /v/a.mp4"),
         QString()},
    };
    MainWindow w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString details;
        auto seen = AnswerNextModal<QMessageBox>([&details](QMessageBox* box, ModalSeen& s) {
            s.text = box->text();
            details = box->detailedText();
            box->button(QMessageBox::Ok)->click();
        });
        w.onErrorMessage(c.raw);
        ASSERT_EQ(seen->count, 1);
        EXPECT_EQ(seen->title, QStringLiteral("Error message"));
        EXPECT_TRUE(seen->text.startsWith(c.starts)) << seen->text.toStdString();
        EXPECT_TRUE(seen->text.contains(c.mentions)) << seen->text.toStdString();
        for (const QString& shown : {seen->text, details})
        {
            EXPECT_FALSE(shown.contains(QStringLiteral(".cpp"))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QStringLiteral("Line:"))) << shown.toStdString();
        }
    }
}

// What the settings dialog takes is in the store's file as soon as the dialog closes, not
// only at a clean exit; so is the blending group's advanced panel, when it is opened.
TEST_F(MainWindowTest, AcceptedSettingsAndTheAdvancedPanelAreOnDiskAtOnce)
{
    AppSettings record;
    record.language = QStringLiteral("en_US");
    AppSettings::SetInstance(&record);
    const QString file = store()->settings().fileName();
    const auto onDisk = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    {
        MainWindow w;
        auto* language = w.settingsDialog->findChild<QComboBox*>(QStringLiteral("comboBoxLanguage"));
        auto* advanced = w.settingsDialog->findChild<QPushButton*>(QStringLiteral("pushButtonAdvancedSetting"));
        ASSERT_NE(language, nullptr);
        ASSERT_NE(advanced, nullptr);
        QTimer::singleShot(0, [&] {
            language->setCurrentIndex(language->findData(QStringLiteral("fr_FR")));
            advanced->click();
            w.settingsDialog->accept();
        });
        w.form().actionSettings->trigger();
        const QString text = onDisk();
        EXPECT_TRUE(text.contains(QStringLiteral("language=fr_FR"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("advancedPreset=true"))) << text.toStdString();
    }
    AppSettings::SetInstance(nullptr);
}
