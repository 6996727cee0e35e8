// The language list names each language as its speakers do, in whatever language the
// window is shown: a Japanese user finds "日本語" in a German window.
#include "DAzido/ZLanguage.h"
#include "ui/settings/ZuiGroupBoxSettings.h"
#include "ui/shell/Application.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QComboBox>

TEST(LanguageOwnNames, EachLanguageIsListedByItsOwnName)
{
    QTemporaryDir folder;
    for (const char* code : {"de", "fr", "ja", "ru", "zh_CN", "zh_TW"})
    {
        QFile f(folder.filePath(QStringLiteral("QuillisVideo_%1.qm").arg(QLatin1String(code))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Under the German catalogues, as a German user sees the list.
    Application::SetSearchPaths();
    ZLanguage::LoadTranslators(QStringLiteral("de_DE"), QStringLiteral("Translation:"));
    ZuiGroupBoxSettingsLanguages g;
    g.setTranslations(folder.path(), QStringLiteral("QuillisVideo_"));
    auto* box = g.findChild<QComboBox*>(QStringLiteral("comboBoxLanguage"));
    ASSERT_NE(box, nullptr);
    const struct
    {
        const char* locale;
        const char* shown;
    } cases[] = {
        {"de_DE", "Deutsch"}, {"fr_FR", "Français"}, {"ja_JP", "日本語"},
        {"ru_RU", "Русский"}, {"zh_CN", "简体中文"},   {"zh_TW", "繁體中文"},
    };
    for (const auto& c : cases)
    {
        const int i = box->findData(QString::fromLatin1(c.locale));
        ASSERT_GE(i, 0) << c.locale;
        EXPECT_EQ(box->itemText(i).toStdString(), std::string(c.shown)) << c.locale;
    }
    ZLanguage::LoadTranslators(QStringLiteral("en_US"), QStringLiteral("Translation:"));
}
