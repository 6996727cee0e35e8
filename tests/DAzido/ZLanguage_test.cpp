/*
 * Checks which translation catalogues are compiled in, how one is chosen and installed for a
 * locale, and how languages and countries are named. The lookups work on scratch folders reached
 * through Qt search path prefixes, one prefix per test because Qt keeps them process-wide. Name
 * lookups go through the installed translators, so the loading test removes these again before the
 * tests that expect English names.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QTranslator>

#include "TestSupport.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZLanguage.h"

namespace
{
// Creates an empty file, which is enough where only the file name matters. A failing ASSERT leaves
// just this helper, not the calling test.
void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Copies a real compiled catalogue, because QTranslator refuses to load an empty file. The
// resources have to be registered first or the ":/" path does not exist, and QFile::copy fails if
// the target is already there.
void CopyCatalogue(const QString& code, const QString& to)
{
    RegisterToolkitResources();
    ASSERT_TRUE(QFile::copy(":/Translation/DAzido_" + code + ".qm", to)) << to.toStdString();
}
}

TEST(ZLanguage, ToolkitCataloguesAreCompiledIn)
{
    RegisterToolkitResources();
    RegisterToolkitResources(); // again: no effect
    for (const char* code : {"cs", "de", "en", "es", "fi", "fr", "it", "nb", "nl", "pl", "ru", "zh_CN", "zh_TW"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/DAzido_%1.qm").arg(QLatin1String(code)))) << code;
    // Qt's own catalogues come with the toolkit, and the base catalogue each one loads.
    for (const char* code : {"ar", "cs", "de", "es", "fr", "it", "ja", "pl", "ru", "zh_CN", "zh_TW"}) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/qt_%1.qm").arg(QLatin1String(code)))) << code;
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/qtbase_%1.qm").arg(QLatin1String(code)))) << code;
    }
}

TEST(ZLanguage, FindLanguageByLanguageOnly)
{
    ScratchDir a, b;
    Touch(a.File("QuillisVideo_de.qm"));
    Touch(b.File("QuillisVideo_zh_CN.qm"));
    // No language goes by "xx", so this file has no language name. Cherokee has none in the
    // toolkit either, which is why "chr" finds a match below.
    Touch(b.File("QuillisVideo_xx.qm"));
    Touch(b.File("Other_fr.qm"));
    QDir::setSearchPaths("FindTr", {a.Path(), b.Path()});

    // A match returns the wanted locale with its country, filled in by default if absent: "de"
    // becomes "de_DE". Without a match the answer is "en_US", whatever was asked for.
    const struct
    {
        const char* wanted;
        const char* result;
    } cases[] = {
        {"de", "de_DE"},
        {"de_AT", "de_AT"},
        {"zh_TW", "zh_TW"}, // the language decides, the country is kept
        {"fr", "en_US"},    // only another module has French
        {"it", "en_US"},
        {"chr", "chr_US"},  // no name on either side: both empty, accepted
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZLanguage::FindLanguage(c.wanted, "FindTr:", "QuillisVideo").toStdString(), c.result) << c.wanted;

    // An unregistered prefix leads to no files, so even German, found above, falls back to
    // English.
    EXPECT_EQ(ZLanguage::FindLanguage("de", "NoSuchPrefix:", "QuillisVideo"), "en_US");
}

TEST(ZLanguage, ListsFoldersInSearchPathOrder)
{
    ScratchDir a, b;
    Touch(a.File("A_de.qm"));
    Touch(b.File("B_de.qm"));
    Touch(b.File("readme.txt"));
    QDir::setSearchPaths("ListTr", {a.Path(), b.Path()});
    // With NoSort, the order checked across the two folders is that of the search path; the name
    // filter drops readme.txt.
    const QStringList files = ListSearchPathFiles("ListTr:", {"*.qm"}, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::NoSort);
    EXPECT_EQ(files, (QStringList{a.File("A_de.qm"), b.File("B_de.qm")}));
}

// Translators stay installed for the whole process, so this test uses base names of its own.
TEST(ZLanguage, LoadTranslatorsInstallsEachModuleOnce)
{
    ScratchDir first, second;
    CopyCatalogue("de", first.File("Alpha_de.qm"));
    CopyCatalogue("fr", second.File("Alpha_de.qm")); // same name, other content: must be skipped
    CopyCatalogue("fr", second.File("Beta_fr.qm"));  // fallback from Beta_fr_FR.qm to Beta_fr.qm
    // Has neither a language suffix nor any content, so it must not show up among the loaded
    // bases.
    Touch(second.File("notes.qm"));
    QDir::setSearchPaths("LoadTr", {first.Path(), second.Path()});

    // Alpha_de.qm is taken for "de_DE" by the shorter name, without the country. The first folder
    // wins, so the French content under the same name in the second folder is passed over.
    ZLanguage::LoadTranslators("de_DE", "LoadTr:");
    EXPECT_TRUE(ZLanguage::LoadedBaseNames().contains("Alpha"));
    EXPECT_FALSE(ZLanguage::LoadedBaseNames().contains("Beta")); // no German catalogue of Beta
    EXPECT_FALSE(ZLanguage::LoadedBaseNames().contains("notes"));
    EXPECT_EQ(QCoreApplication::translate("ZLanguage", "German"), "Deutsch");
    // The language name is itself translated, so it changes as soon as the catalogue is installed.
    EXPECT_EQ(ZLanguage::LanguageName(QLocale::French), "Französisch");

    // Another language later installs nothing for bases already loaded.
    ZLanguage::LoadTranslators("fr_FR", "LoadTr:");
    EXPECT_TRUE(ZLanguage::LoadedBaseNames().contains("Beta"));
    // Alpha stays German from the first call. Qt asks the most recently installed translator
    // first, so the French text from Beta hides it.
    EXPECT_EQ(QCoreApplication::translate("ZLanguage", "German"), "Allemand"); // Beta (French) installed last wins
    EXPECT_EQ(ZLanguage::LoadedBaseNames().count("Alpha"), 1);

    // Leave the other tests in English.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);
}

TEST(ZLanguage, NamesKeyedByQt6Enumerators)
{
    const struct
    {
        QLocale::Language language;
        const char* name;
    } languages[] = {
        {QLocale::Abkhazian, "Abkhazian"},
        {QLocale::Oromo, "Afan"},
        {QLocale::NorwegianBokmal, "Norwegian"},
        {QLocale::NorwegianNynorsk, "Nynorsk"},
        {QLocale::Akan, "Akan"},
        {QLocale::Romansh, "Rhaeto Romance"},
        {QLocale::Nyanja, "Chewa"},
        {QLocale::Tongan, "Tonga"},
        {QLocale::AnyLanguage, ""},
        {QLocale::C, ""},
        {QLocale::Cherokee, ""},
    };
    for (const auto& l : languages)
        EXPECT_EQ(ZLanguage::LanguageName(l.language).toStdString(), l.name) << int(l.language);

    const struct
    {
        QLocale::Country country;
        const char* name;
    } countries[] = {
        {QLocale::Afghanistan, "Afghanistan"},
        {QLocale::Brunei, "Brunei Darussalam"},
        {QLocale::Russia, "Russian Federation"},
        {QLocale::SaintKittsAndNevis, "St. Kitts And Nevis"},
        {QLocale::UnitedStatesVirginIslands, "US Virgin Islands"},
        {QLocale::SaintMartin, "Saint Martin"},
        {QLocale::AnyTerritory, ""},
        {QLocale::World, ""},
    };
    for (const auto& c : countries)
        EXPECT_EQ(ZLanguage::CountryName(c.country).toStdString(), c.name) << int(c.country);

    // Every table entry that still exists in Qt names one value; retired ones are gone.
    int languageNames = 0, countryNames = 0;
    const QMetaEnum le = QMetaEnum::fromType<QLocale::Language>();
    // Several enumerators can share one value. valueToKey returns a single key for a value, so
    // comparing it with the current key counts such a value once instead of once per alias.
    for (int i = 0; i < le.keyCount(); ++i)
        languageNames += !ZLanguage::LanguageName(QLocale::Language(le.value(i))).isEmpty() && le.valueToKey(le.value(i)) == QByteArray(le.key(i));
    const QMetaEnum ce = QMetaEnum::fromType<QLocale::Country>();
    for (int i = 0; i < ce.keyCount(); ++i)
        countryNames += !ZLanguage::CountryName(QLocale::Country(ce.value(i))).isEmpty() && ce.valueToKey(ce.value(i)) == QByteArray(ce.key(i));
    // That is 159 languages and 241 countries. A lost name, or a name given to a further
    // enumerator value, shifts the sum and fails here.
    EXPECT_EQ(languageNames, 164 - 5);
    EXPECT_EQ(countryNames, 244 - 3);
}

TEST(ZLanguage, DisplayName)
{
    EXPECT_EQ(ZLanguage::DisplayName(QLocale("fr_CA")).toStdString(), "French (Canada)");
    // A country without a name leaves empty parentheses.
    EXPECT_EQ(ZLanguage::DisplayName(QLocale("en_001")).toStdString(), "English ()");
    // A bare language code gets Qt's default country for it, as in the FindLanguage table.
    EXPECT_EQ(ZLanguage::LocaleFromName("de").name(), "de_DE");
}
