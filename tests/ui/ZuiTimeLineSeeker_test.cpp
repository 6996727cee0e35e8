// The span slider's clamping, handle picking and painting, and the time-line seeker's
// signals, time display and play/pause states.
#include "ui/kit/ZuiKit.h"
#include "ui/shell/Application.h"
#include "ui/widgets/ZuiSliderSpan.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"

#include <gtest/gtest.h>

#include <functional>

#include <QtGui/QMouseEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>

namespace
{
// Gives the test the handle geometry the slider itself uses.
class SpanProbe : public ZuiSliderSpan
{
public:
    // Opens the span over the whole range, so a test can raise the lower handle without the upper
    // one holding it back. With 1000 values on at most 400 pixels, a pixel is worth 2.5 values or
    // more, which is why the drag tests compare directions rather than exact values.
    SpanProbe()
    {
        setOrientation(Qt::Horizontal);
        setRange(0, 1000);
        setUpperValue(1000);
        resize(400, 30);
    }
    // Fills the style option as the slider does and replaces only the position, so the style
    // answers for a handle at any value without moving the slider. The same call serves both
    // orientations, as the option carries the orientation.
    QRect HandleAt(int position) const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.sliderPosition = position;
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    }
};

// Builds the event as Qt reports a left-button gesture: a move names no button as its cause but
// still lists the left one as held, and a release names it but no longer lists it. sendEvent
// handles it before returning, so no event loop or real pointer is involved.
void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, mods);
    QCoreApplication::sendEvent(w, &e);
}

// Goes by way of the half-way point, so the slider sees the pointer travel rather than jump. With
// from equal to to it amounts to a click on the spot.
void Drag(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Mouse(w, QEvent::MouseButtonPress, from, mods);
    Mouse(w, QEvent::MouseMove, (from + to) / 2, mods);
    Mouse(w, QEvent::MouseMove, to, mods);
    Mouse(w, QEvent::MouseButtonRelease, to, mods);
}

// Records the order of a seeker's signals as short texts.
struct SeekerLog
{
    // seek has an int and a qint64 overload, logged under separate names so that a test can tell
    // which one went out first; a bool is logged as 1 or 0. The lambdas keep the log's address and
    // have no context object to end them, so the log must stay where it is for as long as the
    // seeker may signal.
    explicit SeekerLog(ZuiWidgetTimeLineSeeker& s)
    {
        QObject::connect(&s, &ZuiWidgetTimeLineSeeker::play, [this] { log << QStringLiteral("play"); });
        QObject::connect(&s, &ZuiWidgetTimeLineSeeker::pause, [this] { log << QStringLiteral("pause"); });
        QObject::connect(&s, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek),
                         [this](int v) { log << QStringLiteral("seek(int) %1").arg(v); });
        QObject::connect(&s, qOverload<qint64>(&ZuiWidgetTimeLineSeeker::seek),
                         [this](qint64 v) { log << QStringLiteral("seek(qint64) %1").arg(v); });
        QObject::connect(&s, &ZuiWidgetTimeLineSeeker::setPlayable,
                         [this](bool p) { log << QStringLiteral("playable %1").arg(p); });
        QObject::connect(&s, &ZuiWidgetTimeLineSeeker::lowerValueChanged,
                         [this](int v) { log << QStringLiteral("lower %1").arg(v); });
        QObject::connect(&s, &ZuiWidgetTimeLineSeeker::upperValueChanged,
                         [this](int v) { log << QStringLiteral("upper %1").arg(v); });
        QObject::connect(&s, &ZuiWidgetTimeLineSeeker::valueChanged,
                         [this](int v) { log << QStringLiteral("value %1").arg(v); });
    }
    // Empties the log as it hands it over, so an expectation sees just the signals since the last
    // call. Tests also call it for that alone, to drop the signals of their preparation.
    QStringList take()
    {
        QStringList l = log;
        log.clear();
        return l;
    }
    QStringList log;
};

// This and the helpers below find widgets by the object names given in the seeker's form.
// findChild returns null for a name it does not find, and the callers use the result unchecked, so
// a renamed widget must be renamed here as well.
ZuiSliderSpan* SliderOf(ZuiWidgetTimeLineSeeker& s)
{
    return s.findChild<ZuiSliderSpan*>(QStringLiteral("horizontalSlider"));
}
QString Text(ZuiWidgetTimeLineSeeker& s, const char* label)
{
    return s.findChild<QLabel*>(QString::fromLatin1(label))->text();
}
QTimeEdit* Edit(ZuiWidgetTimeLineSeeker& s)
{
    return s.findChild<QTimeEdit*>(QStringLiteral("timeEdit"));
}
QToolButton* Button(ZuiWidgetTimeLineSeeker& s, const char* name)
{
    return s.findChild<QToolButton*>(QString::fromLatin1(name));
}
// QIcon has no comparison of its own, so both are drawn at 16 pixels and compared as images.
bool SameIcon(const QIcon& icon, const QString& path)
{
    return icon.pixmap(16).toImage() == QIcon(path).pixmap(16).toImage();
}
}

