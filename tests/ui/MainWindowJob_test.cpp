// A user's whole job through the program's own window on an X screen: the program
// starts with its application object and modules, the rig's videos are imported,
// synchronised by their sound, a reference panorama is detected from their frames
// and a panoramic MP4 of their first seconds is rendered; the window is photographed
// at every step and the program ends through its Exit command.
//
// This program has its own entry: the application object is the program's, not the
// plain one of the other widget tests.
#include "DAzido/Version.h"
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ZImage.h"
#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/UICameraSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ZAppIdentity.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoProject.h"

#include "support/ModalAnswers.h"
#include "support/ScreenshotSupport.h"
#include "support/SyntheticRig.h"
#include "support/UiTestSupport.h"
#include "support/VideoFixtures.h"
#include "job/RigJob.h"
#include "TestEntry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStatusBar>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>

// The media plug-in of Qt 6.4 keeps its decoder options, and the X platform's D-Bus
// library a buffer, to the end of the process (see ui_test_main.cpp).
extern "C" __attribute__((used)) const char* __lsan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libffmpegmediaplugin.so\nleak:libdbus-1.so\n";
}

namespace MainWindowJobTestDetail
{
using namespace RigJob;
constexpr double Seconds = 3.6;
// The sanitized build renders one second instead of three: the same road, fewer frames.
constexpr int RenderMs = TestSupport::SizeFor(3000, 1000);
// Both files hold the same frames encoded by the same encoder: only its rounding may differ.
constexpr double MinPsnr = 40.0;
// The truth at a quarter of the size, at the best turn: a panorama with a camera out of
// place or a wrong field of view stays far below (about 10 dB at a wrong turn).
constexpr double MinTruthPsnr = 20.0;

const Camera Cameras[] = {
    {"rig_a.mp4", 0, 1.0},
    {"rig_b.mp4", 3, 0.7},
    {"rig_c.mp4", 7, 1.3},
    {"rig_d.mp4", 5, 0.9},
};

QString OutputFolder()
{
    QString folder = qEnvironmentVariable("QUILLIS_JOB_OUTPUT_DIR");
    if (folder.isEmpty())
        folder = QDir::current().filePath(QStringLiteral("MainWindowJob_output"));
    QDir().mkpath(folder);
    return folder;
}

// Video tiles that the view of the source videos does not show whole.
QStringList ClippedTiles(MainWindow& w)
{
    QStringList out;
    QGraphicsView* view = w.form().graphicsViewVideos;
    for (QGraphicsItem* item : w.videoScene->items())
        if (auto* tile = dynamic_cast<GraphicsItemVideo*>(item))
        {
            const QRect shown = view->mapFromScene(tile->sceneBoundingRect()).boundingRect();
            if (!view->viewport()->rect().contains(shown))
                out.append(tile->windowTitle());
        }
    return out;
}

// What the picture of the time line's slider lacks: a track along its whole length (seen
// in its middle rows in every column between the handles' end places) and a position
// handle a user sees, several pixels wide and most of the slider's height.
QString TimeLineMissing(MainWindow& w, const QImage& shot)
{
    auto* slider = w.form().widgetTimeLine->findChild<QSlider*>(QStringLiteral("horizontalSlider"));
    if (!slider)
        return QStringLiteral("no slider");
    const qreal dpr = shot.devicePixelRatio();
    const QRect r(slider->mapTo(&w, QPoint(0, 0)) * dpr, slider->size() * dpr);
    if (r.width() < 100 || !shot.rect().contains(r))
        return QStringLiteral("slider %1 px wide").arg(r.width());
    // A dialog in front of it (the screen's picture shows it there): nothing to see.
    const QRect onScreen(slider->mapToGlobal(QPoint(0, 0)), slider->size());
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &w && top->isVisible() && top->frameGeometry().intersects(onScreen))
            return QString();
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    // The background: the commonest colour of the slider's top row.
    QHash<QRgb, int> counts;
    for (int x = r.left(); x <= r.right(); ++x)
        ++counts[img.pixel(x, r.top())];
    const QRgb background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                                             [](auto a, auto b) { return a.second < b.second; })->first;
    const int middle = r.center().y();
    int gaps = 0;
    for (int x = r.left() + 10; x <= r.right() - 10; ++x)
    {
        bool seen = false;
        for (int y = middle - 1; y <= middle + 1; ++y)
            seen = seen || img.pixel(x, y) != background;
        gaps += !seen;
    }
    if (gaps > 0)
        return QStringLiteral("no track in %1 of %2 columns").arg(gaps).arg(r.width() - 20);
    int run = 0;
    int widest = 0;
    for (int x = r.left(); x <= r.right(); ++x)
    {
        int rows = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            rows += img.pixel(x, y) != background;
        run = rows * 3 >= r.height() * 2 ? run + 1 : 0;
        widest = std::max(widest, run);
    }
    if (widest < 4)
        return QStringLiteral("no handle wider than %1 px").arg(widest);
    return QString();
}

