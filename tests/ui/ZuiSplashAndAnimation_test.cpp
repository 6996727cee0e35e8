/*
 * Checks the splash screen's fade, click, hold time and text, and the animated label's picture
 * cycle, scaling and rule of running only while visible. The fade tests count steps by hand:
 * DrivenSplash drops the real fade ticks and runs one step per Tick, so state and opacity are
 * known after a given number of calls. The hold-time and visibility tests let real timers run and
 * wait with WaitFor. The label tests share a fixture that registers the kit's resources before a
 * label is built.
 */
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiLabelAnimation.h"
#include "ui/shell/Splash.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

namespace
{
// A splash whose fade advances only by the test's ticks: the timer's own ticks are dropped,
// so a loaded machine (or the show itself running a tick) cannot add steps.
class DrivenSplash : public Splash
{
public:
    using Splash::Splash;
    // sendEvent delivers at once, so one fade step is done on return. The flag is up only during
    // that call, which is how timerEvent tells this event from one of the timer's own.
    void Tick()
    {
        driving = true;
        QTimerEvent e(fadeTimerId());
        QCoreApplication::sendEvent(this, &e);
        driving = false;
    }

protected:
    void timerEvent(QTimerEvent* e) override
    {
        // Events of other timers pass whatever the flag says; only the fade timer's own ticks are
        // swallowed.
        if (driving || e->timerId() != fadeTimerId())
            Splash::timerEvent(e);
    }

private:
    bool driving = false;
};

void Tick(DrivenSplash& s)
{
    s.Tick();
}

QPixmap Picture()
{
    QPixmap p(300, 200);
    p.fill(Qt::darkGray);
    return p;
}
}

TEST(ZuiSplashScreen, ClickFadesOutAndTellsOnce)
{
    DrivenSplash splash(Picture());
    QSignalSpy done(&splash, &ZuiSplashScreen::splashTerminated);
    splash.show(0);
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.windowOpacity(), 0.0);
    // Two ticks reach 0.4 in the reversal test below, so a step is 0.2 and five of them go from 0
    // to 1.0.
    for (int i = 0; i < 5; ++i)
        Tick(splash);
    EXPECT_EQ(splash.fadeStateValue(), 1);
    EXPECT_EQ(splash.windowOpacity(), 1.0);
    for (int i = 0; i < 10; ++i)
        Tick(splash); // held: no time limit
    EXPECT_EQ(splash.fadeStateValue(), 1);

    QTest::mouseClick(&splash, Qt::RightButton);
    EXPECT_EQ(splash.fadeStateValue(), 1) << "a right click does nothing";
    QTest::mouseClick(&splash, Qt::LeftButton);
    EXPECT_EQ(splash.fadeStateValue(), 2);
    EXPECT_TRUE(splash.isVisible()) << "the press does not hide it at once";
    // Five steps bring the fade to state 3 with the signal still unsent; hiding and telling take a
    // sixth tick.
    for (int i = 0; i < 5; ++i)
        Tick(splash);
    EXPECT_EQ(splash.fadeStateValue(), 3);
    EXPECT_EQ(done.count(), 0);
    Tick(splash);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(done.count(), 1);
}

TEST(ZuiSplashScreen, ClickDuringFadeInReversesFromTheCurrentOpacity)
{
    DrivenSplash splash(Picture());
    splash.show(0);
    Tick(splash);
    Tick(splash);
    // The next check is measured from this value: a fade-out restarting at 1.0 would show 0.8
    // after one tick instead of about 0.2.
    const double reached = splash.windowOpacity();
    // The window keeps its opacity in steps of 1/255.
    EXPECT_NEAR(reached, 0.4, 1.0 / 255);
    QTest::mouseClick(&splash, Qt::LeftButton);
    Tick(splash);
    EXPECT_NEAR(splash.windowOpacity(), reached - double(ZuiSplashScreen::FadeStep), 1.0 / 255);
    // Two steps up need just two down: 0.4, 0.2, 0.
    Tick(splash);
    EXPECT_EQ(splash.fadeStateValue(), 3);
}

TEST(ZuiSplashScreen, HoldTimeEndsTheSplashByItself)
{
    // A plain Splash, so its own timer does the work; 5000 is only the limit of the wait.
    Splash splash(Picture());
    QSignalSpy done(&splash, &ZuiSplashScreen::splashTerminated);
    splash.show(200);
    EXPECT_TRUE(WaitFor([&] { return done.count() == 1; }, 5000));
    EXPECT_FALSE(splash.isVisible());
}

