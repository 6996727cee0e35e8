#pragma once
// The "Render" page of the settings dialog: the application's default encoding rules
// and outputs, which every new video project copies. At least one output stays checked.

#include "ui/kit/ZuiWidgetSettings.h"

namespace Ui
{
class UIVideoSettings;
}
struct VideoRulesForm;

class UIVideoSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    explicit UIVideoSettings(QWidget* parent = nullptr);
    ~UIVideoSettings() override;

    bool pageAccept() override;
    bool pageReject() override;
    void pageRestore() override;

private Q_SLOTS:
    void on_checkBoxMp4_toggled(bool checked);
    void on_checkBoxFrames_toggled(bool checked);

private:
    VideoRulesForm Form() const;

    Ui::UIVideoSettings* ui;
};