TEST(ZuiSliderSpan, StartsOnTheRangeAndClampsEachHandleByTheOther)
{
    ZuiSliderSpan fresh;
    EXPECT_EQ(fresh.lowerValue(), fresh.minimum());
    EXPECT_EQ(fresh.upperValue(), fresh.maximum());

    // Each row starts from a span of 200 to 700 in a range of 0 to 1000. A handle stops one short
    // of the other: lower asked for 700 gives 699, upper asked for 200 gives 201. Beyond the range
    // it stops at the end, so -50 gives 0 and 5000 gives 1000. Asking for the value already held
    // emits nothing.
    struct Case
    {
        bool lowerHandle;
        int asked;
        int expected;
        int emitted;
    } cases[] = {
        {true, 300, 300, 1},   {true, 700, 699, 1},  {true, 900, 699, 1}, {true, -50, 0, 1},
        {true, 200, 200, 0},   {false, 600, 600, 1}, {false, 200, 201, 1}, {false, 100, 201, 1},
        {false, 5000, 1000, 1}, {false, 700, 700, 0},
    };
    for (const Case& c : cases) {
        ZuiSliderSpan s;
        s.setRange(0, 1000);
        // Upper before lower: a lower value is held below the upper handle, so it needs the upper
        // one out of the way first.
        s.setUpperValue(700);
        s.setLowerValue(200);
        QSignalSpy lower(&s, &ZuiSliderSpan::lowerValueChanged);
        QSignalSpy upper(&s, &ZuiSliderSpan::upperValueChanged);
        if (c.lowerHandle)
            s.setLowerValue(c.asked);
        else
            s.setUpperValue(c.asked);
        QSignalSpy& spy = c.lowerHandle ? lower : upper;
        const int got = c.lowerHandle ? s.lowerValue() : s.upperValue();
        EXPECT_EQ(got, c.expected) << (c.lowerHandle ? "lower " : "upper ") << c.asked;
        // ASSERT rather than EXPECT, since the next check reads the first recorded signal.
        ASSERT_EQ(spy.count(), c.emitted) << (c.lowerHandle ? "lower " : "upper ") << c.asked;
        if (c.emitted) {
            EXPECT_EQ(spy.at(0).at(0).toInt(), c.expected);
        }
        // The handle that is moved gives way; the other is not pushed and stays silent.
        EXPECT_EQ((c.lowerHandle ? upper : lower).count(), 0);
        EXPECT_LT(s.lowerValue(), s.upperValue());
    }
}

TEST(ZuiSliderSpan, AShrunkRangeMovesTheHandlesInsideLowerFirst)
{
    ZuiSliderSpan s;
    s.setRange(0, 100);
    s.setUpperValue(90);
    s.setLowerValue(60);
    QStringList order;
    QObject::connect(&s, &ZuiSliderSpan::lowerValueChanged, [&](int v) { order << QStringLiteral("lower %1").arg(v); });
    QObject::connect(&s, &ZuiSliderSpan::upperValueChanged, [&](int v) { order << QStringLiteral("upper %1").arg(v); });
    // Both 60 and 90 lie beyond 50, so both end on it. The range may bring the handles together,
    // which the two setters do not allow.
    s.setRange(0, 50);
    EXPECT_EQ(order, (QStringList{QStringLiteral("lower 50"), QStringLiteral("upper 50")}));
    EXPECT_EQ(s.lowerValue(), 50);
    EXPECT_EQ(s.upperValue(), 50);

    // A range of a single value leaves no room for a gap, so both handles stand on 30.
    s.setRange(30, 30);
    EXPECT_EQ(s.lowerValue(), 30);
    EXPECT_EQ(s.upperValue(), 30);

    // Growing the range leaves handles inside it alone.
    ZuiSliderSpan g;
    g.setRange(0, 100);
    g.setUpperValue(90);
    g.setLowerValue(60);
    // The spies come after the set-up, so they count only what the growth causes.
    QSignalSpy lower(&g, &ZuiSliderSpan::lowerValueChanged);
    QSignalSpy upper(&g, &ZuiSliderSpan::upperValueChanged);
    g.setRange(0, 500);
    EXPECT_EQ(lower.count() + upper.count(), 0);
    EXPECT_EQ(g.lowerValue(), 60);
    EXPECT_EQ(g.upperValue(), 90);
}

