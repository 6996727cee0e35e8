/*
 * Checks the kit's start and shut-down, the style sheets and translation catalogues compiled into
 * the program, and how the application settings are loaded and saved. Much of this state belongs
 * to the process: the file dialog flag, Qt's search paths, the installed translators and the
 * registered AppSettings instance. The tests therefore set up what they rely on themselves, and
 * the settings fixture unregisters its instance after each test. Settings tests write to a real
 * store, then load into a fresh object to see what was kept.
 */
#include "ui/kit/ZuiKit.h"
#include "ui/settings/AppSettings.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ZLanguage.h"
#include "DAzido/ZSettingsManager.h"
#include "DAzido/ZSystemInfo.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

// The kit's module state is process-wide, so its life cycle is walked in one test.
TEST(ZuiKit, LifeCycleOfTheFlagAndSearchPath)
{
    ZuiKit::Shutdown(); // without an own start: nothing happens
    // With no host state the kit makes its own flag, which starts at 1, so the options don't
    // forbid native dialogs.
    ZuiKit::Init(nullptr);
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::Options());
    EXPECT_TRUE(QFile::exists(QStringLiteral("UI:flag.png")));
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/UI/iconwait_12.png")));

    ZuiKit::SetUseSystemFileBrowser(false);
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::DontUseNativeDialog);

    // A second start changes nothing: the flag keeps its value, the search path stays.
    QDir::setSearchPaths(QStringLiteral("UI"), {QStringLiteral("/nowhere"), QStringLiteral(":/UI")});
    // The path list was just replaced by one with two entries; a start that set it again would
    // leave one, so a size of 2 shows that it was left alone.
    ZuiKit::Init(nullptr);
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("UI")).size(), 2);

    ZuiKit::SetUseSystemFileBrowser(true);
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::Options());
    // Leaves the flag off on purpose: the value 1 seen after the restart can then only come from a
    // new flag, not from the old one.
    ZuiKit::SetUseSystemFileBrowser(false);

    // After shut-down a new own start creates the flag afresh with value 1.
    ZuiKit::Shutdown();
    ZuiKit::Init(nullptr);
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::Options());
    // A start after shut-down sets the search path anew, which drops the extra entry added above.
    EXPECT_EQ(QDir::searchPaths(QStringLiteral("UI")), QStringList{QStringLiteral(":/UI")});
    ZuiKit::Shutdown();

    // A host's flag is used, and shut-down leaves it alone.
    char hostFlag = 0;
    // The host keeps the storage and the kit works through the pointer: 0 in hostFlag already
    // turns native dialogs off, and the setter writes straight into it.
    ZuiKitState host;
    host.useSystemFileBrowser = &hostFlag;
    ZuiKit::Init(&host);
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::DontUseNativeDialog);
    ZuiKit::SetUseSystemFileBrowser(true);
    EXPECT_EQ(hostFlag, 1);
    ZuiKit::Shutdown();
    EXPECT_EQ(hostFlag, 1);
    // The options can still be asked for after shut-down and are then the plain defaults.
    EXPECT_EQ(ZuiKit::FileDialogOptions(), QFileDialog::Options());
}

TEST(ZuiKit, StyleSheetsAreReachableThroughTheSearchPath)
{
    // Registers the resources without starting the kit, so the test also works when it is run
    // alone.
    ZuiKit::RegisterResources();
    for (const char* name : {":/UI/style_sheet.qss", ":/UI/style_sheet2.qss"}) {
        QFile f(QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_FALSE(f.readAll().isEmpty()) << name;
    }
}

// Gives each test an emptied store of its own name and makes sure that no process-wide settings
// instance outlives the test.
class AppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("AppSettingsTest"));
        // User settings stay on disk between runs, so keys left by an earlier test or run are
        // removed first.
        store->settings().clear();
    }
    // The tests register an object from their own stack, so the pointer must be reset before the
    // next test could follow it.
    void TearDown() override { AppSettings::SetInstance(nullptr); }

    std::unique_ptr<ZSettingsManager> store;
};

