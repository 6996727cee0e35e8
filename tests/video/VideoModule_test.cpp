/*
 * Checks how the video module's shared state is started, adopted and shut down, and how the
 * settings in it are read and written. Init() without a record makes state that the module owns;
 * Init() with a record uses the caller's objects, which the caller still has to delete. The
 * fixture starts the module before each test and shuts it down afterwards, so tests that shut it
 * down themselves start it again before they end. The remaining tests send preset overrides, rules
 * and sync settings through a settings store and compare what comes back.
 */
#include "TestSupport.h"

#include "DAzido/ZSettingsManager.h"
#include "ZImage/ImageModule.h"
#include "video/write/OutputPresets.h"
#include "video/VideoModule.h"
#include "video/sync/ZVideoAudioSyncDatas.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace
{
class VideoModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store outlives the process, so values from an earlier test or run have to go before
        // the defaults can be checked.
        store.settings().clear();
        VideoModule::Init();
    }
    void TearDown() override { VideoModule::Shutdown(); }

    // Has names of its own, so that clearing it leaves other settings alone.
    ZSettingsManager store{QSettings::UserScope, "QuillisTest", "VideoModule"};
};

TEST_F(VideoModuleTest, StartLoadsEveryPresetAndTheSixOutputPresets)
{
    ASSERT_TRUE(VideoModule::IsInitialised());
    EXPECT_TRUE(ImageModule::IsInitialised());
    EXPECT_EQ(VideoModule::CodecPresets().size(), 6);
    const OutputPresetTable& table = *VideoModule::PresetTable();
    ASSERT_EQ(table.size(), 6);
    const struct
    {
        const char* name;
        int width, height, bitrate, maxBitrate, audio;
    } expected[] = {
        {"H.264 Baseline", 320, 240, 600000, 1149952, 160000},
        {"H.264 Main", 704, 576, 3000000, 8000000, 160000},
        {"H.264 High", 1920, 1080, 6000000, 8000000, 160000},
        {"H.264 4K", 4096, 2048, 24000000, 32000000, 160000},
        {"BD H.264 Low Resolution", 720, 576, 8000000, 9999872, 1536000},
        {"BD H.264 High Resolution", 1920, 1080, 20000256, 24000000, 1536000},
    };
    // The order is checked along with the values, because VideoRules::presets refers to output
    // presets by their index in this table.
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const OutputPreset& p = table[i];
        EXPECT_EQ(p.name, QString(expected[i].name));
        EXPECT_EQ(p.width, expected[i].width);
        EXPECT_EQ(p.height, expected[i].height);
        EXPECT_EQ(p.videoBitrate[0], expected[i].bitrate);
        EXPECT_EQ(p.videoBitrate[1], expected[i].maxBitrate);
        EXPECT_EQ(p.audioBitrate[0], expected[i].audio);
        EXPECT_EQ(p.standard, 1);
        EXPECT_EQ(p.framerate, 25.0);
        EXPECT_EQ(p.palFramerate, 25.0);
        // The tolerance asks for the exact fraction: the rounded rate 29.97 is off by about
        // 0.00003 and would fail.
        EXPECT_NEAR(p.ntscFramerate, 30000.0 / 1001.0, 1e-12);
        EXPECT_FALSE(p.palFramerates.isEmpty());
    }
    EXPECT_EQ(*VideoModule::Rules(), VideoRules());
    EXPECT_EQ(VideoModule::SyncSettings()->searchDuration, 15000);
}

TEST_F(VideoModuleTest, ASecondStartChangesNothingAndStateCanBeAdopted)
{
    OutputPresetTable* table = VideoModule::PresetTable();
    VideoModule::Init();
    // The same address shows that the second start did not replace the table, so pointers taken
    // earlier stay valid.
    EXPECT_EQ(VideoModule::PresetTable(), table);

    // Another instance adopts the record: same objects, and its shut-down frees none.
    const VideoModuleState record = *VideoModule::State();
    EXPECT_EQ(record.presetTable, table);
    EXPECT_EQ(record.codecPresets.size(), 6);
}

