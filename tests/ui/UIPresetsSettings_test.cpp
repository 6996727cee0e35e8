/*
 * Drives the presets page through its own child widgets and compares three things: what the
 * widgets show, the page's working copy, and the preset table held by VideoModule. The fixture
 * gives every preset the same known frame rates, and a test that needs other values writes them to
 * the table before it builds the page. Edits go from a widget to the working copy, and reach the
 * table when the page is accepted. One test carries the table on through the settings store and
 * back.
 */
#include "DAzido/ZSettingsManager.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/settings/UIPresetsSettings.h"
#include "video/VideoModule.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include <memory>

namespace
{
// A fatal assertion in SetUp skips the test body but still runs TearDown, so the module is shut
// down either way.
class UIPresetsSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VideoModule::Init();
        ASSERT_NE(VideoModule::PresetTable(), nullptr);
        // The tests index presets up to 4 and expect six entries in the box, so a table of another
        // size stops here.
        ASSERT_EQ(Table().size(), 6);
        // Rates of both standards, one shared by the two lists.
        for (OutputPreset& p : Table()) {
            // The order matters: tests pick rates by position, so index 1 is 50 under PAL and
            // 60000 / 1001 under NTSC. 24 is the rate found in both lists, and 25 and 30000 / 1001
            // are the ones a standard falls back to.
            p.palFramerates = {25.0, 50.0, 24.0};
            p.ntscFramerates = {30000.0 / 1001.0, 60000.0 / 1001.0, 24.0};
            p.palFramerate = 25.0;
            p.ntscFramerate = 30000.0 / 1001.0;
        }
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("UIPresetsSettingsTest"));
        // User-scope settings outlast the process, so values written by an earlier run are removed
        // before the round trip reads anything.
        store->settings().clear();
    }
    void TearDown() override { VideoModule::Shutdown(); }

    // Dereferences without a check: usable only between Init and Shutdown, once SetUp has found
    // the table.
    static OutputPresetTable& Table() { return *VideoModule::PresetTable(); }

    // Looks the widgets up by object name. The page owns them, so a Controls must not be used
    // after its page is gone, and a renamed widget leaves a null pointer here.
    struct Controls
    {
        explicit Controls(UIPresetsSettings& page)
            : preset(page.findChild<QComboBox*>(QStringLiteral("comboBoxPreset"))),
              standard(page.findChild<QComboBox*>(QStringLiteral("comboBoxStandard"))),
              fps(page.findChild<QComboBox*>(QStringLiteral("comboBoxFps"))),
              video(page.findChild<QSpinBox*>(QStringLiteral("spinBoxVideoBitrate"))),
              audio(page.findChild<QSpinBox*>(QStringLiteral("spinBoxAudioBitrate"))),
              maxSize(page.findChild<QLabel*>(QStringLiteral("labelMaxSize")))
        {
        }
        QStringList Rates() const
        {
            QStringList out;
            for (int i = 0; i < fps->count(); ++i)
                out.append(fps->itemText(i));
            return out;
        }
        QComboBox* preset;
        QComboBox* standard;
        QComboBox* fps;
        QSpinBox* video;
        QSpinBox* audio;
        QLabel* maxSize;
    };

    std::unique_ptr<ZSettingsManager> store;
};
}

