/*
 * Edits a private copy of the output preset table through linked controls: choosing a preset loads
 * its standard, the standard refills the list of rates, and the rate and bitrate boxes write into
 * the current preset. These slots also run when the code itself changes a box, so the order of the
 * steps matters. pageAccept puts the copy into the shared table; pageReject and pageRestore
 * replace the copy and show it again.
 */
#include "ui/settings/UIPresetsSettings.h"

#include "ui_UIPresetsSettings.h"
#include "video/VideoModule.h"

#include <QtCore/QLocale>

namespace UIPresetsSettingsDetail
{
// In the user's language: "29,97" in German.
QString RateText(double rate)
{
    // Four significant digits, so 23.976 is shown as 23.98 in English. The text also serves to
    // find a rate in the box, so both sides of that search must be made by this function.
    return QLocale().toString(rate, 'g', 4);
}

OutputPresetTable Global()
{
    const OutputPresetTable* table = VideoModule::PresetTable();
    return table ? *table : OutputPresetTable();
}
}

UIPresetsSettings::UIPresetsSettings(QWidget* parent) : ZuiWidgetSettings(parent), ui(new Ui::UIPresetsSettings)
{
    ui->setupUi(this);
    working = UIPresetsSettingsDetail::Global();
    for (const OutputPreset& p : working)
        ui->comboBoxPreset->addItem(p.name);
    // Filling the box showed the first preset, which may have written into the copy.
    working = UIPresetsSettingsDetail::Global();
    // Called directly: the box's index has not changed, so it sends no signal for the fresh copy.
    on_comboBoxPreset_currentIndexChanged(ui->comboBoxPreset->currentIndex());
}

UIPresetsSettings::~UIPresetsSettings()
{
    delete ui;
}

OutputPreset* UIPresetsSettings::Current()
{
    const int i = ui->comboBoxPreset->currentIndex();
    // Points into the working copy, so the pointer must not be kept across a new assignment to
    // working.
    return i >= 0 && i < working.size() ? &working[i] : nullptr;
}

bool UIPresetsSettings::pageAccept()
{
    if (OutputPresetTable* table = VideoModule::PresetTable())
        *table = working;
    return true;
}

bool UIPresetsSettings::pageReject()
{
    working = UIPresetsSettingsDetail::Global();
    on_comboBoxPreset_currentIndexChanged(ui->comboBoxPreset->currentIndex());
    return true;
}

void UIPresetsSettings::pageRestore()
{
    working = OutputPresets::Build();
    on_comboBoxPreset_currentIndexChanged(ui->comboBoxPreset->currentIndex());
}

void UIPresetsSettings::on_comboBoxPreset_currentIndexChanged(int index)
{
    if (index < 0 || index >= working.size())
        return;
    ui->labelMaxSize->setText(tr("%1 x %2").arg(working[index].width).arg(working[index].height));
    const int standard = working[index].standard;
    // Held silent while the rate list is rebuilt: otherwise a rate left over from the preset shown
    // before, found again in the new list, would be written into this preset before its own rate
    // is looked up.
    ui->comboBoxFps->blockSignals(true);
    ui->comboBoxStandard->setCurrentIndex(standard);
    // Selecting an index that is already current sends no signal, so the slot is called here to
    // refill the rates in either case.
    on_comboBoxStandard_currentIndexChanged(standard);
    // Read after the standard's slot ran: it may have changed the preset's rate.
    const OutputPreset& p = working[index];
    int found = ui->comboBoxFps->findText(UIPresetsSettingsDetail::RateText(p.framerate), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0)
        found = ui->comboBoxFps->findText(
            UIPresetsSettingsDetail::RateText(p.standard != 0 ? p.palFramerate : p.ntscFramerate),
            Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->comboBoxFps->blockSignals(false);
    ui->comboBoxFps->setCurrentIndex(found);

    const OutputPreset& q = working[index];
    // Element 0 is the chosen rate and element 1 its limit, shown in thousands: a limit of
    // 25000000 gives 25000. A limit of 0 counts as none and opens the box to 40000.
    const int videoMax = q.videoBitrate[1] / 1000;
    ui->spinBoxVideoBitrate->setRange(0, videoMax != 0 ? videoMax : 40000);
    ui->spinBoxVideoBitrate->setValue(working[index].videoBitrate[0] / 1000);
    const int audioMax = working[index].audioBitrate[1] / 1000;
    ui->spinBoxAudioBitrate->setRange(0, audioMax != 0 ? audioMax : 10000);
    ui->spinBoxAudioBitrate->setValue(working[index].audioBitrate[0] / 1000);
}

void UIPresetsSettings::on_comboBoxStandard_currentIndexChanged(int index)
{
    OutputPreset* p = Current();
    if (!p)
        return;
    p->standard = index;
    // A rate found in the new list too survives a change of standard; otherwise the standard's own
    // rate is selected.
    const QString remembered = ui->comboBoxFps->currentText();
    ui->comboBoxFps->clear();
    // The slot of the rate box may run below and write into the preset: keep copies.
    const QList<double> rates = index != 0 ? p->palFramerates : p->ntscFramerates;
    const double fallback = index != 0 ? p->palFramerate : p->ntscFramerate;
    for (double rate : rates)
        ui->comboBoxFps->addItem(UIPresetsSettingsDetail::RateText(rate), rate);
    int found = ui->comboBoxFps->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (remembered.isEmpty() || found < 0)
        found = ui->comboBoxFps->findText(UIPresetsSettingsDetail::RateText(fallback),
                                          Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->comboBoxFps->setCurrentIndex(found);
}

void UIPresetsSettings::on_comboBoxFps_currentIndexChanged(int index)
{
    OutputPreset* p = Current();
    // Clearing the rate list can bring an index of -1, which must not replace the stored rate.
    if (!p || index < 0)
        return;
    // The item's data holds the full rate; its text may have lost digits.
    p->framerate = ui->comboBoxFps->itemData(index).toDouble();
}

void UIPresetsSettings::on_spinBoxVideoBitrate_valueChanged(int arg1)
{
    if (OutputPreset* p = Current())
        p->videoBitrate[0] = arg1 * 1000;
}

void UIPresetsSettings::on_spinBoxAudioBitrate_valueChanged(int arg1)
{
    if (OutputPreset* p = Current())
        p->audioBitrate[0] = arg1 * 1000;
}
