// The application's start-up pieces: the text a second start forwards, the memory pool
// and processor limits, the settings records and engine defaults loaded at start, the
// search paths with the style sheet; and the program itself handing its arguments to a
// running instance.
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZSettingsManager.h"
#include "ZImage/ImageLoadSettings.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDatas.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/AppSettings.h"
#include "ui/shell/Application.h"
#include "ui/shell/ZAppIdentity.h"
#include "ui/shell/ZSingleInstance.h"
#include "video/VideoModule.h"
#include "video/sync/ZVideoAudioSyncDatas.h"
#include "video/workflow/VideoProject.h"

#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>

// ForwardText wraps each argument in double quotes and joins the pieces without a separator, so a
// blank inside a path stays within its argument. An empty list gives an empty text, not a pair of
// quotes.
TEST(ApplicationTest, SecondStartQuotesEveryArgumentWithNothingBetween)
{
    const struct
    {
        QStringList arguments;
        QString text;
    } cases[] = {
        {{}, QString()},
        {{"a"}, "\"a\""},
        {{"a", "b"}, "\"a\"\"b\""},
        {{"/p/with blank.qvid", "x"}, "\"/p/with blank.qvid\"\"x\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Application::ForwardText(c.arguments), c.text) << c.arguments.join(',').toStdString();
}

TEST(ApplicationTest, PoolIsAThirdOfTheFreeMemoryUpToAThousandMB)
{
    constexpr quint64 MiB = 1ull << 20;
    const struct
    {
        quint64 bytes;
        // Whole megabytes, rounded down after dividing by three and capped at 1000. The 2.9 GB
        // case is cut to 2969 MB by the cast, and 2969 / 3 gives 989; 6144 MB would give 2048 and
        // so hits the cap. One byte short of a megabyte gives 0.
        int mb;
    } cases[] = {
        {6 * 1024 * MiB, 1000}, {1500 * MiB, 500}, {quint64(2.9 * 1024) * MiB, 989},
        {12 * 1024 * MiB, 1000}, {90 * MiB, 30}, {MiB - 1, 0}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Application::PoolSizeMB(c.bytes), c.mb) << c.bytes;
}

// A positive limit replaces a count only where it is smaller: a limit of 6 turns 8 threads into 6
// but leaves 4 cores alone. Zero and negative values mean no limit.
TEST(ApplicationTest, ProcessorSettingOnlyLowersTheCounts)
{
    // The counts are static members shared by the whole test process, so they are kept here and
    // put back after the loop.
    const int threads = ToolkitModule::threadCount;
    const int cores = ToolkitModule::coreCount;
    const struct
    {
        int threads, cores, cpu;
        int threadsAfter, coresAfter;
    } cases[] = {
        {8, 4, 2, 2, 2}, {8, 4, 6, 6, 4}, {8, 4, 16, 8, 4}, {8, 4, 0, 8, 4}, {8, 4, -3, 8, 4},
    };
    for (const auto& c : cases)
    {
        ToolkitModule::threadCount = c.threads;
        ToolkitModule::coreCount = c.cores;
        Application::ApplyProcessorLimit(c.cpu);
        EXPECT_EQ(ToolkitModule::threadCount, c.threadsAfter) << c.cpu;
        EXPECT_EQ(ToolkitModule::coreCount, c.coresAfter) << c.cpu;
    }
    ToolkitModule::threadCount = threads;
    ToolkitModule::coreCount = cores;
}

// Brings the engine and the video module up once for the suite, while the stored settings and the
// AppSettings instance are renewed around each test. Tests call LoadRecords themselves, because
// what lies in the store before that call is what they examine.
class ApplicationRecordsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        EngineGlobals::Init(QStringLiteral("Quillis Video 1.0.0"));
        VideoModule::Init();
        VideoOutputRules::SetGlobal(&rules);
    }
    static void TearDownTestSuite()
    {
        // Undone in the reverse order of the set-up, so the global pointer to the rules is gone
        // before the modules shut down.
        VideoOutputRules::SetGlobal(nullptr);
        VideoModule::Shutdown();
        EngineGlobals::Release();
    }
    void SetUp() override { ApplicationStore()->settings().clear(); }
    void TearDown() override
    {
        delete AppSettings::Instance();
        AppSettings::SetInstance(nullptr);
    }
    // Registered once for the whole suite, so a value changed by one test is still there in the
    // next unless that test resets it.
    static inline VideoOutputRules rules;
};

TEST_F(ApplicationRecordsTest, VideoDefaultsUnlessAPresetWasStored)
{
    ZSettingsManager* store = ApplicationStore();
    // A fit mode alone does not count as a stored preset. Without the projection key the load
    // ignores this 3, and the preset below shows the video default 2.
    store->setValue(QStringLiteral("pano/geo_fitMode"), 3);
    Application::LoadRecords(store);
    ASSERT_NE(AppSettings::Instance(), nullptr);
    const PanoDatas& preset = *EngineGlobals::DefaultPreset();
    EXPECT_EQ(preset.render_fileCompression, 12);
    EXPECT_EQ(preset.geo_fitMode, 2);
    EXPECT_EQ(preset.autoFlags, 0);
    EXPECT_EQ(preset.project_UseRelativePath, 1);

    const GroupDatas& group = *EngineGlobals::DefaultGroupOptions();
    EXPECT_EQ(group.siftQuality, 2);
    EXPECT_EQ(group.stackOption, 1);
    EXPECT_EQ(group.templateOption, 0);
    EXPECT_EQ(group.siftCpNumber, 100);
    EXPECT_EQ(group.ransacModel, 2);
    EXPECT_EQ(group.singlePanorama, 1);

    const ImageLoadSettings& load = *ImageLoadSettings::Global();
    EXPECT_EQ(load.focalMode, 2);
    EXPECT_EQ(load.forcedFocal, 15.0);
    EXPECT_EQ(load.forcedLens, 1);

    // Each load is made without an instance left over from the previous one, as at a real start.
    delete AppSettings::Instance();
    AppSettings::SetInstance(nullptr);
    // The presence of this key decides, not its value: even 0 makes the load take the stored
    // preset, and with it the fit mode 3 written earlier.
    store->setValue(QStringLiteral("pano/projection"), 0);
    Application::LoadRecords(store);
    EXPECT_EQ(EngineGlobals::DefaultPreset()->geo_fitMode, 3);
}

