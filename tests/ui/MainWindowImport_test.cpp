// Bringing a rig into the window as cameras and phones leave it: the question before an
// import drops what the project holds, folders named in any letters, a phone that dropped
// frames beside its cameras, every file type the reader takes, and long camera names.
#include "../kernel/support/SyntheticRig.h"
#include "../video/support/VideoFixtures.h"
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "ui/kit/ZuiGroupBoxDrop.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiVideoView.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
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
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtTest/QTest>

#include <climits>

namespace
{
// A paint device that keeps the texts drawn on it, to read what a widget shows.
class TextRecorder : public QPaintEngine
{
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // The base class draws polygons through each other's overloads: one must be given.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
    Type type() const override { return QPaintEngine::User; }
    QStringList texts;
};

class TextDevice : public QPaintDevice
{
public:
    explicit TextDevice(QSize size) : size(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    QStringList texts() const { return engine.texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return size.width();
        case PdmHeight: return size.height();
        case PdmWidthMM: return size.width() * 254 / 960;
        case PdmHeightMM: return size.height() * 254 / 960;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 96; // the resolutions
        }
    }

private:
    QSize size;
    mutable TextRecorder engine;
};

class MainWindowImportTest : public ::testing::Test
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

    // Videos of 50 frames at 25 fps (2 s) in `folder`, in path order.
    QStringList Videos(const QString& folder, const QStringList& names)
    {
        QDir().mkpath(folder);
        QStringList out;
        for (const QString& n : names) {
            const QString path = folder + QLatin1Char('/') + n;
            if (!QFileInfo::exists(path) && !SyntheticVideo::Make(path, 50))
                return {};
            out << path;
        }
        out.sort();
        return out;
    }

    // A video of the fixtures' kind (any container by `extraArgs`); empty when ffmpeg fails.
    static QString Fixture(const QString& path, const QString& rate, int frames, const QString& extraArgs = {})
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        VideoFixtures::Spec spec;
        spec.rate = rate;
        spec.frames = frames;
        spec.extraOutputArgs = extraArgs;
        return VideoFixtures::Make(spec, path) ? path : QString();
    }

    // A reference panorama whose pictures are frames of `videos`, beside them.
    QString SavePano(const QStringList& videos, const QString& name)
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
        const QString path = folder + QLatin1Char('/') + name;
        QString error;
        EXPECT_TRUE(doc->pano.SaveProject(path, &error)) << error.toStdString();
        return path;
    }

    // Chooses `files` (of one folder) in the next file dialog and records its name filters.
    static std::shared_ptr<ModalSeen> ChooseFiles(const QStringList& files, QStringList* filters = nullptr)
    {
        return AnswerNextModal<QFileDialog>([files, filters](QFileDialog* d, ModalSeen&) {
            if (filters)
                *filters = d->nameFilters();
            d->setDirectory(QFileInfo(files.first()).absolutePath());
            QStringList quoted;
            for (const QString& file : files)
                quoted.append(QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"'));
            d->selectFile(quoted.join(QLatin1Char(' ')));
            static_cast<QDialog*>(d)->accept();
        });
    }

    // Drops the files on a widget as a file manager does.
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

    // The "Nearest frame" box of a video's row in the synchronisation dialog, and its time box.
    static QSpinBox* SyncBox(MainWindow& w, const QString& video, int column)
    {
        auto* table = w.soundSync->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == QFileInfo(video).baseName())
                return qobject_cast<QSpinBox*>(table->cellWidget(r, column));
        return nullptr;
    }

    static inline VideoOutputRules rules;
    ScratchDir dir;
};
} // namespace

