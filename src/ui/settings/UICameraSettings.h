#pragma once
// "Lens properties": the focal length (35 mm equivalent) and lens type of the cameras for
// reference panoramas made with the operator's own lens. Accepting makes them the
// defaults of new pictures, resets the default preset's optimiser options for that lens
// and remembers both in the settings store. A focal length of 0 is refused.

#include <QtWidgets/QDialog>

class ZSettingsManager;

namespace Ui
{
class UICameraSettings;
}

class UICameraSettings : public QDialog
{
    Q_OBJECT

public:
    // The store seeds the two controls and takes them when accepted; not owned.
    explicit UICameraSettings(ZSettingsManager* store, QWidget* parent = nullptr);
    ~UICameraSettings() override;

public Q_SLOTS:
    void accept() override;

private:
    ZSettingsManager* store;
    Ui::UICameraSettings* ui;
};
