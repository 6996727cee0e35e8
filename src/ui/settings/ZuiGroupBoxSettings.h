#pragma once
// The standard groups of the general settings page: theme (with the choice of the
// system's file dialogs), language, temporary folders (with the free space of every
// drive) and processor threads. A group stores nothing itself: its host fills it and
// reads it back. GUI thread only.

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtWidgets/QGroupBox>

#include <cstdint>

namespace Ui
{
class ZuiGroupBoxSettingsThemes;
class ZuiGroupBoxSettingsLanguages;
class ZuiGroupBoxSettingsTempFolders;
class ZuiGroupBoxSettingsCpu;
}

class ZuiGroupBoxSettingsThemes : public QGroupBox
{
    Q_OBJECT

public:
    explicit ZuiGroupBoxSettingsThemes(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsThemes() override;

    // Both setters keep quiet: only a pick by the user reports uiThemeChanged.
    void setThemes(const QStringList& names);
    // Exact match, letter case included; none selected when there is no such name.
    void setCurrentTheme(const QString& name);
    QString currentTheme() const;
    void setUseSystemFileBrowser(bool use);
    bool useSystemFileBrowser() const;

Q_SIGNALS:
    void uiThemeChanged(const QString& name);

private Q_SLOTS:
    void on_comboBoxThemes_currentIndexChanged(int index);

private:
    Ui::ZuiGroupBoxSettingsThemes* ui;
};

class ZuiGroupBoxSettingsLanguages : public QGroupBox
{
    Q_OBJECT

public:
    explicit ZuiGroupBoxSettingsLanguages(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsLanguages() override;

    // One item per "<prefix><code>.qm" file of the folder, English always among them,
    // sorted by display name; each item's data is the locale name.
    void setTranslations(const QString& folder, const QString& prefix);
    // Exact match on the locale name; otherwise the selection stays.
    void setCurrentLanguage(const QString& localeName);
    // "en_US" when nothing is selected.
    QString currentLanguage() const;

private:
    void addLanguage(const QString& code);

    Ui::ZuiGroupBoxSettingsLanguages* ui;
};

class ZuiGroupBoxSettingsTempFolders : public QGroupBox
{
    Q_OBJECT

public:
    explicit ZuiGroupBoxSettingsTempFolders(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsTempFolders() override;

    void setFolders(const QStringList& folders);
    QStringList folders() const;

    struct DriveSpace
    {
        QString path;
        uint64_t freeBytes = 0;
        uint64_t totalBytes = 0;
    };
    // One line per drive with free bytes, "Space free NA" when there is none.
    static QString FreeSpaceText(const QList<DriveSpace>& drives);

private:
    Ui::ZuiGroupBoxSettingsTempFolders* ui;
};

class ZuiGroupBoxSettingsCpu : public QGroupBox
{
    Q_OBJECT

public:
    explicit ZuiGroupBoxSettingsCpu(QWidget* parent = nullptr);
    ~ZuiGroupBoxSettingsCpu() override;

    // Offers every product of up to `cores` cores and `threadsPerCore` threads but 1;
    // the constructor passes the machine's counts.
    void setProcessor(int cores, int threadsPerCore);
    // 1: mono core; 0: the largest count; otherwise that count when offered.
    void setThreadCount(int n);
    // At least 1; all hardware threads when no count is selected.
    int threadCount() const;

private Q_SLOTS:
    void on_radioButtonMultiCore_toggled(bool checked);

private:
    int cores = 1;
    int threadsPerCore = 1;
    Ui::ZuiGroupBoxSettingsCpu* ui;
};