// Photographs the window as the screen shows it, saves the picture and checks it shows something.
void Shoot(MainWindow& w, const QString& name)
{
    QTest::qWait(150);
    QImage shot;
    if (QScreen* screen = w.screen(); screen && QGuiApplication::platformName() != QLatin1String("offscreen"))
        shot = screen->grabWindow(w.winId()).toImage();
    if (shot.isNull())
        shot = w.grab().toImage();
    ASSERT_FALSE(shot.isNull()) << name.toStdString();
    EXPECT_GE(shot.width(), w.width() / 2) << name.toStdString();
    EXPECT_GT(Detail(shot), 0.01) << name.toStdString() << ": blank picture";
    EXPECT_EQ(Clipped(w), QStringList()) << name.toStdString();
    EXPECT_EQ(ClippedTiles(w), QStringList()) << name.toStdString();
    EXPECT_EQ(TimeLineMissing(w, shot).toStdString(), "") << name.toStdString();
    // Texts fit their widgets.
    for (QWidget* child : w.findChildren<QWidget*>())
    {
        if (child->isVisible() && child->window() == &w &&
            (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child)) &&
            child->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored)
        {
            EXPECT_GE(child->width(), child->minimumSizeHint().width())
                << name.toStdString() << ": " << child->objectName().toStdString();
        }
    }
    EXPECT_TRUE(shot.save(OutputFolder() + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}
} // namespace MainWindowJobTestDetail