TEST_F(ApplicationRecordsTest, RecordsSavedAtTheEndAreLoadedAtTheNextStart)
{
    ZSettingsManager* store = ApplicationStore();
    Application::LoadRecords(store);
    AppSettings::Instance()->cpu = 3;
    rules.outputFrames = true;
    VideoModule::SyncSettings()->searchDuration = 7000;
    EngineGlobals::DefaultPreset()->render_fileCompression = 5;
    Application::SaveRecords(store);
    delete AppSettings::Instance();
    AppSettings::SetInstance(nullptr);

    // The values in memory are set away from the saved ones, so the 7000 and the true checked
    // below can only have come from the store.
    rules = VideoOutputRules();
    VideoModule::SyncSettings()->searchDuration = 15000;
    Application::LoadRecords(store);
    EXPECT_EQ(AppSettings::Instance()->cpu, 3);
    EXPECT_TRUE(rules.outputFrames);
    EXPECT_EQ(VideoModule::SyncSettings()->searchDuration, 7000);
    // The preset was saved with its projection key, so the stored one wins.
    EXPECT_EQ(EngineGlobals::DefaultPreset()->render_fileCompression, 5);
    rules = VideoOutputRules();
}

TEST(ApplicationTest, UsersStyleSheetOverridesTheBuiltInOne)
{
    ZuiKit::Init();
    Application::SetSearchPaths();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QStringList ui = QDir::searchPaths(QStringLiteral("UI"));
    // The order is the precedence: the user's folder, then the folder beside the working
    // directory, then the built-in resources.
    EXPECT_EQ(ui, (QStringList{data + "/User/UI", "./Resources/UI", ":/UI"}));
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("Translation")),
              (QStringList{data + "/User/Translation", "./Resources/Translation", ":/Translation"}));

    // A missing style sheet is not an error; the caller gets an empty text.
    EXPECT_TRUE(Application::StyleSheet(QStringLiteral("no_such_theme.qss")).isEmpty());
    const QString builtIn = Application::StyleSheet(QStringLiteral("style_sheet.qss"));
    EXPECT_FALSE(builtIn.isEmpty());

    // The file is written after the search paths were set, so the next StyleSheet call must look
    // it up afresh to find it.
    ASSERT_TRUE(QDir().mkpath(data + "/User/UI"));
    QFile own(data + "/User/UI/style_sheet.qss");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("QWidget { color: red; }");
    own.close();
    EXPECT_EQ(Application::StyleSheet(QStringLiteral("style_sheet.qss")), QStringLiteral("QWidget { color: red; }"));
    // Left in place, this file would hide the built-in sheet from the next run, which uses the
    // same data folder.
    QFile::remove(own.fileName());
}

TEST(ApplicationTest, SecondStartHandsItsFilesToTheRunningInstanceAndEnds)
{
    // The program is built beside the crash reporter.
    const QString program =
        QFileInfo(qEnvironmentVariable("QUILLIS_CRASH_REPORTER")).absolutePath() + QStringLiteral("/QuillisVideo");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program is not built";
    // This process takes the primary role first, so the program started below finds an instance
    // running and hands over its arguments.
    ZSingleInstance running(ZAppIdentity::SingleInstanceId());
    ASSERT_TRUE(running.isPrimary());
    QList<QStringList> received;
    QObject::connect(&running, &ZSingleInstance::argumentsReceived, [&](const QStringList& a) { received.append(a); });

    ScratchDir dir;
    // The names go length-prefixed, each whole: a double quote in one is only a character.
    const struct
    {
        QStringList arguments;
        QStringList files;
    } cases[] = {
        {{"a.qvid", "b c.qvid"}, {dir.File("a.qvid"), dir.File("b c.qvid")}},
        {{"say \"cheese\".qvid"}, {dir.File("say \"cheese\".qvid")}},
        {{}, {}},
    };
    for (const auto& c : cases)
    {
        // Emptied for each case, so the final comparison also proves that exactly one message came
        // in.
        received.clear();
        QProcess second;
        // The names are given relative to this folder, while the full paths are expected: the
        // running instance may have another working directory and could not resolve them.
        second.setWorkingDirectory(dir.Path());
        second.start(program, c.arguments);
        // Polled instead of calling waitForFinished, since this same thread owns the instance that
        // has to receive the message meanwhile.
        ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(WaitFor([&] { return !received.isEmpty(); }, 2000));
        // A start without files still sends one message, an empty list, so the last case expects
        // one empty entry and not zero entries.
        EXPECT_EQ(received, QList<QStringList>{c.files});
    }
}
