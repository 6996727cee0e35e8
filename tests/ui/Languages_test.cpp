// The languages of the program's own catalogues: offered on the general page, kept for
// the next start, and at that start loaded with the kit's and Qt's, so that the window
// is built in the chosen language. Installs translators for this whole program.
#include "DAzido/SaveFile.h"
#include "DAzido/ZLanguage.h"
#include "DAzido/ZSettingsManager.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/AppSettings.h"
#include "ui/settings/UIGeneralSettings.h"
#include "ui/settings/ZuiGroupBoxSettings.h"
#include "ui/shell/Application.h"
#include "ui/shell/MainWindow.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <memory>

namespace
{
const char* const KitLanguages[] = {"cs", "de", "en", "es", "fi", "fr", "it", "ja", "nb", "nl", "pl", "ru", "zh_CN", "zh_TW"};

QString Translated(const QString& catalogue, const char* context, const char* text)
{
    QTranslator t;
    if (!t.load(catalogue))
        return QStringLiteral("(no catalogue %1)").arg(catalogue);
    return t.translate(context, text);
}
}

// Every language of the kit has an application catalogue, German and French with the
// window's menus, buttons, questions and messages; the others fall back to English.
TEST(Languages, TheApplicationHasACatalogueForEachLanguageOfTheKit)
{
    ZuiKit::RegisterResources();
    for (const char* code : KitLanguages)
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/QuillisVideo_%1.qm").arg(QLatin1String(code)))) << code;
    struct Case
    {
        const char* context;
        const char* text;
        const char* german;
        const char* french;
    };
    const Case cases[] = {
        {"MainWindow", "&File", "&Datei", "&Fichier"},
        {"MainWindow", "Open project", "Projekt öffnen", "Ouvrir un projet"},
        {"MainWindow", "Synchronization", "Synchronisation", "Synchronisation"},
        {"MainWindow", "Render", "Rendern", "Rendu"},
        {"MainWindow", "The project has been modified. Save the changes?",
         "Das Projekt wurde geändert. Änderungen speichern?", "Le projet a été modifié. Enregistrer les modifications ?"},
        {"MainWindow", "Video files of the project cannot be found:", "Videodateien des Projekts wurden nicht gefunden:",
         "Des fichiers vidéo du projet sont introuvables :"},
        {"MainWindow", "There is no update for this product.", "Für dieses Produkt gibt es keine Aktualisierung.",
         "Il n'y a pas de mise à jour pour ce produit."},
        {"UISoundSync", "Video synchronization", "Videosynchronisation", "Synchronisation des vidéos"},
        {"UIGeneralSettings", "Dark theme", "Dunkles Design", "Thème sombre"},
        {"ZuiGroupBoxSettingsLanguages", "Language", "Sprache", "Langue"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Translated(QStringLiteral(":/Translation/QuillisVideo_de.qm"), c.context, c.text),
                  QString::fromUtf8(c.german));
        EXPECT_EQ(Translated(QStringLiteral(":/Translation/QuillisVideo_fr.qm"), c.context, c.text),
                  QString::fromUtf8(c.french));
    }
    // Qt's own catalogues are built in for the two as well.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/qt_de.qm")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/Translation/qt_fr.qm")));
}