TEST(ZuiSliderSpan, TheUpperHandleFollowsAGrowingMaximumOnlyFromTheEnd)
{
    ZuiSliderSpan atEnd;
    atEnd.setRange(0, 100);
    atEnd.setUpperValue(100);
    // A handle standing on the old maximum counts as open to the end and goes from 100 to 400; one
    // at 80, below, stays a chosen point.
    atEnd.setSpanMaximum(400);
    EXPECT_EQ(atEnd.maximum(), 400);
    EXPECT_EQ(atEnd.upperValue(), 400);

    ZuiSliderSpan inside;
    inside.setRange(0, 100);
    inside.setUpperValue(80);
    inside.setSpanMaximum(400);
    EXPECT_EQ(inside.upperValue(), 80);

    // With the signals blocked the range reaction does not run, the end still follows.
    ZuiSliderSpan blocked;
    blocked.setRange(0, 100);
    blocked.setUpperValue(100);
    {
        const QSignalBlocker b(&blocked);
        blocked.setSpanMaximum(250);
    }
    EXPECT_EQ(blocked.upperValue(), 250);
}

// The keys move the position as on any slider, within the time line; the In and Out
// handles stay where they are.
TEST(ZuiSliderSpan, KeysMoveThePositionOnly)
{
    // The arrows move by 1 and the page keys by 10, Qt's default steps. The last two rows try the
    // ends: left from 0 stays at 0, and 995 + 10 is cut to 1000.
    const struct
    {
        Qt::Key key;
        int from;
        int to;
    } cases[] = {
        {Qt::Key_Left, 500, 499},   {Qt::Key_Right, 500, 501},    {Qt::Key_Down, 500, 499},
        {Qt::Key_Up, 500, 501},     {Qt::Key_PageDown, 500, 490}, {Qt::Key_PageUp, 500, 510},
        {Qt::Key_Home, 500, 0},     {Qt::Key_End, 500, 1000},     {Qt::Key_Left, 0, 0},
        {Qt::Key_PageUp, 995, 1000},
    };
    for (const auto& c : cases) {
        SpanProbe s;
        s.setUpperValue(800);
        s.setLowerValue(200);
        s.setValue(c.from);
        s.show();
        // Sent straight to the slider, so the test does not depend on the window getting the
        // keyboard focus.
        QKeyEvent e(QEvent::KeyPress, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(&s, &e);
        EXPECT_EQ(s.value(), c.to) << c.key << " from " << c.from;
        EXPECT_EQ(s.lowerValue(), 200) << c.key;
        EXPECT_EQ(s.upperValue(), 800) << c.key;
    }
    // A key it has no use for goes on to the window.
    SpanProbe s;
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&s, &other);
    // An event starts out accepted, so false here means that the slider turned it down.
    EXPECT_FALSE(other.isAccepted());
}

TEST(ZuiSliderSpan, APressHalfWayBetweenOverlappingHandlesTakesTheUpperOne)
{
    SpanProbe s;
    s.show();
    // The position handle takes a press before the span handles do, as the next test shows, so it
    // is parked at the far end.
    s.setValue(1000);
    s.setLowerValue(400);
    // An even distance puts the middle on a whole pixel equally far from both centres: 150 and 154
    // meet at 152. With an odd one the integer division below would lean to one side and there
    // would be no tie to test. The limit of 460 keeps the search from running on.
    int upper = 405;
    // Distinct, overlapping handles whose centres lie an even number of pixels apart.
    while (upper < 460 && (s.HandleAt(upper).center().x() - s.HandleAt(400).center().x()) % 2 != 0)
        ++upper;
    s.setUpperValue(upper);
    const QRect l = s.HandleAt(400);
    const QRect u = s.HandleAt(upper);
    // Handle sizes depend on the style in use. If the handles do not overlap, or the position
    // handle is in the way, the drags would test something else, so the test stops here.
    ASSERT_TRUE(l.intersects(u));
    ASSERT_FALSE(s.HandleAt(1000).intersects(l.united(u)));
    const QPoint middle((l.center().x() + u.center().x()) / 2, l.center().y());

    // Moving right: only the upper handle can follow, the lower one is held by it.
    Drag(&s, middle, middle + QPoint(60, 0));
    EXPECT_EQ(s.lowerValue(), 400);
    EXPECT_GT(s.upperValue(), upper);
    EXPECT_EQ(s.value(), 1000);

    // One pixel left of the middle picks the lower handle.
    s.setUpperValue(upper);
    // To the left only the lower handle is free to go. The middle still holds because the upper
    // handle has just been put back.
    Drag(&s, middle - QPoint(1, 0), middle - QPoint(61, 0));
    EXPECT_LT(s.lowerValue(), 400);
    EXPECT_EQ(s.upperValue(), upper);
}