TEST_F(UIPresetsSettingsTest, ShowsEachPresetWithItsSizeRatesAndBitrates)
{
    // Element 1 of a bitrate is its maximum and element 0 the value in use, both in bits per
    // second. The spin boxes count in thousands, so 320000 becomes a maximum of 320.
    Table()[2].audioBitrate[1] = 320000;
    UIPresetsSettings page;
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Encoding"));
    Controls c(page);
    ASSERT_EQ(c.preset->count(), 6);
    EXPECT_EQ(c.preset->itemText(2), QStringLiteral("H.264 High"));
    // Nothing has been selected yet: a new page starts on preset 0.
    EXPECT_EQ(c.maxSize->text(), QStringLiteral("320 x 240"));
    c.preset->setCurrentIndex(2);
    EXPECT_EQ(c.maxSize->text(), QStringLiteral("1920 x 1080"));
    EXPECT_EQ(c.standard->currentText(), QStringLiteral("PAL"));
    EXPECT_EQ(c.Rates(), (QStringList{QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("24")}));
    EXPECT_EQ(c.fps->currentText(), QStringLiteral("25"));
    // Each item carries its rate as a number beside the text, so the stored value does not depend
    // on how the text was rounded.
    EXPECT_EQ(c.fps->itemData(1).toDouble(), 50.0);
    EXPECT_EQ(c.video->maximum(), 8000);
    EXPECT_EQ(c.video->value(), 6000);
    EXPECT_EQ(c.video->suffix(), QStringLiteral(" kbps"));
    EXPECT_EQ(c.audio->maximum(), 320);
    EXPECT_EQ(c.audio->value(), 160);

    // No maximum in the preset: the ranges end at 40000 and 10000 kbps.
    Table()[3].videoBitrate[1] = 0;
    // A second page is needed, since the first was built before this change and works on its own
    // copy of the table.
    UIPresetsSettings open;
    Controls o(open);
    o.preset->setCurrentIndex(3);
    EXPECT_EQ(o.video->maximum(), 40000);
    EXPECT_EQ(o.audio->maximum(), 10000);
}

TEST_F(UIPresetsSettingsTest, BitratesAreWholeKilobitsInTheWorkingCopy)
{
    // Not a whole number of kilobits: 2999500 / 1000 is cut to 2999, and the working copy then
    // holds 2999 x 1000 = 2999000.
    Table()[1].videoBitrate[0] = 2999500;
    UIPresetsSettings page;
    Controls c(page);
    c.preset->setCurrentIndex(1);
    EXPECT_EQ(c.video->value(), 2999);
    EXPECT_EQ(page.workingCopy()[1].videoBitrate[0], 2999000);

    c.audio->setValue(150);
    EXPECT_EQ(page.workingCopy()[1].audioBitrate[0], 150000);
    // The edit stays in the working copy. That is why rejecting can bring 160000 back from the
    // table, into both the copy and the spin box.
    EXPECT_EQ(Table()[1].audioBitrate[0], 160000);
    page.pageReject();
    EXPECT_EQ(page.workingCopy()[1].audioBitrate[0], 160000);
    EXPECT_EQ(c.audio->value(), 160);
}

TEST_F(UIPresetsSettingsTest, ChangingTheStandardKeepsASharedRateOrTakesTheStandardsOwn)
{
    // Both rates are in the PAL list the page starts with. 50 is missing from the NTSC list, so
    // the change falls back to 30000 / 1001; 24 is in both and stays.
    const struct
    {
        double rate;
        QString shownAfter;
        double storedAfter;
    } cases[] = {
        {50.0, "29.97", 30000.0 / 1001.0},
        {24.0, "24", 24.0},
    };
    for (const auto& k : cases) {
        // Stored before the page is built. No page is accepted here, so the second pass starts
        // from PAL again.
        Table()[0].framerate = k.rate;
        UIPresetsSettings page;
        Controls c(page);
        EXPECT_EQ(c.fps->currentText(), QString::number(k.rate, 'g', 4));
        c.standard->setCurrentIndex(0);
        EXPECT_EQ(c.Rates(), (QStringList{QStringLiteral("29.97"), QStringLiteral("59.94"), QStringLiteral("24")}));
        EXPECT_EQ(c.fps->currentText(), k.shownAfter) << k.rate;
        // An exact comparison works because the number itself is stored, not the 29.97 on show.
        EXPECT_EQ(page.workingCopy()[0].framerate, k.storedAfter) << k.rate;
        EXPECT_EQ(page.workingCopy()[0].standard, 0);
    }
}

