#pragma once
// The first page of the render dialog: the open project's encoding rules, the video whose
// sound goes into the MP4 file, the output file of the current reference panorama and the
// outputs. Edits the main window's project in place, only when accepted. Refuses, with a
// message, an empty output name and a render with no output at all. A camera without
// sound is marked so in the list, said under it when chosen, and asked about on Ok.

#include "ui/kit/ZuiWidgetSettings.h"

#include <QtCore/QList>

class VideoProject;
struct VideoRulesForm;

namespace Ui
{
class UIRenderSettings;
}

class UIRenderSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    // The project outlives the page.
    explicit UIRenderSettings(VideoProject* project, QWidget* parent = nullptr);
    ~UIRenderSettings() override;

    bool pageAccept() override;
    void pageRestore() override;

    // Whether a video has sound; the dialog asks it of every video when it opens (tests
    // stand in for it).
    static inline bool (*hasSound)(const QString& video) = nullptr;

private:
    VideoRulesForm Form() const;
    // Shows the refusal; the caller returns false.
    void Refuse(const QString& message);
    void showSoundNote();

    VideoProject* project;
    Ui::UIRenderSettings* ui;
    QList<bool> sound; // per video of the project

};