TEST(ZuiSliderSpan, ThePositionHandleIsDraggedUnlessControlIsHeld)
{
    SpanProbe s;
    s.show();
    s.setUpperValue(900);
    s.setLowerValue(500);
    // The position and the In handle now share one place, so the same press hits both and the
    // Control key alone decides which of them moves.
    s.setValue(500);
    const QPoint at = s.HandleAt(500).center();

    Drag(&s, at, at + QPoint(40, 0));
    EXPECT_GT(s.value(), 500);
    EXPECT_EQ(s.lowerValue(), 500);

    // The first drag took the position away; it goes back so that the two handles overlap again at
    // the same point.
    s.setValue(500);
    Drag(&s, at, at + QPoint(40, 0), Qt::ControlModifier);
    EXPECT_EQ(s.value(), 500);
    EXPECT_GT(s.lowerValue(), 500);
    EXPECT_EQ(s.upperValue(), 900);

    // A press on the track away from every handle brings the position there; the span
    // handles stay.
    const int lower = s.lowerValue();
    const QPoint groove = s.HandleAt(100).center();
    Drag(&s, groove, groove);
    // The value is worked out from a pixel, so it need not be exactly 100; at 2.5 or more values a
    // pixel, 20 allows a few pixels.
    EXPECT_NEAR(s.value(), 100, 20);
    EXPECT_EQ(s.lowerValue(), lower);
    EXPECT_EQ(s.upperValue(), 900);
}

TEST(ZuiSliderSpan, VerticalHandlesFollowThePointerAlongY)
{
    SpanProbe s;
    s.setOrientation(Qt::Vertical);
    // The long side must lie along the groove, or the drags of 60 pixels below would have no room.
    s.resize(30, 400);
    s.show();
    s.setLowerValue(200);
    s.setUpperValue(800);
    s.setValue(500);
    // The minimum is at the bottom: moving the upper handle down lowers it.
    const QPoint upper = s.HandleAt(800).center();
    // 60 of at most 400 pixels is 150 values or more, so the handle ends near 650: clearly moved,
    // but still above the position at 500, as the checks ask.
    Drag(&s, upper, upper + QPoint(0, 60));
    EXPECT_LT(s.upperValue(), 800);
    EXPECT_GT(s.upperValue(), 500);
    EXPECT_EQ(s.lowerValue(), 200);
    EXPECT_EQ(s.value(), 500);
    const QPoint lower = s.HandleAt(200).center();
    Drag(&s, lower, lower + QPoint(0, -60));
    EXPECT_GT(s.lowerValue(), 200);
    EXPECT_EQ(s.value(), 500);
}

TEST(ZuiSliderSpan, PaintsTheSpanAndThePositionLineOnlyWhenEnabled)
{
    SpanProbe s;
    QPalette pal = s.palette();
    // Two strong colours, unlike each other, put in the palette roles the slider paints with, so
    // that an exact match of a pixel tells the span from the position line.
    const QColor span(0, 200, 0);
    const QColor line(255, 0, 255);
    pal.setColor(QPalette::Highlight, span);
    pal.setColor(QPalette::WindowText, line);
    s.setPalette(pal);
    s.setUpperValue(700);
    s.setLowerValue(300);
    s.setValue(100);
    s.show();

    // Counts the pixels of exactly this colour over the full height, in the columns from x0 to x1,
    // both included and cut to the image.
    auto count = [](const QImage& img, const QColor& c, int x0, int x1) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = std::max(0, x0); x <= std::min(img.width() - 1, x1); ++x)
                n += img.pixelColor(x, y) == c;
        return n;
    };
    const int lineX = s.HandleAt(100).center().x();
    // The margin of two pixels keeps the handles' own edges out of the count.
    const int spanFrom = s.HandleAt(300).right() + 2;
    const int spanTo = s.HandleAt(700).left() - 2;
    const QImage on = s.grab().toImage();
    EXPECT_GT(count(on, line, lineX, lineX), 4);
    // More than spanTo - spanFrom pixels is at least one for each column on average, so a few
    // stray dots would not pass.
    EXPECT_GT(count(on, span, spanFrom, spanTo), spanTo - spanFrom);
    EXPECT_EQ(count(on, span, 0, s.HandleAt(300).left() - 2), 0);

    s.setEnabled(false);
    // Setting a palette role without naming a group changes the disabled group too, so the line
    // colour is still the same here and its absence means that the line was not drawn.
    const QImage off = s.grab().toImage();
    EXPECT_EQ(count(off, line, 0, off.width() - 1), 0);
}