// A saved project (offsets, a reference panorama, an In point) and other videos brought in
// by the import command, a drop on the videos, or another rig's panorama: the question
// names what goes; Cancel keeps everything, down to what Save writes; Replace replaces.
TEST_F(MainWindowImportTest, ReplacingAProjectsVideosAsksNamingWhatGoes)
{
    const QStringList rig = Videos(dir.File(QStringLiteral("rig")), {"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    const QStringList other = Videos(dir.File(QStringLiteral("other")), {"w.mp4", "x.mp4", "y.mp4", "z.mp4"});
    if (rig.isEmpty() || other.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString pano = SavePano(rig, QStringLiteral("ref.pano"));
    const QString foreign = SavePano(other, QStringLiteral("foreign.pano"));
    const QString file = dir.File(QStringLiteral("job.qvid"));
    const QMap<QString, int> offsets{{rig[0], 1200}, {rig[1], 720}, {rig[2], 0}, {rig[3], 1000}};
    {
        MainWindow w;
        w.onDragVideo(rig);
        ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
        ASSERT_TRUE(WaitFor([&] { return t->totalTime() > 0; }));
        w.onDragPano({pano});
        w.soundSync->setVideos(offsets);
        w.onSoundSyncValidation();
        t->findChild<QAbstractSlider*>(QStringLiteral("horizontalSlider"))->setValue(502);
        t->findChild<QAbstractButton*>(QStringLiteral("toolButtonSetIn"))->click();
        w.projectFile = file;
        w.form().actionSaveProject->trigger();
        ASSERT_FALSE(w.projectModified);
    }
    VideoProject saved;
    ASSERT_TRUE(saved.Read(file));
    ASSERT_EQ(saved.GetVideoOffsets(), offsets);
    ASSERT_EQ(saved.GetStartTime(), 502);

    enum How { Command, DropOnVideos, ForeignPanorama };
    const struct
    {
        const char* what;
        How how;
        QMessageBox::StandardButton answer;
    } cases[] = {
        {"import command, Cancel", Command, QMessageBox::Cancel},
        {"import command, Replace", Command, QMessageBox::Yes},
        {"drop on the videos, Cancel", DropOnVideos, QMessageBox::Cancel},
        {"drop on the videos, Replace", DropOnVideos, QMessageBox::Yes},
        {"another rig's panorama, Cancel", ForeignPanorama, QMessageBox::Cancel},
        {"another rig's panorama, Replace", ForeignPanorama, QMessageBox::Yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow w;
        ASSERT_TRUE(w.loadProject(file));
        ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
        ASSERT_TRUE(WaitFor([&] { return t->totalTime() > 0; }));
        ASSERT_EQ(InPoint(w), 502);
        auto question = AnswerNextMessageBox(c.answer);
        switch (c.how) {
        case Command: {
            auto chosen = ChooseFiles(other);
            w.form().actionOpenVideos->trigger();
            EXPECT_EQ(chosen->count, 1);
            break;
        }
        case DropOnVideos: Drop(w.form().groupBoxVideo, other); break;
        case ForeignPanorama: w.onDragPano({foreign}); break;
        }
        ASSERT_EQ(question->count, 1);
        EXPECT_EQ(question->title, QStringLiteral("Replace the videos"));
        for (const char* named : {"a.mp4, b.mp4, c.mp4, d.mp4", "a.mp4 (1200 ms)", "b.mp4 (720 ms)",
                                  "d.mp4 (1000 ms)", "In and Out: 0.502 s to", "ref.pano"})
            EXPECT_TRUE(question->text.contains(QLatin1String(named))) << named << " in\n"
                                                                       << question->text.toStdString();
        EXPECT_FALSE(question->text.contains(QStringLiteral("c.mp4 (0 ms)"))) << "an offset of 0 is nothing lost";
        // A panorama brings its videos unasked for: the question says so and names them.
        const QString brought = QStringLiteral("The reference panorama foreign.pano brings its own videos "
                                               "(w.mp4, x.mp4, y.mp4, z.mp4), which replace the project's videos.");
        EXPECT_EQ(question->text.contains(brought), c.how == ForeignPanorama) << question->text.toStdString();
        EXPECT_EQ(question->text.contains(QStringLiteral("The new videos replace")), c.how != ForeignPanorama)
            << question->text.toStdString();
        if (c.answer == QMessageBox::Yes) {
            EXPECT_EQ(w.videos, other);
            EXPECT_EQ(w.project->GetPanos(), c.how == ForeignPanorama ? QStringList{foreign} : QStringList{});
            ASSERT_TRUE(WaitFor([&] { return t->totalTime() > 0; }));
            EXPECT_EQ(InPoint(w), 0);
            continue;
        }
        EXPECT_EQ(w.videos, rig);
        EXPECT_EQ(w.players.size(), 4);
        EXPECT_EQ(w.project->GetVideoOffsets(), offsets);
        EXPECT_EQ(w.project->GetPanos(), QStringList{pano});
        EXPECT_EQ(InPoint(w), 502);
        EXPECT_FALSE(w.projectModified);
        // What Save writes now is the project as it was.
        w.form().actionSaveProject->trigger();
        VideoProject again;
        ASSERT_TRUE(again.Read(file));
        EXPECT_EQ(again.GetVideoOffsets(), offsets);
        EXPECT_EQ(again.GetPanos(), QStringList{pano});
        EXPECT_EQ(again.GetStartTime(), 502);
    }
}

// Nothing asked where nothing goes: into an empty window, the same videos again, videos
// added to a set without offsets, In, Out or panoramas. An unsaved set whose videos would
// go is asked for, and a modified project may be saved first.
TEST_F(MainWindowImportTest, OnlyAnImportThatDropsSomethingIsAsked)
{
    const QStringList three = Videos(dir.File(QStringLiteral("rig")), {"a.mp4", "b.mp4", "c.mp4"});
    const QString ts = Fixture(dir.File(QStringLiteral("rig/e.ts")), QStringLiteral("25"), 50, "-f mpegts");
    if (three.isEmpty() || ts.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    auto none = AnswerEveryMessageBox({QMessageBox::Cancel}, 500);
    Drop(w.form().groupBoxVideo, three);
    EXPECT_EQ(w.videos, three);
    Drop(w.form().groupBoxVideo, {three[2], three[0], three[1]});
    EXPECT_EQ(w.videos, three);
    QTest::qWait(600);
    EXPECT_TRUE(none->isEmpty()) << none->join('\n').toStdString();

    // The transport stream alone would replace the three.
    auto cancelled = AnswerNextMessageBox(QMessageBox::Cancel);
    Drop(w.form().groupBoxVideo, {ts});
    ASSERT_EQ(cancelled->count, 1);
    EXPECT_TRUE(cancelled->text.contains(QStringLiteral("a.mp4, b.mp4, c.mp4"))) << cancelled->text.toStdString();
    EXPECT_EQ(w.videos, three);

    // All four: nothing of the three goes.
    auto added = AnswerEveryMessageBox({QMessageBox::Cancel}, 500);
    Drop(w.form().groupBoxVideo, three + QStringList{ts});
    EXPECT_EQ(w.videos, three + QStringList{ts});
    QTest::qWait(600);
    EXPECT_TRUE(added->isEmpty()) << added->join('\n').toStdString();

    // Modified and unsaved: "Save, then replace" saves through the file dialog first.
    ASSERT_TRUE(w.projectModified);
    const QString file = dir.File(QStringLiteral("four.qvid"));
    auto save = AnswerNextModal<QMessageBox>([](QMessageBox* box, ModalSeen& seen) {
        seen.text = box->text();
        box->button(QMessageBox::Save)->click();
    });
    auto where = AnswerNextModal<QFileDialog>([file](QFileDialog* d, ModalSeen&) {
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
    Drop(w.form().groupBoxVideo, {three[0]});
    ASSERT_EQ(save->count, 1);
    EXPECT_TRUE(save->text.contains(QStringLiteral("unsaved changes"))) << save->text.toStdString();
    EXPECT_EQ(where->count, 1);
    EXPECT_EQ(w.videos, QStringList{three[0]});
    VideoProject written;
    ASSERT_TRUE(written.Read(file));
    EXPECT_EQ(written.GetVideos(), three + QStringList{ts});
}

// The tiles play, seek and show the time line's length from folders named beyond ASCII
// (here under the locale the test runs in; CTest runs it under LANG=C too).
TEST_F(MainWindowImportTest, TilesPlayFromFoldersNamedInAnyLetters)
{
    const QStringList rig = Videos(dir.File(QStringLiteral("Vid\u00e9os \u00e9t\u00e9 2026/rig \u00fc")),
                                   {QStringLiteral("cam\u00e9ra 1.mp4"), QStringLiteral("\u0446 2.mp4")});
    if (rig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.resize(1200, 800);
    w.show();
    auto chosen = ChooseFiles(rig);
    w.form().actionOpenVideos->trigger();
    ASSERT_EQ(chosen->count, 1);
    ASSERT_EQ(w.videos, rig);
    ZuiWidgetTimeLineSeeker* t = w.form().widgetTimeLine;
    ASSERT_TRUE(WaitFor([&] { return t->totalTime() == 2000; })) << t->totalTime();
    qint64 start = -1, end = -1;
    t->getRangeTime(start, end);
    EXPECT_EQ(end, 2000);
    for (const QString& v : rig) {
        ZuiWidgetVideoPlayer* p = w.players.value(v);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p->mediaObject()->state(), ZuiMediaObject::ErrorState) << p->mediaObject()->errorString().toStdString();
        EXPECT_EQ(p->totalTime(), 2000);
    }
    // The time line moves every tile to its frame.
    t->findChild<QAbstractSlider*>(QStringLiteral("horizontalSlider"))->setValue(33 * SyntheticVideo::MsPerFrame);
    for (const QString& v : rig) {
        ZuiVideoView* view = w.players.value(v)->findChild<ZuiVideoView*>(QStringLiteral("videoPlayer"));
        EXPECT_TRUE(WaitFor([&] { return SyntheticVideo::FrameNumber(view->currentFrame()) == 33; }))
            << v.toStdString() << " shows " << SyntheticVideo::FrameNumber(view->currentFrame());
    }
}

// A phone set to 25 fps that dropped frames joins three 25 fps cameras; the sync dialog
// counts its frames by their own times. A camera truly at 30 fps is still refused.
TEST_F(MainWindowImportTest, APhoneThatDroppedFramesJoinsItsCamerasAndAnotherRateIsRefused)
{
    const QString folder = dir.File(QStringLiteral("rig"));
    QStringList rig;
    for (const char* name : {"cam1.mp4", "cam2.mp4", "cam3.mp4"})
        rig << Fixture(folder + QLatin1Char('/') + QLatin1String(name), QStringLiteral("25"), 50);
    // Every ninth frame dropped and a run of twelve (frames 30 to 41), time stamps kept.
    const QString phone = Fixture(folder + QStringLiteral("/phone.mp4"), QStringLiteral("25"), 50,
                                  "-vf select=not(eq(mod(n\\,9)\\,4))*not(between(n\\,30\\,41)) -fps_mode passthrough");
    const QString thirty = Fixture(dir.File(QStringLiteral("fast/cam4.mp4")), QStringLiteral("30"), 60);
    if (rig.contains(QString()) || phone.isEmpty() || thirty.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    rig << phone;
    MainWindow w;
    auto messages = AnswerEveryMessageBox({QMessageBox::Ok}, 1000);
    auto chosen = ChooseFiles(rig);
    w.form().actionOpenVideos->trigger();
    ASSERT_EQ(chosen->count, 1);
    EXPECT_EQ(w.videos, rig);
    QTest::qWait(1100);
    EXPECT_TRUE(messages->isEmpty()) << messages->join('\n').toStdString();

    // 1200 ms: the phone shows its frame of 1.16 s (frame 29 of the 25, its 27th kept, as
    // 4, 13 and 22 were dropped: index 26) through the run dropped after it.
    w.form().pushButtonAdjustSync->click();
    const struct
    {
        QString video;
        int ms, frame, backMs;
    } rows[] = {
        {phone, 1200, 26, 1160},
        {phone, 1160, 26, 1160},
        {phone, 1159, 25, 1120},
        {phone, 100, 2, 80},
        {phone, 200, 4, 200}, // frame 5 of the 25, the first after the dropped 4
        {rig[0], 1200, 30, 1200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QStringLiteral("%1 at %2 ms").arg(QFileInfo(r.video).fileName()).arg(r.ms).toStdString());
        QSpinBox* time = SyncBox(w, r.video, 1);
        QSpinBox* frame = SyncBox(w, r.video, 2);
        ASSERT_TRUE(time && frame);
        time->setValue(r.ms);
        EXPECT_EQ(frame->value(), r.frame);
        // The frame typed gives the first millisecond it is shown.
        frame->setValue(r.frame + 1);
        frame->setValue(r.frame);
        EXPECT_EQ(time->value(), r.backMs);
    }
    w.soundSync->reject();

    // Cameras of the rig with one at 30 fps: refused before anything is asked, the rig
    // stays; the phone is named with the rate it was set to.
    auto refused = AnswerEveryMessageBox({QMessageBox::Ok}, 1000);
    Drop(w.form().groupBoxVideo, {rig[0], phone, thirty});
    QTest::qWait(1100);
    ASSERT_EQ(refused->size(), 1) << refused->join('\n').toStdString();
    EXPECT_TRUE(refused->first().startsWith(QStringLiteral("All video files must have same framerate.")))
        << refused->first().toStdString();
    EXPECT_TRUE(refused->first().contains(QStringLiteral("cam4.mp4: 30 fps"))) << refused->first().toStdString();
    EXPECT_TRUE(refused->first().contains(QStringLiteral("phone.mp4: 25 fps"))) << refused->first().toStdString();
    EXPECT_EQ(w.videos, rig);
}

// The import dialog offers every type the reader takes, in either case; a file of another
// type, chosen or dropped, is named and left out, and the others are imported.
TEST_F(MainWindowImportTest, EveryTypeTheReaderTakesIsOfferedAndOthersAreNamed)
{
    const QString mts = Fixture(dir.File(QStringLiteral("avchd/00001.MTS")), QStringLiteral("25"), 50, "-f mpegts");
    const QString m2ts = Fixture(dir.File(QStringLiteral("avchd/00002.m2ts")), QStringLiteral("25"), 50, "-f mpegts");
    if (mts.isEmpty() || m2ts.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    const QString notes = dir.File(QStringLiteral("avchd/notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shot list\n");
    }
    MainWindow w;
    QStringList filters;
    auto messages = AnswerEveryMessageBox({QMessageBox::Ok}, 1500);
    auto chosen = ChooseFiles({mts, m2ts, notes}, &filters);
    w.form().actionOpenVideos->trigger();
    ASSERT_EQ(chosen->count, 1);
    ASSERT_FALSE(filters.isEmpty());
    for (const char* pattern : {"*.mp4", "*.MP4", "*.mov", "*.MOV", "*.avi", "*.ts", "*.mts", "*.MTS", "*.m2ts",
                                "*.M2TS", "*.m4v", "*.3gp"})
        EXPECT_TRUE(filters.first().split(QRegularExpression(QStringLiteral("[ ()]"))).contains(QLatin1String(pattern)))
            << pattern << " in " << filters.first().toStdString();
    EXPECT_EQ(w.videos, (QStringList{mts, m2ts}));
    QTest::qWait(1600);
    ASSERT_EQ(messages->size(), 1) << messages->join('\n').toStdString();
    EXPECT_TRUE(messages->first().contains(QDir::toNativeSeparators(notes))) << messages->first().toStdString();
    EXPECT_FALSE(messages->first().contains(QStringLiteral("00001"))) << messages->first().toStdString();

    // Dropped with the same text file: named again, the videos stay.
    auto dropped = AnswerEveryMessageBox({QMessageBox::Ok}, 1000);
    Drop(w.form().groupBoxVideo, {notes, mts, m2ts});
    QTest::qWait(1100);
    ASSERT_EQ(dropped->size(), 1) << dropped->join('\n').toStdString();
    EXPECT_TRUE(dropped->first().contains(QDir::toNativeSeparators(notes)));
    EXPECT_EQ(w.videos, (QStringList{mts, m2ts}));
}

// Cameras' files that differ only at their ends stay apart in the tiles' titles and in the
// synchronisation list: both cut long names in the middle.
TEST_F(MainWindowImportTest, LongNamesDifferingAtTheirEndsAreCutInTheMiddle)
{
    const QString stem(60, QLatin1Char('b'));
    QStringList names;
    for (int i = 1; i <= 4; ++i)
        names << stem + QStringLiteral("_cam%1.mp4").arg(i);
    const QStringList rig = Videos(dir.File(QStringLiteral("rig")), names);
    if (rig.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    MainWindow w;
    w.resize(1200, 800);
    w.show();
    w.onDragVideo(rig);
    ASSERT_TRUE(WaitFor([&] { return w.form().widgetTimeLine->totalTime() == 2000; }));

    const auto distinctEnds = [](const QStringList& texts, const QString& end) {
        QStringList found;
        for (const QString& t : texts)
            for (int i = 1; i <= 4; ++i)
                if (t.startsWith(QLatin1Char('b')) && t.contains(QChar(0x2026)) &&
                    t.endsWith(QStringLiteral("_cam%1%2").arg(i).arg(end)) && !found.contains(t))
                    found << t;
        return found;
    };
    TextDevice tiles(QSize(1200, 800));
    {
        QPainter p(&tiles);
        w.videoScene->render(&p);
    }
    EXPECT_EQ(distinctEnds(tiles.texts(), QStringLiteral(".mp4")).size(), 4) << tiles.texts().join('|').toStdString();

    w.form().pushButtonAdjustSync->click();
    ASSERT_TRUE(WaitFor([&] { return w.soundSync->isVisible(); }));
    auto* table = w.soundSync->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    TextDevice list(table->viewport()->size());
    {
        QPainter p(&list);
        table->viewport()->render(&p);
    }
    EXPECT_EQ(distinctEnds(list.texts(), QString()).size(), 4) << list.texts().join('|').toStdString();
    w.soundSync->reject();
}
