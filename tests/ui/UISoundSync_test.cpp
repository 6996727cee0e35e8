// The synchronisation dialog: milliseconds and frames kept in step, alignment of
// the offsets to frame times, the search range written to the shared record, and
// the buttons' signals.
#include "ui/settings/UISoundSync.h"
#include "video/VideoModule.h"
#include "video/sync/ZVideoAudioSyncDatas.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>

namespace
{
// Accepting the dialog writes to a record shared through VideoModule, so SetUp puts that record
// back to its defaults and each test starts from the same one.
class UISoundSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VideoModule::Init();
        ASSERT_NE(VideoModule::SyncSettings(), nullptr);
        *VideoModule::SyncSettings() = ZVideoAudioSyncDatas();
    }
    void TearDown() override { VideoModule::Shutdown(); }

    static QTableWidget* Table(UISoundSync& d) { return d.findChild<QTableWidget*>("tableWidget"); }
    // Column 0 holds the name, column 1 the milliseconds and column 2 the frame. The rows come
    // from setVideos, so this and Frame are of use only after that call, for a row that exists.
    static QSpinBox* Time(UISoundSync& d, int row) { return qobject_cast<QSpinBox*>(Table(d)->cellWidget(row, 1)); }
    static QSpinBox* Frame(UISoundSync& d, int row) { return qobject_cast<QSpinBox*>(Table(d)->cellWidget(row, 2)); }
    static QDoubleSpinBox* Range(UISoundSync& d) { return d.findChild<QDoubleSpinBox*>("doubleSpinBoxMaximumDelay"); }
    static QAbstractButton* Button(UISoundSync& d, QDialogButtonBox::StandardButton b)
    {
        return d.findChild<QDialogButtonBox*>("buttonBox")->button(b);
    }
};
} // namespace

TEST_F(UISoundSyncTest, FormAndRangeRoundTrip)
{
    UISoundSync d;
    EXPECT_EQ(d.windowTitle(), "Video synchronization");
    EXPECT_EQ(Table(d)->columnCount(), 3);
    EXPECT_EQ(Table(d)->horizontalHeaderItem(2)->text(), "Nearest frame");
    // The dialog is never shown, so isVisible would be false for every child. isHidden is true
    // only for a child that was itself hidden.
    EXPECT_TRUE(d.findChild<QPushButton*>("pushButtonPlay")->isHidden());
    EXPECT_EQ(d.findChild<QPushButton*>("pushButtonVisualSync"), nullptr);
    EXPECT_DOUBLE_EQ(Range(d)->value(), 30.0);

    // The box gives the whole range in seconds, the record one direction in milliseconds, so the
    // duration is half: 8.35 s is 8350 ms, stored as 4175. 500 is held to the box's maximum of
    // 120, which gives 60000.
    struct Case
    {
        double range;
        int duration;
    };
    // 0 s would search nothing: the range stops at 2 s, one second each way.
    const Case cases[] = {{30.0, 15000}, {8.35, 4175}, {120.0, 60000}, {500.0, 60000}, {0.0, 1000}};
    for (const Case& c : cases) {
        Range(d)->setValue(c.range);
        d.accept();
        EXPECT_EQ(VideoModule::SyncSettings()->searchDuration, c.duration) << c.range;
    }
    ZVideoAudioSyncDatas record;
    record.searchDuration = 0;
    // The last case left the box at its minimum of 2 s, so the 0 in this record is overwritten
    // with 1000. updateUI goes the other way: 2 x 4175 ms is 8.35 s.
    d.updateDatas(&record);
    EXPECT_EQ(record.searchDuration, 1000);
    record.searchDuration = 4175;
    d.updateUI(&record);
    EXPECT_DOUBLE_EQ(Range(d)->value(), 8.35);
}