TEST_F(VideoModuleTest, AnAdoptingModuleUsesTheRecordAndFreesNothing)
{
    // SetUp() has started the module, and a further Init() on a running module has no effect, so
    // it must be shut down before a record can be adopted.
    VideoModule::Shutdown();
    VideoModuleState record;
    record.presetTable = new OutputPresetTable;
    record.presetTable->append(OutputPreset());
    record.rules = new VideoRules;
    record.syncSettings = new ZVideoAudioSyncDatas;
    record.codecPresets.append(VideoCodecPreset());
    VideoModule::Init(&record);
    // IsInitialised() stays false after an adoption even though the tables are in place, so it
    // does not tell whether they can be used.
    EXPECT_FALSE(VideoModule::IsInitialised());
    EXPECT_EQ(VideoModule::PresetTable(), record.presetTable);
    EXPECT_EQ(VideoModule::Rules(), record.rules);
    EXPECT_EQ(VideoModule::SyncSettings(), record.syncSettings);
    EXPECT_EQ(VideoModule::CodecPresets().size(), 1);
    VideoModule::Init(); // no effect after an adoption either
    EXPECT_EQ(VideoModule::PresetTable(), record.presetTable);
    VideoModule::Shutdown();
    // The module only lets go of its pointers here; the objects are deleted by the test below.
    EXPECT_EQ(VideoModule::PresetTable(), nullptr);
    // Still the record's own: the sanitizer catches a double free here.
    delete record.presetTable;
    delete record.rules;
    delete record.syncSettings;
    // Leaves the module running, as SetUp() did, for TearDown() to shut down.
    VideoModule::Init();
}

TEST_F(VideoModuleTest, ShutdownWithoutStartOnlyStopsTheImageModule)
{
    VideoModule::Shutdown();
    EXPECT_FALSE(VideoModule::IsInitialised());
    EXPECT_EQ(VideoModule::PresetTable(), nullptr);
    // The first call ended the start made by SetUp(); this one is the shut-down without a start.
    VideoModule::Shutdown();
    EXPECT_FALSE(ImageModule::IsInitialised());
    VideoModule::Init();
}

TEST_F(VideoModuleTest, APresetTheCodecListLacksMovesTheLaterOnesUp)
{
    QList<VideoCodecPreset> presets = VideoModule::CodecPresets();
    presets.removeAt(1); // "H.264 Main"
    // The table closes up with no gap for the missing preset: "H.264 High" moves from index 2 to
    // 1, so an index kept in the rules would then mean another preset.
    const OutputPresetTable table = OutputPresets::ReadSdkPresets(presets);
    ASSERT_EQ(table.size(), 5);
    EXPECT_EQ(table[1].name, QString("H.264 High"));
}

