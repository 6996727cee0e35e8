#pragma once
// Choice of the user-interface language among the installed catalogues, one
// translator per module, and translated names of languages and countries.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Absolute paths of the matching files in every folder of a search-path prefix
// ("Translation:"), folders in search-path order.
QStringList ListSearchPathFiles(const QString& prefix, const QStringList& nameFilters, QDir::Filters filters,
                                QDir::SortFlags sort);

class ZLanguage
{
    Q_DECLARE_TR_FUNCTIONS(ZLanguage)

public:
    // The wanted locale's name (language and country) when a catalogue of `baseName` in
    // its language exists under the prefix, else "en_US".
    static QString FindLanguage(const QString& wanted, const QString& prefix, const QString& baseName);
    // Installs one translator per module base name for the language; a base name
    // already installed in this process is skipped.
    static void LoadTranslators(const QString& language, const QString& prefix);

    static QLocale LocaleFromName(const QString& code);
    // "language (country)".
    static QString DisplayName(const QLocale& locale);
    // Translated English name, or empty when the value has none.
    static QString LanguageName(QLocale::Language language);
    static QString CountryName(QLocale::Country country);

    // Base names whose translator is installed.
    static QStringList LoadedBaseNames();
};
