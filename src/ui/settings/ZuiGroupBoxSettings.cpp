/*
 * Implements four independent groups of the program's settings: theme, language, temporary folders
 * and processor threads. Each one only fills its controls and reports what they show, so loading
 * and storing the values is up to the caller. Lists have to be filled before a current value is
 * set, because setters look the value up among the items present. The getters for language and
 * thread count fall back to a usable value when nothing is selected.
 */
#include "ui/settings/ZuiGroupBoxSettings.h"

#include "DAzido/ZLanguage.h"
#include "DAzido/ZSystemInfo.h"
#include "ui_ZuiGroupBoxSettingsCpu.h"
#include "ui_ZuiGroupBoxSettingsLanguages.h"
#include "ui_ZuiGroupBoxSettingsTempFolders.h"
#include "ui_ZuiGroupBoxSettingsThemes.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtGui/QStandardItemModel>

#include <set>

// Theme

ZuiGroupBoxSettingsThemes::ZuiGroupBoxSettingsThemes(QWidget* parent)
    : QGroupBox(parent), ui(new Ui::ZuiGroupBoxSettingsThemes)
{
    ui->setupUi(this);
}

ZuiGroupBoxSettingsThemes::~ZuiGroupBoxSettingsThemes()
{
    delete ui;
}

void ZuiGroupBoxSettingsThemes::setThemes(const QStringList& names)
{
    QStringList sorted = names;
    sorted.sort();
    // Clearing and refilling moves the current index, which would announce a theme change for each
    // move. The earlier blocking state is put back, so a caller that had blocked the box itself
    // keeps it blocked.
    const bool wasBlocked = ui->comboBoxThemes->blockSignals(true);
    ui->comboBoxThemes->clear();
    ui->comboBoxThemes->addItems(sorted);
    ui->comboBoxThemes->blockSignals(wasBlocked);
}

