/*
 * Seeds two controls from the settings store and, on acceptance, hands their values to the global
 * image load settings, the default preset and the store. A target that is null is skipped without
 * holding up the others. The focal length is checked before the first write, so a refused one
 * changes nothing.
 */
#include "ui/settings/UICameraSettings.h"

#include "DAzido/ZSettingsManager.h"
#include "ZImage/ImageLoadSettings.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "ui_UICameraSettings.h"

#include <QtWidgets/QMessageBox>

namespace UICameraSettingsDetail
{
const QString focalKey = QStringLiteral("application/stitchAs/focal");
const QString lensKey = QStringLiteral("application/stitchAs/lens");
constexpr int fisheye = 1;
}

UICameraSettings::UICameraSettings(ZSettingsManager* store, QWidget* parent)
    : QDialog(parent), store(store), ui(new Ui::UICameraSettings)
{
    ui->setupUi(this);
    // Without a store the dialog opens on 15 mm and index 1, the same values given to the store as
    // fallbacks.
    ui->doubleSpinBoxFocal35mm->setValue(store ? store->readDouble(UICameraSettingsDetail::focalKey, 15.0) : 15.0);
    ui->comboBoxLensModel->setCurrentIndex(store ? store->readInt(UICameraSettingsDetail::lensKey, 1) : 1);
}

UICameraSettings::~UICameraSettings()
{
    delete ui;
}

void UICameraSettings::accept()
{
    const float focal = float(ui->doubleSpinBoxFocal35mm->value());
    // Tested after the narrowing to float and negated, so a value that rounds to zero and a NaN
    // are refused too.
    if (!(focal > 0.0f)) {
        // A zero focal length would give the pictures no field of view to place them by.
        QMessageBox::warning(this, windowTitle(), tr("The focal length must be greater than 0 mm."));
        // Leaving without QDialog::accept() keeps the dialog open for a correction.
        return;
    }
    // A lens index edited outside the program shows no item: take the default, fisheye.
    int lens = ui->comboBoxLensModel->currentIndex();
    if (lens != 0 && lens != 1)
        lens = UICameraSettingsDetail::fisheye;
    if (ImageLoadSettings* load = ImageLoadSettings::Global()) {
        load->forcedFocal = focal;
        load->forcedLens = lens;
    }
    if (PanoDatas* preset = EngineGlobals::DefaultPreset())
        preset->optimOptions.Reset(lens == UICameraSettingsDetail::fisheye ? 3 : 1);
    if (store) {
        store->setValue(UICameraSettingsDetail::focalKey, focal);
        store->setValue(UICameraSettingsDetail::lensKey, lens);
    }
    QDialog::accept();
}