TEST_F(UIPresetsSettingsTest, UnlistedStoredRateShowsTheDefaultButIsKeptUntilChosen)
{
    // 12.5 is in neither list. The box has to show something and shows 25, but the working copy
    // keeps 12.5, so looking at a preset does not alter it.
    Table()[0].framerate = 12.5;
    UIPresetsSettings page;
    Controls c(page);
    EXPECT_EQ(c.fps->currentText(), QStringLiteral("25"));
    EXPECT_EQ(page.workingCopy()[0].framerate, 12.5);
    // Index 1, because 25 at index 0 is already current and setting it again would emit no change
    // signal.
    c.fps->setCurrentIndex(1);
    EXPECT_EQ(page.workingCopy()[0].framerate, 50.0);
}

TEST_F(UIPresetsSettingsTest, AcceptReplacesTheTableAndRestoreBringsBackTheCodecValues)
{
    UIPresetsSettings page;
    Controls c(page);
    // The preset is selected first, as the bitrate and rate edits that follow go to the selected
    // one.
    c.preset->setCurrentIndex(4);
    c.video->setValue(9000);
    c.fps->setCurrentIndex(1);
    ZuiDialogSettings dialog;
    dialog.setPages({&page});
    ExecWith(dialog, [&] { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); });
    // The page is on the stack and outlives the dialog, which is destroyed first and deletes its
    // children. Without this the page would be destroyed twice.
    page.setParent(nullptr);
    EXPECT_EQ(Table()[4].videoBitrate[0], 9000000);
    EXPECT_EQ(Table()[4].framerate, 50.0);

    // The next start reads the values back.
    OutputPresets::WriteOverrides(Table(), store.get());
    // Opened with the same scope and names as the store, so it refers to the same settings. The
    // table it fills starts out empty and must come back with six presets.
    ZSettingsManager reopened(QSettings::UserScope, QStringLiteral("Zelvan"), QStringLiteral("UIPresetsSettingsTest"));
    OutputPresetTable next;
    OutputPresets::ReadOverrides(next, &reopened);
    ASSERT_EQ(next.size(), 6);
    EXPECT_EQ(next[4].videoBitrate[0], 9000000);
    EXPECT_EQ(next[4].framerate, 50.0);

    // Restoring changes the working copy and the widgets only. The table still has 9000000 until
    // pageAccept copies the built values over it.
    page.pageRestore();
    EXPECT_EQ(c.video->value(), OutputPresets::Build()[4].videoBitrate[0] / 1000);
    EXPECT_EQ(Table()[4].videoBitrate[0], 9000000);
    page.pageAccept();
    const OutputPresetTable built = OutputPresets::Build();
    // Every preset is compared, though only number 4 was edited, because accepting replaces the
    // whole table.
    for (int i = 0; i < built.size(); ++i) {
        EXPECT_EQ(Table()[i].videoBitrate[0], built[i].videoBitrate[0]) << i;
        EXPECT_EQ(Table()[i].audioBitrate[0], built[i].audioBitrate[0]) << i;
        EXPECT_EQ(Table()[i].framerate, built[i].framerate) << i;
    }
}

TEST_F(UIPresetsSettingsTest, EmptyTableShowsNoRatesAndStoresNothing)
{
    // Cleared before the page is built, so it has no preset to select.
    Table().clear();
    UIPresetsSettings page;
    Controls c(page);
    // This is the label's text when there is no preset to describe; sizes taken from a preset have
    // spaces round the x.
    EXPECT_EQ(c.maxSize->text(), QStringLiteral("1920x1080"));
    EXPECT_EQ(c.standard->count(), 2);
    EXPECT_EQ(c.fps->count(), 0);
    // With no preset selected these changes have no entry to be written to, so they must neither
    // index the empty list nor add to it.
    c.standard->setCurrentIndex(0);
    c.video->setValue(500);
    c.audio->setValue(100);
    EXPECT_TRUE(page.workingCopy().isEmpty());
    EXPECT_TRUE(page.pageAccept());
    EXPECT_TRUE(Table().isEmpty());
}