// Needs no fixture: Load() reads from the buffer it is given, without the module having been
// started.
TEST(VideoCodecPresetsTest, BrokenPresetFilesGiveNoPresets)
{
    const struct
    {
        const char* text;
        int count;
    } cases[] = {
        {"", 0},
        {"not xml", 0},
        {"<other/>", 0},
        {"<presets><preset name=\"x\"/></presets>", 0}, // fields missing
        {"<presets><preset name=\"A\" container=\"mp4\" video=\"h264\" width=\"10\" height=\"10\" framerate=\"25\" "
         "pal=\"1\" settings=\"0\" gop=\"10\" bframes=\"0\" videobitrate=\"1000\" videomaxbitrate=\"1000\" "
         "vbvbuffer=\"1000\" audio=\"aac\" audiobitrate=\"1000\"><framerates standard=\"pal\">25 25 50 x</framerates>"
         "</preset><preset name=\"B\"/></presets>", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        QByteArray bytes(c.text);
        // The buffer works on the array itself, so the array has to outlive it.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QList<VideoCodecPreset> presets;
        VideoCodecPresets::Load(buffer, presets);
        // In the last case the complete preset A is kept although B, after it, lacks its fields,
        // which gives 1.
        ASSERT_EQ(presets.size(), c.count);
        if (c.count == 1)
        {
            // From "25 25 50 x" the repeated 25 is dropped and x, not being a number, is left out.
            EXPECT_EQ(presets[0].palRates, (QList<double>{25.0, 50.0}));
        }
    }
}

TEST_F(VideoModuleTest, PresetOverridesChangeOnlyTheirPreset)
{
    OutputPresetTable table;
    // Starts from an empty table: with nothing stored, the read fills it with the module's own
    // presets.
    OutputPresets::ReadOverrides(table, &store);
    EXPECT_EQ(table, *VideoModule::PresetTable());
    // The key holds the preset's name, not its index, so only "H.264 High" goes from 6000000 to
    // 7000000.
    store.setValue("video/presets/H.264 High/videobitrate", 7000000);
    OutputPresets::ReadOverrides(table, &store);
    for (qsizetype i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ(table[i].videoBitrate[0], table[i].name == "H.264 High"
                                                ? 7000000 : VideoModule::PresetTable()->at(i).videoBitrate[0]);
    }
    table[0].framerate = 50.0;
    table[0].audioBitrate[0] = 128000;
    OutputPresets::WriteOverrides(table, &store);
    OutputPresetTable again;
    // A fresh table, so the changes to preset 0 and the earlier 7000000 can only have come from
    // the store.
    OutputPresets::ReadOverrides(again, &store);
    EXPECT_EQ(again, table);
}

TEST_F(VideoModuleTest, RulesReadTheirKeys)
{
    ZSRFromZSettingsManager reader(&store);
    VideoRules rules;
    rules.Read(reader);
    EXPECT_EQ(rules, VideoRules());
    const struct
    {
        const char* text;
        QList<int> presets;
    } cases[] = {
        {"4;5;", {4, 5}},
        {"", {}},
        {"1;;x;", {1, 0}},
    };
    // In "1;;x;" the empty part between the separators is skipped, while x, not a number, is read
    // as 0, which gives {1, 0}.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        store.setValue("video/rules/presets", QString(c.text));
        // The same rules object is read again for each case, so a read has to replace the list and
        // not add to it.
        rules.Read(reader);
        // As std::vector: Qt's comparison of two empty lists trips the sanitizer.
        EXPECT_EQ(std::vector<int>(rules.presets.begin(), rules.presets.end()),
                  std::vector<int>(c.presets.begin(), c.presets.end()));
    }
    VideoRules written;
    written.presets = {2, 3};
    written.framerate = 1;
    written.aspectRatio = 2;
    written.standard = 1;
    written.framerateCap = true;
    written.Write(&store);
    // Until this read the rules still hold the list {1, 0} of the last case, so finding {2, 3}
    // shows that it was stored.
    rules.Read(reader);
    written.framerateCap = false; // not stored
    EXPECT_EQ(rules, written);
}

TEST_F(VideoModuleTest, SyncSettingsDefaultsAndRoundTrip)
{
    ZVideoAudioSyncDatas settings;
    // Set before the read to show that Read() empties the offsets and does not keep earlier ones.
    settings.offsets["a.mp4"] = 12;
    settings.Read(&store);
    EXPECT_EQ(settings.searchDuration, 15000);
    EXPECT_EQ(settings.matchDuration, 3000);
    EXPECT_TRUE(settings.offsets.isEmpty());
    // Both values differ from the defaults 15000 and 3000, so a read that fell back on those would
    // be noticed.
    settings.searchDuration = 9000;
    settings.matchDuration = 2000;
    settings.Write(&store);
    ZVideoAudioSyncDatas again;
    again.Read(&store);
    EXPECT_EQ(again.searchDuration, 9000);
    EXPECT_EQ(again.matchDuration, 2000);
}
}
