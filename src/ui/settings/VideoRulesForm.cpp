/*
 * Translates between a set of output rules and the controls that show them, using combo item
 * positions as the stored values. The preset box is the exception: two group items come first, so
 * a single preset sits two places further down.
 */
#include "ui/settings/VideoRulesForm.h"

#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>

namespace VideoRulesFormDetail
{
const QList<int> bestOfH264{0, 1, 2, 3};
const QList<int> bestOfBd{4, 5};
}

void VideoRulesForm::AddPresetNames() const
{
    if (const OutputPresetTable* table = VideoModule::PresetTable())
        for (const OutputPreset& p : *table)
            preset->addItem(p.name);
}

void VideoRulesForm::Show(const VideoOutputRules& rules) const
{
    // Preset 3 shows item 5, and Read turns item 5 back into preset 3. A negative preset clears
    // the box, which Read then stores as the bestOfH264 list.
    if (rules.presets.size() == 1)
        preset->setCurrentIndex(rules.presets.front() >= 0 ? rules.presets.front() + 2 : -1);
    else if (rules.presets.size() == 2)
        preset->setCurrentIndex(1);
    else
        preset->setCurrentIndex(0);
    standard->setCurrentIndex(rules.standard);
    framerate->setCurrentIndex(rules.framerate);
    aspectRatio->setCurrentIndex(rules.aspectRatio);
    frames->setChecked(rules.outputFrames);
    mp4->setChecked(rules.outputMp4);
}

void VideoRulesForm::Read(VideoOutputRules& rules) const
{
    const int i = preset->currentIndex();
    if (i == 1)
        rules.presets = VideoRulesFormDetail::bestOfBd;
    else if (i >= 2)
        rules.presets = {i - 2};
    else
        rules.presets = VideoRulesFormDetail::bestOfH264;
    // An index of -1 means the rule had no matching item, so it is left as it was.
    if (standard->currentIndex() >= 0)
        rules.standard = standard->currentIndex();
    if (framerate->currentIndex() >= 0)
        rules.framerate = framerate->currentIndex();
    if (aspectRatio->currentIndex() >= 0)
        rules.aspectRatio = aspectRatio->currentIndex();
    rules.outputFrames = frames->isChecked();
    rules.outputMp4 = mp4->isChecked();
}
