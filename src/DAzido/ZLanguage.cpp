/*
 * Names languages and countries for display, and finds and installs translation catalogues from
 * folders on Qt's search paths. The names come from tables keyed by QLocale values, built on first
 * use; FindLanguage compares through them to settle on a locale name. LoadTranslators needs the
 * application object to exist and records each module it has served, a record that lasts for the
 * life of the process.
 */
#include "DAzido/ZLanguage.h"

#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>
#include <QtCore/QTranslator>

namespace
{
struct ZLanguageName
{
    const char* key;  // QLocale enumerator
    const char* name; // English, translated under "ZLanguage"
};

#include "DAzido/ZLanguageNames.inc"

template <typename Enum, size_t N>
QHash<int, const char*> BuildTable(const ZLanguageName (&names)[N])
{
    // Keys are looked up by name at run time, so one that this Qt does not know is left out. Where
    // two keys share a value, the first entry wins.
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    QHash<int, const char*> table;
    for (const ZLanguageName& n : names) {
        bool ok = false;
        const int value = meta.keyToValue(n.key, &ok);
        if (ok && !table.contains(value))
            table.insert(value, n.name);
    }
    return table;
}

const QHash<int, const char*>& LanguageTable()
{
    static const QHash<int, const char*> table = BuildTable<QLocale::Language>(kLanguageNames);
    return table;
}

const QHash<int, const char*>& CountryTable()
{
    static const QHash<int, const char*> table = BuildTable<QLocale::Country>(kCountryNames);
    return table;
}

// Module base names whose translator is installed; never shrinks.
QHash<QString, bool>& LoadedBases()
{
    static QHash<QString, bool> loaded;
    return loaded;
}

const QDir::Filters kCatalogueFilters = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
}

QStringList ListSearchPathFiles(const QString& prefix, const QStringList& nameFilters, QDir::Filters filters,
                                QDir::SortFlags sort)
{
    // A prefix is passed with its colon, which searchPaths does not take: "i18n:" is looked up as
    // "i18n". If nothing is registered under it, the prefix itself serves as the folder.
    QStringList folders = QDir::searchPaths(prefix.chopped(prefix.isEmpty() ? 0 : 1));
    if (folders.isEmpty())
        folders << prefix;
    QStringList out;
    for (const QString& folder : folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList(nameFilters, filters, sort);
        for (const QFileInfo& e : entries)
            out << e.absoluteFilePath();
    }
    return out;
}

QLocale ZLanguage::LocaleFromName(const QString& code)
{
    return QLocale(code);
}

QString ZLanguage::LanguageName(QLocale::Language language)
{
    // A value missing from the table gives an empty string.
    const char* name = LanguageTable().value(int(language), nullptr);
    return name ? tr(name) : QString();
}

QString ZLanguage::CountryName(QLocale::Country country)
{
    const char* name = CountryTable().value(int(country), nullptr);
    return name ? tr(name) : QString();
}

QString ZLanguage::DisplayName(const QLocale& locale)
{
    return QStringLiteral("%1 (%2)").arg(LanguageName(locale.language())).arg(CountryName(locale.territory()));
}

QString ZLanguage::FindLanguage(const QString& wanted, const QString& prefix, const QString& baseName)
{
    const QLocale wantedLocale = LocaleFromName(wanted);
    const QString wantedName = LanguageName(wantedLocale.language());
    // The first alternative fills group 1, the second groups 2 and 3. Groups that took no part are
    // empty, so joining all three gives "de" or "de_AT".
    const QRegularExpression pattern(baseName + QStringLiteral("_([\\w]{2})\\.qm$|") + baseName
                                     + QStringLiteral("_([\\w]{2})(_[\\w]{2})\\.qm$"));
    bool found = false;
    const QStringList files = ListSearchPathFiles(prefix, QStringList{QStringLiteral("*.qm")}, kCatalogueFilters, QDir::NoSort);
    for (const QString& path : files) {
        const QRegularExpressionMatch m = pattern.match(path);
        if (!m.hasMatch())
            continue;
        const QString candidate = m.captured(1) + m.captured(2) + m.captured(3);
        // Compared by language name, so the country does not matter: a catalogue for "de"
        // satisfies a wish for "de_AT".
        if (!candidate.isEmpty() && LanguageName(LocaleFromName(candidate).language()) == wantedName)
            found = true;
    }
    // The result is the wanted locale, not the catalogue's: "de_AT" stays "de_AT" even if only a
    // "de" file was found.
    return found ? wantedLocale.name() : QLocale(QStringLiteral("en_US")).name();
}

void ZLanguage::LoadTranslators(const QString& language, const QString& prefix)
{
    static const QRegularExpression pattern(QStringLiteral("([0-9a-zA-Z]*)_([a-z]{2}|[a-z]{2}_[A-Z]{2}).qm$"));
    QCoreApplication* app = QCoreApplication::instance();
    const QStringList files = ListSearchPathFiles(prefix, QStringList{QStringLiteral("*.qm")}, kCatalogueFilters, QDir::NoSort);
    // A catalogue in any language announces its module: "app_de.qm" yields the base "app", and the
    // file then loaded is the one for the requested language in the same folder.
    for (const QString& path : files) {
        const QFileInfo info(path);
        const QRegularExpressionMatch m = pattern.match(info.fileName());
        if (!m.hasMatch())
            continue;
        const QString base = m.captured(1);
        // One translator per base, whatever its language. A later call with another language adds
        // only bases not loaded yet and replaces none.
        if (LoadedBases().contains(base))
            continue;
        auto* translator = new QTranslator(app);
        // QTranslator::load also tries shortened names, so a request for "fr_CA" can be met by
        // "app_fr.qm".
        if (translator->load(base + QLatin1Char('_') + language + QStringLiteral(".qm"), info.absolutePath())) {
            LoadedBases().insert(base, true);
            QCoreApplication::installTranslator(translator);
        }
        // A failed load stays uninstalled; a later folder may hold the catalogue.
    }
}

QStringList ZLanguage::LoadedBaseNames()
{
    // The keys of a QHash come in no particular order.
    return LoadedBases().keys();
}