// Gives each test a fresh, stopped seeker. Because the kit is a member, ZuiKit::Init runs again
// for every test and has to bear repeated calls.
class Seeker : public ::testing::Test
{
protected:
    // One minute of time line in milliseconds. The length goes in before the range, so that 60000
    // is already within reach as the out point.
    void SetUp() override
    {
        seeker.setTotalTime(60000);
        seeker.setRangeTime(0, 60000);
        seeker.resize(800, 38);
        seeker.show();
    }
    // The kit's search paths must be in place before the seeker looks up its icons.
    struct KitUp
    {
        KitUp() { ZuiKit::Init(); }
    } kit;
    // Members are built in the order they are declared, so this one has to stay below kit.
    ZuiWidgetTimeLineSeeker seeker;
};

TEST_F(Seeker, BuildsItsFormWithIcons)
{
    EXPECT_EQ(seeker.objectName(), QStringLiteral("ZuiWidgetTimeLineSeeker"));
    EXPECT_EQ(Edit(seeker)->displayFormat(), QStringLiteral("HH:mm:ss,zzz"));
    EXPECT_TRUE(SameIcon(Button(seeker, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_play.png")));
    EXPECT_TRUE(SameIcon(Button(seeker, "toolButtonSetIn")->icon(), QStringLiteral(":/UI/flag.png")));
    EXPECT_EQ(SliderOf(seeker)->orientation(), Qt::Horizontal);
    EXPECT_EQ(seeker.totalTime(), 60000);
    EXPECT_EQ(Text(seeker, "labelOut"), QStringLiteral("00:01:00"));
}

TEST_F(Seeker, CurrentTimeFromTheMediaMovesNothingElse)
{
    SeekerLog log(seeker);
    seeker.setSeekOffset(1500);
    seeker.setCurrentTime(4000);
    // The position is the media's time less the seek offset: 4000 - 1500 = 2500.
    EXPECT_EQ(seeker.value(), 2500);
    EXPECT_EQ(Edit(seeker)->time(), QTime(0, 0, 2, 500));
    EXPECT_EQ(Edit(seeker)->text(), QStringLiteral("00:00:02,500"));
    // Times reported by the media must stay silent: a seek sent back would ask the media to jump
    // to where it already is.
    EXPECT_EQ(log.take(), QStringList());

    // Also while playing: the state stays.
    Button(seeker, "toolButtonPlayPause")->click();
    log.take();
    seeker.setCurrentTime(9000);
    seeker.setRangeTime(1000, 50000);
    seeker.setTotalTime(70000);
    EXPECT_EQ(log.take(), QStringList());
    // This click gives a pause only if the seeker still counted as playing after the three calls
    // above.
    Button(seeker, "toolButtonPlayPause")->click();
    EXPECT_TRUE(log.take().contains(QStringLiteral("pause")));
}

TEST_F(Seeker, PlayAndPauseSeekFirstThenSwitch)
{
    SeekerLog log(seeker);
    seeker.setCurrentTime(1234);
    Button(seeker, "toolButtonPlayPause")->click();
    // Both seeks go out before the switch, so the videos stand at the right place when play
    // arrives. setPlayable carries false when playing starts and true when it stops.
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(int) 1234"), QStringLiteral("seek(qint64) 1234"),
                                       QStringLiteral("playable 0"), QStringLiteral("play")}));
    EXPECT_TRUE(SameIcon(Button(seeker, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_pause.png")));
    Button(seeker, "toolButtonPlayPause")->click();
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(int) 1234"), QStringLiteral("seek(qint64) 1234"),
                                       QStringLiteral("playable 1"), QStringLiteral("pause")}));
    EXPECT_TRUE(SameIcon(Button(seeker, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_play.png")));
}

// With the keyboard on its slider: a second an arrow, ten a page, the ends by Home and
// End, each move a seek of the videos.
TEST_F(Seeker, KeysOnTheSliderSeekBySecondsAndTens)
{
    SeekerLog log(seeker);
    seeker.setCurrentTime(5000);
    // The moves build on one another: 5000 + 1000 = 6000, + 10000 = 16000, - 1000 = 15000, - 10000
    // = 5000, then the two ends. A bare slider would move by 1 and 10, so the larger steps come
    // from the seeker.
    const struct
    {
        Qt::Key key;
        int to;
    } steps[] = {{Qt::Key_Right, 6000}, {Qt::Key_PageUp, 16000}, {Qt::Key_Left, 15000},
                 {Qt::Key_PageDown, 5000}, {Qt::Key_End, 60000}, {Qt::Key_Home, 0}};
    for (const auto& step : steps) {
        // Drops the signals of the move before, so that an earlier seek cannot satisfy this step's
        // check.
        log.take();
        QTest::keyClick(SliderOf(seeker), step.key);
        EXPECT_EQ(seeker.value(), step.to) << step.key;
        EXPECT_TRUE(log.take().contains(QStringLiteral("seek(int) %1").arg(step.to))) << step.key;
    }
}

TEST_F(Seeker, MovingThePositionWhilePlayingStopsFirst)
{
    SeekerLog log(seeker);
    seeker.setCurrentTime(1000);
    Button(seeker, "toolButtonPlayPause")->click();
    log.take();
    SliderOf(seeker)->setValue(3000); // what a drag of the position does
    // The first four are the same stop as by the button, already at the new position; the rest is
    // the ordinary chain of a moved value. The two seeks come in opposite order in the two parts,
    // int first when stopping and qint64 first when moving.
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(int) 3000"), QStringLiteral("seek(qint64) 3000"),
                                       QStringLiteral("playable 1"), QStringLiteral("pause"),
                                       QStringLiteral("seek(qint64) 3000"), QStringLiteral("seek(int) 3000"),
                                       QStringLiteral("value 3000")}));
    EXPECT_TRUE(SameIcon(Button(seeker, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_play.png")));
    EXPECT_EQ(Edit(seeker)->time(), QTime(0, 0, 3));

    // Stopped: only the value chain.
    SliderOf(seeker)->setValue(4000);
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(qint64) 4000"), QStringLiteral("seek(int) 4000"),
                                       QStringLiteral("value 4000")}));
}

