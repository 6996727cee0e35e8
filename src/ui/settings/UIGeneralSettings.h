#pragma once
// The "General" settings page: temporary folders, language, processor threads, theme,
// system file dialogs and the GPU wish of the application's settings record. It edits
// the record in memory only; the application stores it at exit and applies it at the
// next start, which the page's footnote says.

#include "ui/kit/ZuiWidgetSettings.h"

class AppSettings;

namespace Ui
{
class UIGeneralSettings;
}

class UIGeneralSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    explicit UIGeneralSettings(QWidget* parent = nullptr);
    ~UIGeneralSettings() override;

    bool pageAccept() override;
    bool pageReject() override;
    void pageRestore() override;

    void setSettings(const AppSettings& settings);

private Q_SLOTS:
    void on_pushButtonGpuCheck_clicked();

private:
    Ui::UIGeneralSettings* ui;
};
