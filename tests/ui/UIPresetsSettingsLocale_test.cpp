// The settings pages write numbers as the user's language writes them: the presets page's
// frame rates, the free space of the temporary folders.
#include "ui/settings/UIPresetsSettings.h"
#include "ui/settings/ZuiGroupBoxSettings.h"
#include "video/VideoModule.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtWidgets/QComboBox>

TEST(UIPresetsSettingsLocale, RatesAreWrittenWithTheUsersDecimalSign)
{
    // The table is checked non-null before the loop below dereferences it.
    VideoModule::Init();
    ASSERT_NE(VideoModule::PresetTable(), nullptr);
    for (OutputPreset& p : *VideoModule::PresetTable())
    {
        // Only the NTSC list is replaced, because index 0 of the standard box selects it. 30000 /
        // 1001 is 29.97002..., shown with two decimals, while 24 has no fraction and so no decimal
        // sign in any of the cases.
        p.ntscFramerates = {30000.0 / 1001.0, 24.0};
        p.ntscFramerate = 30000.0 / 1001.0;
    }
    // A default-constructed QLocale copies the current default, so it has to be taken before the
    // loop changes that process-wide setting.
    const QLocale saved;
    const struct
    {
        const char* locale;
        QStringList rates;
    } cases[] = {
        {"de_DE", {"29,97", "24"}},
        {"fr_FR", {"29,97", "24"}},
        {"en_US", {"29.97", "24"}},
    };
    for (const auto& c : cases)
    {
        // The locale is set before the page exists, so the rates are written under it. Each case
        // builds a new page.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        UIPresetsSettings page;
        auto* standard = page.findChild<QComboBox*>(QStringLiteral("comboBoxStandard"));
        auto* fps = page.findChild<QComboBox*>(QStringLiteral("comboBoxFps"));
        ASSERT_TRUE(standard && fps);
        standard->setCurrentIndex(0);
        QStringList shown;
        for (int i = 0; i < fps->count(); ++i)
            shown << fps->itemText(i);
        EXPECT_EQ(shown, c.rates) << c.locale;
        // The rate chosen is the number, not its text.
        EXPECT_NEAR(page.workingCopy()[0].framerate, 30000.0 / 1001.0, 1e-9) << c.locale;
    }
    QLocale::setDefault(saved);
    VideoModule::Shutdown();
}

TEST(UIPresetsSettingsLocale, FreeSpaceIsWrittenWithTheUsersDecimalSign)
{
    const QLocale saved;
    // In units of 2^30 bytes the free space is about 56.299 and the total a hair under 251. The
    // expected text cuts the first to 56.2 instead of rounding it to 56.3, and shows the second as
    // 251.
    const QList<ZuiGroupBoxSettingsTempFolders::DriveSpace> drives{{QStringLiteral("/"), 60451078554ull, 269509197414ull}};
    const struct
    {
        const char* locale;
        const char* text;
    } cases[] = {{"de_DE", "/ -> 56,2 GB space free of 251 GB"}, {"en_US", "/ -> 56.2 GB space free of 251 GB"}};
    for (const auto& c : cases)
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(ZuiGroupBoxSettingsTempFolders::FreeSpaceText(drives).toStdString(), std::string(c.text)) << c.locale;
    }
    QLocale::setDefault(saved);
}