void ZuiGroupBoxSettingsThemes::setCurrentTheme(const QString& name)
{
    const bool wasBlocked = ui->comboBoxThemes->blockSignals(true);
    // An unknown name gives index -1, which leaves the box without a current item, and
    // currentTheme() then returns an empty string.
    ui->comboBoxThemes->setCurrentIndex(ui->comboBoxThemes->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    ui->comboBoxThemes->blockSignals(wasBlocked);
}

QString ZuiGroupBoxSettingsThemes::currentTheme() const
{
    return ui->comboBoxThemes->currentIndex() < 0 ? QString() : ui->comboBoxThemes->currentText();
}

void ZuiGroupBoxSettingsThemes::setUseSystemFileBrowser(bool use)
{
    ui->m_OptimizedFileBrowserCheckbox->setChecked(use);
}

bool ZuiGroupBoxSettingsThemes::useSystemFileBrowser() const
{
    return ui->m_OptimizedFileBrowserCheckbox->isChecked();
}

void ZuiGroupBoxSettingsThemes::on_comboBoxThemes_currentIndexChanged(int index)
{
    // The two setters block the box, so this signal does not follow from them.
    Q_EMIT uiThemeChanged(ui->comboBoxThemes->itemText(index));
}

// Language

ZuiGroupBoxSettingsLanguages::ZuiGroupBoxSettingsLanguages(QWidget* parent)
    : QGroupBox(parent), ui(new Ui::ZuiGroupBoxSettingsLanguages)
{
    ui->setupUi(this);
    addLanguage(QStringLiteral("en"));
}

ZuiGroupBoxSettingsLanguages::~ZuiGroupBoxSettingsLanguages()
{
    delete ui;
}

void ZuiGroupBoxSettingsLanguages::addLanguage(const QString& code)
{
    const QLocale locale = ZLanguage::LocaleFromName(code);
    // Each language by its own name, which its speakers find whatever the language shown
    // (the names of the kit's languages tell its two Chinese apart).
    const QString language = locale.nativeLanguageName();
    // Some languages write their own name in lower case, so the first letter is raised by that
    // language's rules: "français" is listed as "Français". A locale without a native name uses
    // the kit's display name.
    const QString name =
        language.isEmpty() ? ZLanguage::DisplayName(locale) : locale.toUpper(language.left(1)) + language.mid(1);
    // The locale name travels as item data, and it is what setCurrentLanguage compares and
    // currentLanguage returns. The shown text serves only for reading and sorting.
    ui->comboBoxLanguage->addItem(name, locale.name());
}

void ZuiGroupBoxSettingsLanguages::setTranslations(const QString& folder, const QString& prefix)
{
    // This also drops the English entry added by the constructor, so English is added again below
    // when the folder has no catalogue for it.
    ui->comboBoxLanguage->clear();
    bool english = false;
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
    for (QString name : names) {
        if (!name.startsWith(prefix))
            continue;
        // What is left between prefix and suffix is the language code: with the prefix "app_",
        // "app_fr.qm" becomes "fr".
        name.remove(prefix);
        name.remove(QStringLiteral(".qm"));
        if (name == QLatin1String("en"))
            english = true;
        addLanguage(name);
    }
    if (!english)
        addLanguage(QStringLiteral("en"));
    // Sorting moves the items by their shown names, so the English entry can be looked up only
    // afterwards.
    ui->comboBoxLanguage->model()->sort(0);
    // Until a language is chosen English shows, the one start-up falls back to: not
    // whichever catalogue the folder listed first.
    ui->comboBoxLanguage->setCurrentIndex(ui->comboBoxLanguage->findData(QLocale(QStringLiteral("en")).name()));
}

void ZuiGroupBoxSettingsLanguages::setCurrentLanguage(const QString& localeName)
{
    // A locale name that is not listed leaves the present choice alone.
    for (int i = 0; i < ui->comboBoxLanguage->count(); ++i)
        if (ui->comboBoxLanguage->itemData(i).toString() == localeName) {
            ui->comboBoxLanguage->setCurrentIndex(i);
            return;
        }
}

QString ZuiGroupBoxSettingsLanguages::currentLanguage() const
{
    if (ui->comboBoxLanguage->currentIndex() < 0)
        return QLocale(QStringLiteral("en")).name();
    return ui->comboBoxLanguage->currentData().toString();
}

// Temporary folders

ZuiGroupBoxSettingsTempFolders::ZuiGroupBoxSettingsTempFolders(QWidget* parent)
    : QGroupBox(parent), ui(new Ui::ZuiGroupBoxSettingsTempFolders)
{
    ui->setupUi(this);
    QList<DriveSpace> drives;
    for (const QFileInfo& drive : QDir::drives()) {
        DriveSpace d;
        d.path = drive.absolutePath();
        ZSystemInfo::DiskInfo(d.path, d.freeBytes, d.totalBytes);
        drives.append(d);
    }
    ui->labelDiskFree->setText(FreeSpaceText(drives));
}

ZuiGroupBoxSettingsTempFolders::~ZuiGroupBoxSettingsTempFolders()
{
    delete ui;
}

QString ZuiGroupBoxSettingsTempFolders::FreeSpaceText(const QList<DriveSpace>& drives)
{
    QString text;
    for (const DriveSpace& d : drives) {
        // A drive reporting no free bytes gets no line. If that leaves no drive, the text says
        // that the free space is not available.
        if (d.freeBytes == 0)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        // The sizes with the user's decimal sign ("56,3 GB" in German).
        const auto size = [](uint64_t bytes) {
            return ZSystemInfo::FormatBytes(bytes).replace(QLatin1Char('.'), QLocale().decimalPoint());
        };
        // All three values go into one arg() call, so a percent sign in a path is not mistaken for
        // a placeholder.
        text += tr("%1 -> %2 space free of %3").arg(d.path, size(d.freeBytes), size(d.totalBytes));
    }
    return text.isEmpty() ? tr("Space free NA") : text;
}

void ZuiGroupBoxSettingsTempFolders::setFolders(const QStringList& folders)
{
    ui->tableWidgetTempFolders->setFolders(folders);
}

QStringList ZuiGroupBoxSettingsTempFolders::folders() const
{
    return ui->tableWidgetTempFolders->folders();
}

// Processor threads

ZuiGroupBoxSettingsCpu::ZuiGroupBoxSettingsCpu(QWidget* parent) : QGroupBox(parent), ui(new Ui::ZuiGroupBoxSettingsCpu)
{
    ui->setupUi(this);
    ui->labelCPUName->setText(ZSystemInfo::ProcessorName());
    setProcessor(ZSystemInfo::CoreCount(), ZSystemInfo::ThreadsPerCore());
}

ZuiGroupBoxSettingsCpu::~ZuiGroupBoxSettingsCpu()
{
    delete ui;
}

void ZuiGroupBoxSettingsCpu::setProcessor(int coreCount, int threadCount)
{
    // Counts below one are raised to one, which keeps the product in threadCount() at least 1.
    cores = qMax(1, coreCount);
    threadsPerCore = qMax(1, threadCount);
    // Gathers the products of cores and threads per core, without duplicates and in rising order.
    // Four cores with two threads give 2, 3, 4, 6 and 8; the single thread is left out because it
    // has its own radio button. The last item is therefore the full processor, which
    // setThreadCount(0) relies on.
    std::set<int> counts;
    for (int i = 1; i <= cores; ++i)
        for (int j = 1; j <= threadsPerCore; ++j)
            if (i * j != 1)
                counts.insert(i * j);
    ui->comboBoxMultiCore->clear();
    for (int n : counts)
        ui->comboBoxMultiCore->addItem(QString::number(n));
    // One core with one thread leaves the set empty, and the multi-core choice is then disabled.
    const bool any = !counts.empty();
    ui->comboBoxMultiCore->setEnabled(any && ui->radioButtonMultiCore->isChecked());
    ui->radioButtonMultiCore->setEnabled(any);
}

void ZuiGroupBoxSettingsCpu::setThreadCount(int n)
{
    if (n == 1) {
        ui->radioButtonMonoCore->setChecked(true);
        return;
    }
    ui->radioButtonMultiCore->setChecked(true);
    // Zero asks for the whole processor. A count without an item, such as 5 in the list above,
    // clears the selection, and threadCount() then answers with the full 8.
    if (n == 0)
        ui->comboBoxMultiCore->setCurrentIndex(ui->comboBoxMultiCore->count() - 1);
    else
        ui->comboBoxMultiCore->setCurrentIndex(
            ui->comboBoxMultiCore->findText(QString::number(n), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

int ZuiGroupBoxSettingsCpu::threadCount() const
{
    if (ui->radioButtonMonoCore->isChecked())
        return 1;
    int n = 0;
    if (ui->radioButtonMultiCore->isChecked() && ui->comboBoxMultiCore->currentIndex() >= 0)
        n = ui->comboBoxMultiCore->currentText().toInt();
    // Zero here means that no count could be read from the controls, so all threads of the
    // processor are used.
    return n != 0 ? n : cores * threadsPerCore;
}

void ZuiGroupBoxSettingsCpu::on_radioButtonMultiCore_toggled(bool checked)
{
    ui->comboBoxMultiCore->setEnabled(checked);
}