// Playing that reaches the end of the time line, by the media's time or by the media
// running out, stops there: everything sought to the end, the Play button back, the
// position and the field at the end.
TEST_F(Seeker, PlayingEndsStoppedAtTheEnd)
{
    // One way of reaching the end: the text for the failure trace, the seek offset in force, and
    // the call that ends the playing.
    struct Case
    {
        const char* what;
        qint64 offset;
        std::function<void(ZuiWidgetTimeLineSeeker&)> reach;
    };
    // The second case reports 61740, which less the offset of 1500 is 60240, past the end; the
    // position must still stop at 60000.
    const Case cases[] = {
        {"the time reaches the end", 0, [](ZuiWidgetTimeLineSeeker& s) { s.setCurrentTime(60000); }},
        {"the time passes the end with an offset", 1500, [](ZuiWidgetTimeLineSeeker& s) { s.setCurrentTime(61740); }},
        {"the media runs out", 0, [](ZuiWidgetTimeLineSeeker& s) { s.endPlayback(); }},
    };
    SeekerLog log(seeker);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // From the second case on the seeker stands at the end, so it is brought back to the
        // middle. The offset is 0 again by then, so 20000 is taken as it is.
        seeker.setCurrentTime(20000);
        Button(seeker, "toolButtonPlayPause")->click();
        seeker.setSeekOffset(c.offset);
        // With the offset added the position comes to 59900 in each case, just short of the end,
        // so the seeker is still playing when reach is called.
        seeker.setCurrentTime(59900 + c.offset);
        log.take();
        c.reach(seeker);
        // The same four signals as a pause by the button. No value signal is among them, although
        // the position has moved to the end.
        EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(int) 60000"), QStringLiteral("seek(qint64) 60000"),
                                           QStringLiteral("playable 1"), QStringLiteral("pause")}));
        EXPECT_TRUE(SameIcon(Button(seeker, "toolButtonPlayPause")->icon(), QStringLiteral(":/UI/video_play.png")));
        EXPECT_EQ(seeker.value(), 60000);
        EXPECT_EQ(Edit(seeker)->time(), QTime(0, 1, 0));
        // Stopped, a later report or end changes nothing.
        seeker.setSeekOffset(0);
        seeker.endPlayback();
        EXPECT_EQ(log.take(), QStringList());
        EXPECT_EQ(seeker.value(), 60000);
        // Play again from the end starts from there, not from the start.
        Button(seeker, "toolButtonPlayPause")->click();
        EXPECT_EQ(log.take().first(), QStringLiteral("seek(int) 60000"));
        // Pauses again, so that the next case starts from a stopped seeker; what this logs is
        // dropped by the take in the next round.
        Button(seeker, "toolButtonPlayPause")->click();
    }
}