TEST(MainWindowJobTest, RigVideosBecomeAPanoramicVideoThroughTheWindow)
{
    using namespace MainWindowJobTestDetail;
    auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";

    ScratchDir dir;
    // The sanitized build films smaller pictures: the same rig and lens, fewer pixels to detect and render.
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, TestSupport::SizeFor(480, 360),
                                                        TestSupport::SizeFor(360, 270), 110.0));
    const std::vector<double> world = WorldSound(Seconds, 11);
    QStringList files;
    for (int i = 0; i < 4; ++i)
    {
        QString log;
        const QString file = Film(dir, rig, i, Cameras[i], Seconds, world, log);
        ASSERT_FALSE(file.isEmpty()) << log.toStdString();
        files.append(file);
    }

    // Start-up as the program's entry does it, with a store that asks for no update check
    // and the widget file dialogs.
    ZSettingsManager* store = ApplicationStore();
    store->settings().clear();
    store->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    store->setValue(QStringLiteral("application/systemDialog"), false);
    EngineGlobals::Init(ZAppIdentity::ProductName() + QLatin1Char(' ') +
                        Version(ZAppIdentity::VersionText()).toString());
    VideoModule::Init();
    ZuiKit::Init();
    auto rules = std::make_unique<VideoOutputRules>();
    VideoOutputRules::SetGlobal(rules.get());
    app->init();
    ASSERT_NE(app->mainWindow, nullptr);
    MainWindow& w = *app->mainWindow;
    const MainWindow::Form& f = w.form();
    // The window shows itself a moment after start-up.
    ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Shoot(w, QStringLiteral("1_started"));

    // Import: the File menu's command and its file dialog, four files at once.
    auto imported = AnswerNextModal<QFileDialog>([&](QFileDialog* d, ModalSeen&) {
        d->setDirectory(dir.File(QStringLiteral("videos")));
        QStringList quoted;
        for (const QString& file : files)
            quoted.append(QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"'));
        d->selectFile(quoted.join(QLatin1Char(' ')));
        static_cast<QDialog*>(d)->accept();
    });
    f.actionOpenVideos->trigger();
    ASSERT_EQ(imported->count, 1);
    ASSERT_EQ(w.videos, files);
    // The players report their lengths: the time line spans the shortest.
    ASSERT_TRUE(WaitFor([&] { return f.widgetTimeLine->totalTime() > RenderMs; }, 20000))
        << f.widgetTimeLine->totalTime();
    EXPECT_TRUE(f.pushButtonStitch->isEnabled());
    Shoot(w, QStringLiteral("2_imported"));
    // As large as the screen, then back: the tiles and the time line follow.
    {
        const QSize first = w.size();
        w.resize(w.screen()->availableGeometry().size());
        ASSERT_TRUE(WaitFor([&] { return w.size() != first; }, 5000));
        Shoot(w, QStringLiteral("2_imported_large"));
        w.resize(first);
        ASSERT_TRUE(WaitFor([&] { return w.size() == first; }, 5000));
    }

    // Synchronisation around 1 s: the time line is moved there, the dialog opened and its
    // sound synchronisation started.
    auto* slider = f.widgetTimeLine->findChild<QSlider*>(QStringLiteral("horizontalSlider"));
    ASSERT_NE(slider, nullptr);
    slider->setValue(1000);
    EXPECT_EQ(w.project->GetCurrentTime(), 1000);
    ASSERT_TRUE(f.pushButtonAdjustSync->isEnabled());
    f.pushButtonAdjustSync->click();
    ASSERT_TRUE(w.soundSync->isVisible());
    EXPECT_TRUE(w.screen()->availableGeometry().contains(w.soundSync->frameGeometry()));
    auto* audio = w.soundSync->findChild<QPushButton*>(QStringLiteral("pushButtonAudioSync"));
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(audio->isEnabled());
    audio->click();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Compute sound delta time around current time"));
    EXPECT_FALSE(audio->isEnabled());
    ASSERT_TRUE(WaitForTask(w, 120000));
    auto* message = w.soundSync->findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Accurate synchronisation found."));
    const QMap<QString, int> proposed = w.soundSync->getOffsets();
    ASSERT_EQ(proposed.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        // A camera started k frames later shows every moment k frames earlier.
        const int expected = (7 - Cameras[i].lateFrames) * 1000 / Fps;
        EXPECT_NEAR(proposed.value(files.at(i)), expected, 1000 / Fps) << Cameras[i].file;
    }
    // Only proposed until OK.
    EXPECT_EQ(w.project->GetVideoOffsets().value(files.at(0)), 0);
    Shoot(w, QStringLiteral("3_synchronised"));
    auto* box = w.soundSync->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->button(QDialogButtonBox::Ok)->isEnabled());
    box->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(w.soundSync->isVisible());
    EXPECT_EQ(w.project->GetVideoOffsets(), proposed);

    // The reference panorama, detected from the frames at the current time with the rig's
    // lens: "Stitch as ..." and its lens dialog (rectilinear, 110 degrees across 36 mm).
    const double focal35 = 18.0 / std::tan(55.0 * M_PI / 180.0);
    auto lens = AnswerNextModal<UICameraSettings>([&](UICameraSettings* d, ModalSeen&) {
        d->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBoxFocal35mm"))->setValue(focal35);
        d->findChild<QComboBox*>(QStringLiteral("comboBoxLensModel"))->setCurrentIndex(0);
        d->accept();
    });
    f.actionStitchAs->trigger();
    ASSERT_EQ(lens->count, 1);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Creating some references panoramas"));
    auto errors = AnswerErrors();
    ASSERT_TRUE(WaitForTask(w, 300000));
    ASSERT_EQ(errors->count, 0) << errors->text.toStdString();
    errors->done = true;
    const QStringList panos = w.project->GetPanos();
    ASSERT_EQ(panos.size(), 1);
    const QString created = panos.first();
    GraphicsItemPano* item = nullptr;
    for (QGraphicsItem* i : w.panoScene->items())
        if (auto* p = dynamic_cast<GraphicsItemPano*>(i))
            item = p;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->path(), created);
    EXPECT_EQ(item->videos(), files);
    EXPECT_EQ(w.videos, files); // the panorama's videos are the ones imported: nothing changes
    EXPECT_EQ(w.project->GetVideoOffsets(), proposed);
    item->setSelected(true);
    EXPECT_EQ(w.project->GetCurrentPano(), created);
    EXPECT_TRUE(f.pushButtonProcessPanorama->isEnabled());
    // The stitched preview of the selected panorama at the current time, filling its frame
    // on one side at least (no empty canvas around the panorama).
    EXPECT_TRUE(WaitFor([&] { return !f.framePixmap->pixmap().isNull(); }, 300000));
    {
        const QSize shown = f.framePixmap->pixmap().size().scaled(f.framePixmap->contentsRect().size(),
                                                                  Qt::KeepAspectRatio);
        EXPECT_TRUE(shown.width() >= f.framePixmap->contentsRect().width() - 2 ||
                    shown.height() >= f.framePixmap->contentsRect().height() - 2);
        EXPECT_GT(Detail(f.framePixmap->pixmap().toImage()), 0.5);
    }
    Shoot(w, QStringLiteral("4_reference_panorama"));

    // The render range: the first seconds, marked on the time line with its In and Out buttons.
    ASSERT_TRUE(MarkRange(w, RenderMs));
    ASSERT_EQ(w.project->GetStartTime(), 0);
    ASSERT_EQ(w.project->GetEndTime(), RenderMs);

    // Render (Ok) with the preset that keeps the panorama's size.
    const QString output = w.project->GetPanoOutput(created);
    QString presetChosen;
    auto render = AnswerRender(QString(), &presetChosen);
    f.pushButtonProcessPanorama->click();
    ASSERT_EQ(render->count, 1);
    ASSERT_EQ(render->title, QStringLiteral("Render"));
    ASSERT_EQ(presetChosen, QString::fromLatin1(PresetName));
    auto renderErrors = AnswerErrors();
    ASSERT_TRUE(WaitForTask(w, 600000));
    ASSERT_EQ(renderErrors->count, 0) << renderErrors->text.toStdString();
    renderErrors->done = true;
    EXPECT_TRUE(f.pushButtonStitch->isEnabled());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Render finished: %1").arg(output));
    Shoot(w, QStringLiteral("5_rendered"));

    // Rendering again onto the file asks first; No returns to the dialog, Cancel there
    // starts nothing and the file stays.
    const qint64 rendered = QFileInfo(output).size();
    std::shared_ptr<ModalSeen> back;
    auto again = AnswerNextModal<ZuiDialogSettings>([&](ZuiDialogSettings* d, ModalSeen&) {
        back = AnswerNextModal<ZuiDialogSettings>([](ZuiDialogSettings* shown, ModalSeen&) { shown->reject(); },
                                                  120000);
        if (auto* buttons = d->findChild<QDialogButtonBox*>(); buttons && buttons->button(QDialogButtonBox::Ok))
            buttons->button(QDialogButtonBox::Ok)->click();
        else
            d->reject();
    }, 120000);
    // Answers one question only (the one at Exit comes later); a slow machine may take long
    // to get there, and a question left unanswered would wait for ever.
    auto replace = AnswerNextMessageBox(QMessageBox::No, 120000);
    f.pushButtonProcessPanorama->click();
    ASSERT_EQ(again->count, 1);
    EXPECT_TRUE(WaitFor([&] { return replace->count > 0; }, 5000));
    replace->done = true;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 1);
    back->done = true;
    EXPECT_EQ(replace->text, QStringLiteral("%1 already exists. Replace it?").arg(output));
    QTest::qWait(200);
    EXPECT_FALSE(Busy(w));
    EXPECT_TRUE(f.pushButtonProcessPanorama->isEnabled());
    EXPECT_EQ(QFileInfo(output).size(), rendered);

    // The same frames through the workflow without the window: same videos, offsets,
    // panorama, range and rules.
    VideoProject alone;
    alone.rules = w.project->rules;
    alone.SetVideos(files);
    alone.SetVideoOffsets(proposed);
    alone.AddPano(created);
    alone.SetCurrentPano(created);
    const QString reference = dir.File(QStringLiteral("reference.mp4"));
    alone.SetPanoOutput(created, reference);
    alone.SetStartTime(0);
    alone.SetEndTime(RenderMs);
    {
        PanoVideo worker(&alone);
        worker.SetTaskRender();
        worker.start();
        ASSERT_TRUE(worker.wait(600000));
    }

    VideoReader made;
    VideoReader expected;
    ASSERT_TRUE(made.Open(output, 0)) << output.toStdString();
    ASSERT_TRUE(expected.Open(reference, 0));
    EXPECT_EQ(made.FrameCount(0), RenderMs * Fps / 1000);
    EXPECT_EQ(expected.FrameCount(0), made.FrameCount(0));
    EXPECT_NEAR(made.Framerate(0), double(Fps), 0.01);
    EXPECT_TRUE(made.HasAudioStream(0));
    ZImage truthPano;
    for (int frame : {0, RenderMs * Fps / 2000, RenderMs * Fps / 1000 - 1})
    {
        std::unique_ptr<ZImage> a = made.ReadFrame(frame);
        std::unique_ptr<ZImage> b = expected.ReadFrame(frame);
        ASSERT_TRUE(a && b && !a->IsEmpty() && !b->IsEmpty()) << frame;
        EXPECT_GT(Mean(*a), 20.0) << frame; // the panorama, not a black frame
        const double psnr = Psnr(*a, *b);
        EXPECT_GE(psnr, MinPsnr) << frame;
        double worst = 0.0;
        const double truth = TruthPsnr(*a, rig, truthPano, worst);
        EXPECT_GE(truth, MinTruthPsnr) << frame;
        std::cout << "frame " << frame << " (" << a->Width() << " x " << a->Height() << "): PSNR " << psnr
                  << " dB against the render without the window, " << truth << " dB against the truth at a quarter"
                  << " of the size (" << worst << " dB at the worst turn)" << std::endl;
    }

    // Exit from the File menu ends the main loop; the shut-down follows as in the entry.
    // The render settings made the project modified: the question is answered with Discard.
    auto discard = AnswerEveryMessageBox({QMessageBox::Discard});
    QTimer::singleShot(0, f.actionExit, &QAction::trigger);
    const int code = QApplication::exec();
    EXPECT_EQ(code, 0);
    // (the question was answered: the loop ended)
    Q_UNUSED(discard);
    EXPECT_FALSE(w.isVisible());
    app->shutdown();
    EXPECT_EQ(app->mainWindow, nullptr);
    VideoOutputRules::SetGlobal(nullptr);
    rules.reset();
    ZuiKit::Shutdown();
    VideoModule::Shutdown();
    EngineGlobals::Release();
}

int main(int argc, char** argv)
{
    // Private settings and runtime folders, as the other widget tests have.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    TestEntry::UsePrivateFolders(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    // No OpenGL on the X server: the players' frames are converted without it. The software
    // GL's code generator deadlocks with the leak checker's full-stack unwinding.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    // The program's own application object (single instance, file arguments, start-up).
    Application app(ZAppIdentity::SingleInstanceId(), argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