TEST(ZuiSplashScreen, TextIsBuiltOnceUnlessSetBefore)
{
    Splash plain(Picture());
    plain.show(0);
    EXPECT_TRUE(plain.text().startsWith(QStringLiteral("<font color=#DCDCDC><p align=justify>")));
    EXPECT_TRUE(plain.text().endsWith(QStringLiteral("</font>")));

    ZuiSplashScreen titled(Picture(), QStringLiteral("Quillis Video 1.0.0"));
    titled.show(0);
    EXPECT_TRUE(titled.text().startsWith(QStringLiteral("<font color=#DCDCDC><p><b>Quillis Video 1.0.0</b></p>")));

    Splash preset(Picture());
    preset.SetText(QStringLiteral("Loading"));
    preset.show(0);
    EXPECT_EQ(preset.text(), QStringLiteral("Loading"));
}

class ZuiLabelAnimationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ZuiKit::RegisterResources(); }
};

TEST_F(ZuiLabelAnimationTest, RunsOnlyWhileVisible)
{
    QWidget window;
    auto* label = new ZuiLabelAnimation(&window);
    EXPECT_EQ(label->frameCount(), 12);
    EXPECT_EQ(label->minimumSize(), label->frameSize(0));
    // Without an explicit hide, showing the window would show its child label too.
    label->hide();
    EXPECT_FALSE(label->isAnimating());
    window.show();
    EXPECT_FALSE(label->isAnimating()) << "hidden labels stay still";

    label->show();
    EXPECT_TRUE(label->isAnimating());
    EXPECT_TRUE(WaitFor([&] { return label->nextFrame() >= 1; }, 2000)) << "first picture after one interval";
    EXPECT_FALSE(label->pixmap().isNull());
    label->hide();
    EXPECT_FALSE(label->isAnimating());
    const int next = label->nextFrame();
    QTest::qWait(250);
    EXPECT_EQ(label->nextFrame(), next);
    label->show();
    ASSERT_TRUE(WaitFor([&] { return label->nextFrame() != next; }, 2000));
    // nextFrame goes from 12 back to 1, so a larger number can be asked for only when it did not
    // stop on 12.
    EXPECT_TRUE(next == 12 || label->nextFrame() > next) << "goes on where it stopped, not from the start";
}

TEST_F(ZuiLabelAnimationTest, CyclesThroughEveryPicture)
{
    ZuiLabelAnimation label;
    // Hidden, the label's timer stands still, so the steps counted are the direct calls alone.
    label.hide();
    for (int i = 0; i < 12; ++i)
        QMetaObject::invokeMethod(&label, "changeImage");
    EXPECT_EQ(label.nextFrame(), 12);
    QMetaObject::invokeMethod(&label, "changeImage");
    EXPECT_EQ(label.nextFrame(), 1) << "wraps to the first picture";
}

TEST_F(ZuiLabelAnimationTest, ScalingRoundsHalvesUp)
{
    ZuiLabelAnimation label;
    const QSize full = label.frameSize(0);
    label.scaleFrames(0.5f);
    // lround takes halves away from zero: 25 * 0.5 = 12.5 gives 13.
    const QSize half(int(std::lround(full.width() * 0.5)), int(std::lround(full.height() * 0.5)));
    EXPECT_EQ(label.frameSize(0), half);
    EXPECT_EQ(label.frameSize(11), half);
    EXPECT_EQ(label.minimumSize(), half);
    EXPECT_EQ(label.size(), half);
    if (full == QSize(25, 25)) {
        EXPECT_EQ(half, QSize(13, 13));
    }
}

TEST_F(ZuiLabelAnimationTest, EmptyListStopsAndKeepsTheLastPicture)
{
    ZuiLabelAnimation label;
    // One step first, so that there is a picture to be kept.
    QMetaObject::invokeMethod(&label, "changeImage");
    label.setFrames({}, 50);
    EXPECT_FALSE(label.isAnimating());
    EXPECT_EQ(label.frameCount(), 0);
    EXPECT_FALSE(label.pixmap().isNull());
    label.show();
    EXPECT_FALSE(label.isAnimating());
}