TEST_F(Seeker, SetInAndOutTakeTheCurrentPosition)
{
    SeekerLog log(seeker);
    seeker.setCurrentTime(12000);
    Button(seeker, "toolButtonSetIn")->click();
    // The position already stands on the new in point, so nothing is sought and only the handle
    // reports.
    EXPECT_EQ(log.take(), QStringList{QStringLiteral("lower 12000")});
    EXPECT_EQ(Text(seeker, "labelIn"), QStringLiteral("00:00:12"));
    EXPECT_EQ(seeker.value(), 12000);

    seeker.setCurrentTime(45500);
    Button(seeker, "toolButtonSetOut")->click();
    EXPECT_EQ(log.take(), QStringList{QStringLiteral("upper 45500")});
    // The labels show whole seconds, cut off and not rounded: 45500 reads as 45.
    EXPECT_EQ(Text(seeker, "labelOut"), QStringLiteral("00:00:45"));
    // -1 is no valid time, so a value left unwritten by getRangeTime would show.
    qint64 start = -1;
    qint64 end = -1;
    seeker.getRangeTime(start, end);
    EXPECT_EQ(start, 12000);
    EXPECT_EQ(end, 45500);

    // An out point asked below the in point lands just after it, and the position follows it.
    seeker.setCurrentTime(5000);
    Button(seeker, "toolButtonSetOut")->click();
    // The position's seeks and value go out before the upper signal, so whoever listens to that
    // one finds the position already moved.
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(qint64) 12001"), QStringLiteral("seek(int) 12001"),
                                       QStringLiteral("value 12001"), QStringLiteral("upper 12001")}));
    EXPECT_EQ(seeker.value(), 12001);
}

TEST_F(Seeker, SetInWhilePlayingStopsFirst)
{
    SeekerLog log(seeker);
    seeker.setCurrentTime(2000);
    Button(seeker, "toolButtonPlayPause")->click();
    log.take();
    Button(seeker, "toolButtonSetIn")->click();
    // The stop comes first, at the position where playing stood, and the in point is then taken
    // from that same 2000.
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(int) 2000"), QStringLiteral("seek(qint64) 2000"),
                                       QStringLiteral("playable 1"), QStringLiteral("pause"),
                                       QStringLiteral("lower 2000")}));
}

TEST_F(Seeker, RangeAndLengthSetQuietlyAndShowTheirTimes)
{
    SeekerLog log(seeker);
    seeker.setRangeTime(3000, 20000);
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_EQ(Text(seeker, "labelIn"), QStringLiteral("00:00:03"));
    EXPECT_EQ(Text(seeker, "labelOut"), QStringLiteral("00:00:20"));

    // The out point is not on the end: it stays when the length grows.
    seeker.setTotalTime(90000);
    qint64 start = 0;
    qint64 end = 0;
    seeker.getRangeTime(start, end);
    EXPECT_EQ(end, 20000);
    // Now the out point lies on the end, so the longer time line takes it along from 90000 to
    // 120000, while the in point stays at 3000.
    seeker.setRangeTime(3000, 90000);
    seeker.setTotalTime(120000);
    seeker.getRangeTime(start, end);
    EXPECT_EQ(start, 3000);
    EXPECT_EQ(end, 120000);
    EXPECT_EQ(Text(seeker, "labelOut"), QStringLiteral("00:02:00"));
    // The time field's limit grows with the length too, or later times could not be typed: 120000
    // ms is two minutes.
    EXPECT_EQ(Edit(seeker)->maximumTime(), QTime(0, 2, 0));
    EXPECT_EQ(log.take(), QStringList());
}

TEST_F(Seeker, AnEditedTimeMovesThePosition)
{
    SeekerLog log(seeker);
    Edit(seeker)->setTime(QTime(0, 0, 7, 250));
    // Setting the time from code does not emit editingFinished, which Qt sends on Enter or loss of
    // focus, so the signal is raised by name. 7 s and 250 ms make 7250.
    QMetaObject::invokeMethod(Edit(seeker), "editingFinished");
    EXPECT_EQ(seeker.value(), 7250);
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(qint64) 7250"), QStringLiteral("seek(int) 7250"),
                                       QStringLiteral("value 7250")}));
}