TEST_F(UISoundSyncTest, TimesAndFramesFollowEachOther)
{
    UISoundSync d;
    d.setFramerate(25.0);
    // At 25 frames a second a frame lasts 40 ms, so 0 and 40 already lie on frames and are shown
    // unshifted.
    d.setVideos({{"/v/a.mp4", 0}, {"/v/b.mp4", 40}});
    // The spies come after setVideos, because the boxes they watch belong to its rows.
    QSignalSpy frameChanges(Frame(d, 0), &QSpinBox::valueChanged);
    QSignalSpy timeChanges(Time(d, 0), &QSpinBox::valueChanged);

    Time(d, 0)->setValue(1020);
    EXPECT_EQ(Frame(d, 0)->value(), 26); // (1020 x 25 + 500) / 1000
    EXPECT_EQ(frameChanges.count(), 0);   // changed with its signals blocked
    Frame(d, 0)->setValue(30);
    EXPECT_EQ(Time(d, 0)->value(), 1200);
    EXPECT_EQ(timeChanges.count(), 1);    // only the first, typed change
    // Frame 26 now gives 26 x 1000 / 25 = 1040, not the 1020 typed earlier: a typed time may lie
    // between frames, but a time set through its frame lies on one.
    Frame(d, 0)->setValue(26);
    EXPECT_EQ(Time(d, 0)->value(), 1040);
    // The other row is untouched.
    EXPECT_EQ(Time(d, 1)->value(), 40);
    EXPECT_EQ(Frame(d, 1)->value(), 1);
    // 90000 frames at 25 a second are 3600 seconds, so the frame box ends at one hour.
    EXPECT_EQ(Frame(d, 0)->maximum(), 90000);
    EXPECT_EQ(d.getOffsets(), (QMap<QString, int>{{"/v/a.mp4", 1040}, {"/v/b.mp4", 40}}));

    // A sender that is no row's box changes nothing.
    d.onTimeValueChanged(5000);
    // Both slots are called directly here, not through a box's signal, so there is no row to
    // attribute the value to.
    d.onFrameValueChanged(5);
    EXPECT_EQ(Time(d, 0)->value(), 1040);
}