// The general page offers the fourteen languages; the one chosen is what the next start
// finds a catalogue for (it was always English).
TEST(Languages, TheChosenLanguageIsOfferedKeptAndFoundAtTheNextStart)
{
    ZuiKit::Init(nullptr);
    Application::SetSearchPaths();
    ZSettingsManager store(QSettings::UserScope, QStringLiteral("Zelvan"), QStringLiteral("LanguagesTest"));
    store.settings().clear();
    AppSettings record;
    record.language = QStringLiteral("en_US");
    AppSettings::SetInstance(&record);
    {
        UIGeneralSettings page;
        auto* box = page.findChild<QComboBox*>(QStringLiteral("comboBoxLanguage"));
        ASSERT_NE(box, nullptr);
        QStringList offered;
        for (int i = 0; i < box->count(); ++i)
            offered << box->itemData(i).toString();
        QStringList expected;
        for (const char* code : KitLanguages)
            expected << QLocale(QString::fromLatin1(code)).name();
        offered.sort();
        expected.sort();
        EXPECT_EQ(offered, expected);
        EXPECT_NE(box->findText(QStringLiteral("Français")), -1);
        box->setCurrentIndex(box->findData(QStringLiteral("fr_FR")));
        EXPECT_TRUE(page.pageAccept());
    }
    record.Save(store);
    AppSettings next;
    AppSettings::SetInstance(&next);
    next.Load(store);
    EXPECT_EQ(next.language, QStringLiteral("fr_FR"));
    EXPECT_EQ(ZLanguage::FindLanguage(next.language, QStringLiteral("Translation:"), QStringLiteral("QuillisVideo")),
              QStringLiteral("fr_FR"));
    EXPECT_EQ(ZLanguage::FindLanguage(QStringLiteral("de_DE"), QStringLiteral("Translation:"), QStringLiteral("QuillisVideo")),
              QStringLiteral("de_DE"));
    // A language without a catalogue is still English.
    EXPECT_EQ(ZLanguage::FindLanguage(QStringLiteral("pt_BR"), QStringLiteral("Translation:"), QStringLiteral("QuillisVideo")),
              QStringLiteral("en_US"));
    AppSettings::SetInstance(nullptr);
    store.settings().clear();
}

// Start-up's translators for German: the window, the kit's dialogs and Qt's own buttons
// come up in German.
TEST(Languages, AtStartTheWindowTheKitAndQtSpeakTheChosenLanguage)
{
    ZuiKit::Init(nullptr);
    VideoModule::Init();
    VideoOutputRules rules;
    VideoOutputRules::SetGlobal(&rules);
    ApplicationStore()->settings().clear();
    ApplicationStore()->setValue(QStringLiteral("general/last_update_check"), QDateTime::currentDateTime());
    Application::SetSearchPaths();
    const QString language =
        ZLanguage::FindLanguage(QStringLiteral("de_DE"), QStringLiteral("Translation:"), QStringLiteral("QuillisVideo"));
    ASSERT_EQ(language, QStringLiteral("de_DE"));
    ZLanguage::LoadTranslators(language, QStringLiteral("Translation:"));
    const QStringList loaded = ZLanguage::LoadedBaseNames();
    for (const char* base : {"QuillisVideo", "ZUI"})
        EXPECT_TRUE(loaded.contains(QLatin1String(base))) << base << " not loaded";
    EXPECT_TRUE(loaded.contains(QStringLiteral("qt")) || loaded.contains(QStringLiteral("qtbase"))) << "Qt's not loaded";
    {
        MainWindow w;
        EXPECT_EQ(w.form().menuFile->title(), QStringLiteral("&Datei"));
        EXPECT_EQ(w.form().menuHelp->title(), QStringLiteral("&Hilfe"));
        EXPECT_EQ(w.form().actionOpenProject->text(), QStringLiteral("&Projekt öffnen"));
        EXPECT_EQ(w.form().pushButtonAdjustSync->text(), QStringLiteral("Synchronisation"));
        EXPECT_EQ(w.form().pushButtonProcessPanorama->text(), QStringLiteral("Rendern"));
        EXPECT_EQ(w.labelDropVideos.text(), QStringLiteral("Videos hierher ziehen"));
    }
    ZuiDialogSettings settings(nullptr, QString());
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Einstellungen"));
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    // The system's errors a write meets, which the C library would say in English.
    EXPECT_EQ(SaveFile::SystemErrorText(ENOSPC), QStringLiteral("Kein Platz mehr auf dem Datenträger"));
    // The engine's word about a picture detection left out, which the window shows.
    EXPECT_EQ(QCoreApplication::translate("FindPanorama",
                                          "No control point links %1 to the other pictures: it is left out of the render."),
              QStringLiteral("Kein Kontrollpunkt verbindet %1 mit den anderen Bildern: es wird beim Rendern weggelassen."));
    VideoOutputRules::SetGlobal(nullptr);
    ApplicationStore()->settings().clear();
}