TEST_F(Seeker, DraggingTheInHandleMovesThePositionOntoIt)
{
    SeekerLog log(seeker);
    seeker.setRangeTime(10000, 50000);
    seeker.setCurrentTime(30000);
    log.take();
    SliderOf(seeker)->setLowerValue(20000);
    // The position leaves 30000 for the handle's new place, and its whole chain goes out before
    // the lower signal. With the Set In button it is already there, so that chain is missing.
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("seek(qint64) 20000"), QStringLiteral("seek(int) 20000"),
                                       QStringLiteral("value 20000"), QStringLiteral("lower 20000")}));
    EXPECT_EQ(Text(seeker, "labelIn"), QStringLiteral("00:00:20"));
}

// Under the program's themes, whose sheets give every widget a background, the track is
// seen along its whole length, the In-Out span in the highlight colour, and the handles.
TEST(ZuiSliderSpan, TheTrackSpanAndHandlesShowUnderEachTheme)
{
    // Comes first because the theme sheets are looked up right after it.
    ZuiKit::Init();
    for (const char* theme : {"style_sheet.qss", "style_sheet2.qss"})
    {
        SCOPED_TRACE(theme);
        const QString sheet = Application::StyleSheet(QString::fromLatin1(theme));
        ASSERT_FALSE(sheet.isEmpty());
        // The sheet holds for the whole application. The slider lives in a block of its own, so it
        // is gone before the sheet is taken off again.
        qApp->setStyleSheet(sheet);
        {
            SpanProbe s;
            s.resize(600, 24);
            s.setRange(0, 3000);
            s.setUpperValue(2000);
            s.setLowerValue(1000);
            s.setValue(500);
            s.show();
            // A fixed opaque format, so that pixels can be compared as plain numbers with the
            // palette's colour.
            const QImage img = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The top row at half the width is above the track and near value 1500, between the
            // handles at 1000 and 2000, so it shows bare background.
            const QRgb background = img.pixel(img.width() / 2, 0);
            const QRgb highlight = s.palette().color(QPalette::Highlight).rgb();
            // The middle of a handle gives the row in which the track runs.
            const int y = s.HandleAt(0).center().y();
            // Columns whose middle rows show something other than the background / the highlight.
            auto columns = [&](int x0, int x1, auto&& shows) {
                // A column counts once if any of the three rows around the middle passes, so a
                // track drawn one pixel higher or lower is still found.
                int n = 0;
                for (int x = x0; x <= x1; ++x)
                {
                    bool seen = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        seen = seen || shows(img.pixel(x, y + dy));
                    n += seen;
                }
                return n;
            };
            const auto notBackground = [&](QRgb p) { return p != background; };
            const auto isHighlight = [&](QRgb p) { return p == highlight; };
            const int from = s.HandleAt(0).center().x();
            const int to = s.HandleAt(3000).center().x();
            // Both ends are included, hence the + 1: every single column has to show the track,
            // handles or not.
            EXPECT_EQ(columns(from, to, notBackground), to - from + 1) << "the track has gaps";
            const int spanFrom = s.HandleAt(1000).right() + 2;
            const int spanTo = s.HandleAt(2000).left() - 2;
            EXPECT_EQ(columns(spanFrom, spanTo, isHighlight), spanTo - spanFrom + 1) << "the span is not highlighted";
            // Beyond the out handle the track must be back in its plain colour.
            EXPECT_EQ(columns(s.HandleAt(2000).right() + 2, to, isHighlight), 0);
            // The position bar stands out from the background from top to bottom (it was
            // white on the light theme's near-white).
            {
                const int x = s.HandleAt(500).center().x();
                // Lightness runs from 0 to 255, so a difference above 100 is plain to the eye in
                // either theme. Two rows may miss it, which leaves room for the ends of the bar.
                int strong = 0;
                for (int yy = 0; yy < img.height(); ++yy)
                    strong += std::abs(QColor(img.pixel(x, yy)).lightness() - QColor(background).lightness()) > 100;
                EXPECT_GE(strong, img.height() - 2) << "the position bar is hard to see";
            }
            // Each handle stands out above and below the track.
            for (int v : {500, 1000, 2000})
            {
                // Rows unlike the background are counted down the handle's centre column. The
                // track's own rows are among them, so the handle has to add enough to fill half of
                // the 24 pixels.
                const QRect h = s.HandleAt(v);
                int rows = 0;
                for (int yy = 0; yy < img.height(); ++yy)
                    rows += img.pixel(h.center().x(), yy) != background;
                EXPECT_GE(rows, 12) << "handle at " << v;
            }
        }
        // Back to no sheet, or the theme would stay on for whatever test runs next.
        qApp->setStyleSheet(QString());
    }
}
