#pragma once
// The "Encoding rules" group shared by the encoding rules page and the render settings
// page: which combo item stands for which rules value, both ways.

class QCheckBox;
class QComboBox;
class VideoOutputRules;

struct VideoRulesForm
{
    QComboBox* preset;
    QComboBox* standard;
    QComboBox* framerate;
    QComboBox* aspectRatio;
    QCheckBox* mp4;
    QCheckBox* frames;

    // Appends the name of every preset of the output preset table after the two fixed items.
    void AddPresetNames() const;
    // One preset shows its own item, two the "Best of BD H.264" group, anything else
    // "Best of H.264"; a value without an item leaves its box without a current item.
    void Show(const VideoOutputRules& rules) const;
    // A box without a current item keeps the record's value; a preset list without an
    // item falls back to "Best of H.264", so only presets of the table are stored.
    void Read(VideoOutputRules& rules) const;
};