TEST_F(AppSettingsTest, LoadWithoutStoredKeysGivesTheDefaults)
{
    AppSettings global;
    AppSettings::SetInstance(&global);
    global.Load(*store);
    EXPECT_EQ(global.tempFolders, QStringList{SystemTempPath()});
    // Language and processor count depend on the machine, so they are compared with the same
    // sources and not with fixed values.
    EXPECT_EQ(global.language, QLocale::system().name());
    EXPECT_EQ(global.cpu, ZSystemInfo::LogicalCount());
    EXPECT_EQ(global.theme, QStringLiteral("style_sheet.qss"));
    EXPECT_TRUE(global.systemDialog);
    EXPECT_FALSE(global.gpuEnabled);
    EXPECT_TRUE(global.gpuProperties.isEmpty());
}

TEST_F(AppSettingsTest, SaveThenLoadKeepsEveryStoredField)
{
    AppSettings global;
    AppSettings::SetInstance(&global);
    AppSettings edited;
    // The folders are unsorted and one holds a space, so sorting or splitting at spaces while
    // storing would show.
    edited.tempFolders = {QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/c d")};
    edited.language = QStringLiteral("fr_FR");
    edited.cpu = 3;
    edited.theme = QStringLiteral("style_sheet2.qss");
    edited.systemDialog = false;
    edited.gpuEnabled = true;
    // Filled only to prove that Save leaves it out; the loaded copy and the store are both checked
    // for it below.
    edited.gpuProperties = QStringLiteral("not stored");
    edited.Save(*store);

    AppSettings loaded;
    loaded.Load(*store);
    EXPECT_EQ(loaded.tempFolders, edited.tempFolders);
    EXPECT_EQ(loaded.language, edited.language);
    EXPECT_EQ(loaded.cpu, 3);
    EXPECT_EQ(loaded.theme, edited.theme);
    EXPECT_FALSE(loaded.systemDialog);
    EXPECT_TRUE(loaded.gpuEnabled);
    // Report texts come from the process-wide instance, never from the store.
    EXPECT_TRUE(loaded.gpuProperties.isEmpty());
    EXPECT_FALSE(store->contains(QStringLiteral("application/gpuProperties")));
}

TEST_F(AppSettingsTest, AbsentKeysKeepTheValuesOfTheProcessWideInstance)
{
    AppSettings global;
    // Differs from what a fresh object might hold by chance less than by intent: the store gets
    // only a theme, so the 5 in the copy must come from the registered instance.
    global.cpu = 5;
    global.gpuMissingFeatures = QStringLiteral("no device");
    AppSettings::SetInstance(&global);
    store->setValue(QStringLiteral("application/theme"), QStringLiteral("style_sheet2.qss"));

    AppSettings copy;
    copy.Load(*store);
    EXPECT_EQ(copy.cpu, 5);
    EXPECT_EQ(copy.gpuMissingFeatures, QStringLiteral("no device"));
    EXPECT_EQ(copy.theme, QStringLiteral("style_sheet2.qss"));
}

TEST(ZuiKit, CataloguesOfEveryLanguageAreCompiledIn)
{
    ZuiKit::RegisterResources();
    for (const char* code : {"cs", "de", "en", "es", "fi", "fr", "it", "ja", "nb", "nl", "pl", "ru", "zh_CN", "zh_TW"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/ZUI_%1.qm").arg(QLatin1String(code)))) << code;
    // This translator is never installed; it is asked directly, with the class name as context, so
    // the application's texts stay as they are.
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(":/Translation/ZUI_de.qm")));
    EXPECT_EQ(german.translate("ZuiDialogSettings", "Settings"), QStringLiteral("Einstellungen"));
}

// Installs translators for the whole process; no test of this program checks English texts.
TEST(ZuiKit, LanguageServiceFindsTheKitCatalogues)
{
    ZuiKit::RegisterResources();
    // Must come before loading, since the prefix "Translation:" is resolved through this search
    // path.
    QDir::setSearchPaths(QStringLiteral("Translation"), {QStringLiteral(":/Translation")});
    // Asks for de_DE although the catalogue is named ZUI_de, so the lookup has to fall back from
    // the region to the language.
    ZLanguage::LoadTranslators(QStringLiteral("de_DE"), QStringLiteral("Translation:"));
    EXPECT_TRUE(ZLanguage::LoadedBaseNames().contains(QStringLiteral("ZUI")));
    // Goes through the application and not through one translator, which proves that the catalogue
    // was installed.
    EXPECT_EQ(QCoreApplication::translate("ZuiDialogSettings", "Settings"), QStringLiteral("Einstellungen"));
}