TEST_F(UISoundSyncTest, OffsetsMoveTogetherOntoFrameTimes)
{
    struct Case
    {
        const char* name;
        double fps;
        QMap<QString, int> in;
        QMap<QString, int> shown;
    };
    // One shift is added to all offsets, so their distances stay the same. At 40 ms a frame, 10
    // and 50 both move by +30 to 40 and 80, although -10 would be nearer, and 7 moves by +33. In
    // the half-frame case 600 and 0 lie on frames while 300 and 500 fall halfway, at 7.5 and 12.5;
    // a shift of 20 would merely swap which pair is off.
    const Case cases[] = {
        {"already on frames at 30 fps", 30.0, {{"/a.mp4", 0}, {"/b.mp4", 1000}}, {{"/a.mp4", 0}, {"/b.mp4", 1000}}},
        {"one common shift at 25 fps", 25.0, {{"/a.mp4", 10}, {"/b.mp4", 50}}, {{"/a.mp4", 40}, {"/b.mp4", 80}}},
        {"a single offset", 25.0, {{"/a.mp4", 7}}, {{"/a.mp4", 40}}},
        // Every shift costs the same: none is taken, so showing them again moves nothing.
        {"half frames at 25 fps stay", 25.0, {{"/a.mp4", 600}, {"/b.mp4", 300}, {"/c.mp4", 0}, {"/d.mp4", 500}},
         {{"/a.mp4", 600}, {"/b.mp4", 300}, {"/c.mp4", 0}, {"/d.mp4", 500}}},
        {"no frame rate: no shift, frames 0", 0.0, {{"/a.mp4", 7}}, {{"/a.mp4", 7}}},
        {"no video", 25.0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UISoundSync d;
        d.setFramerate(c.fps);
        d.setVideos(c.in);
        EXPECT_EQ(d.getOffsets(), c.shown);
        EXPECT_EQ(Table(d)->rowCount(), c.in.size());
        // Without a frame rate no time can be turned into a frame, so the box is limited to 0 and
        // cannot be typed into.
        if (c.fps == 0.0) {
            EXPECT_EQ(Frame(d, 0)->maximum(), 0);
            EXPECT_EQ(Frame(d, 0)->value(), 0);
        }
    }
}

TEST_F(UISoundSyncTest, RowsNameTheVideosByBaseName)
{
    UISoundSync d;
    d.setFramerate(25.0);
    // Rows follow the QMap's key order, the sorted paths. The name ends at the first dot, so
    // cam.1.mp4 shows as cam. It is for display only, as the offsets are keyed by full path.
    d.setVideos({{"/v/cam.1.mp4", 0}, {"/v/front.mov", 0}});
    EXPECT_EQ(Table(d)->item(0, 0)->text(), "cam");
    EXPECT_EQ(Table(d)->item(1, 0)->text(), "front");
    EXPECT_FALSE(Table(d)->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(Time(d, 0)->suffix(), " ms");
}

TEST_F(UISoundSyncTest, ButtonsAndMessage)
{
    UISoundSync d;
    d.setFramerate(25.0);
    // 400 and 800 ms are frames 10 and 20, so setVideos shifts nothing.
    d.setVideos({{"/v/a.mp4", 400}, {"/v/b.mp4", 800}});
    auto* message = d.findChild<QLabel*>("label");
    d.setMessage("Synchronised");
    EXPECT_FALSE(message->isHidden());
    EXPECT_EQ(message->text(), "Synchronised");

    // Apply reports the offsets and leaves the shared record alone.
    QSignalSpy accepted(&d, &QDialog::accepted);
    // Apply emits accepted just as a confirmed dialog would, so whoever listens can take the
    // offsets from the dialog while the record stays empty.
    Button(d, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(VideoModule::SyncSettings()->offsets.isEmpty());
    EXPECT_TRUE(message->isHidden());

    // Reset: every start time and frame to 0.
    d.setMessage("x");
    Button(d, QDialogButtonBox::Reset)->click();
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(Time(d, r)->value(), 0);
        EXPECT_EQ(Frame(d, r)->value(), 0);
    }
    EXPECT_TRUE(message->isHidden());

    // The audio button writes the record, then asks for the run.
    Time(d, 1)->setValue(120);
    Range(d)->setValue(10.0);
    QSignalSpy audio(&d, &UISoundSync::needAudioSync);
    // The record is filled before the signal goes out, so a receiver can read its settings from
    // there: 10 s gives 5000 ms each way, and the second video has its typed 120 ms.
    d.findChild<QPushButton*>("pushButtonAudioSync")->click();
    EXPECT_EQ(audio.count(), 1);
    EXPECT_EQ(VideoModule::SyncSettings()->searchDuration, 5000);
    EXPECT_EQ(VideoModule::SyncSettings()->offsets.value("/v/b.mp4"), 120);

    QSignalSpy visual(&d, &UISoundSync::needVisualSync);
    // The form has no button for this, so the slot is invoked by name. In the same thread the call
    // is direct and the signal has been counted when it returns.
    QMetaObject::invokeMethod(&d, "on_pushButtonVisualSync_clicked");
    EXPECT_EQ(visual.count(), 1);

    QSignalSpy preview(&d, &UISoundSync::needPreview);
    d.findChild<QPushButton*>("pushButtonUpdate")->click();
    // Called directly because the Play button is hidden. Update asks for a preview with false,
    // Play with true.
    d.on_pushButtonPlay_clicked();
    ASSERT_EQ(preview.count(), 2);
    EXPECT_FALSE(preview[0][0].toBool());
    EXPECT_TRUE(preview[1][0].toBool());

    // Disabling a parent widget would disable every child with it. Here Cancel stays usable, so
    // the dialog can still be dismissed while its other controls are locked.
    d.setEnabled(false);
    EXPECT_FALSE(d.findChild<QPushButton*>("pushButtonAudioSync")->isEnabled());
    EXPECT_FALSE(Button(d, QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(Button(d, QDialogButtonBox::Cancel)->isEnabled());
    d.setPreviewEnabled(false);
    EXPECT_FALSE(d.findChild<QGroupBox*>("groupBoxPreview")->isEnabled());
}
