#pragma once
// Report on the graphics hardware: its properties and the features GPU processing would
// need but does not find, both texts of the application settings. This build has no GPU
// processing and no probe, so the texts stay empty unless something filled them.

#include <QtWidgets/QDialog>

namespace Ui
{
class UIGpuSettings;
}

class UIGpuSettings : public QDialog
{
    Q_OBJECT

public:
    explicit UIGpuSettings(QWidget* parent = nullptr);
    ~UIGpuSettings() override;

private:
    Ui::UIGpuSettings* ui;
};
