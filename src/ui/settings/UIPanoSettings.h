#pragma once
// "Panorama": the output size in pixels, the blending and the output picture format of a
// panorama. Opened on a ".pano" reference project it edits its own copy of that panorama
// and, when accepted with a change, writes the project back; opened without a path it
// edits the engine's default panorama preset in place. GUI thread only.

#include "kernel/document/PanoDatas.h"
#include "ui/kit/ZuiWidgetSettings.h"

#include <QtCore/QStringList>

class PanoDef;
class QSpinBox;

namespace Ui
{
class UIPanoSettings;
}

class UIPanoSettings : public ZuiWidgetSettings
{
    Q_OBJECT

public:
    explicit UIPanoSettings(const QString& panoPath, QWidget* parent = nullptr);
    ~UIPanoSettings() override;

    bool pageAccept() override;
    void pageRestore() override;

    // The page's own panorama; null without a project or when the project gave none.
    PanoDef* document() const { return doc; }
    // The output size in percent of the optimal width, in whole numbers (1921 of 4000
    // gives 48); the current value when the optimal width is not known.
    static float OutputPercent(int width, int optimalWidth, float current);
    // The errors shown so far (import and project writing).
    const QStringList& errors() const { return shownErrors; }

private Q_SLOTS:
    void on_spinBoxWidth_valueChanged(int width);
    void on_spinBoxHeight_valueChanged(int height);


private:
    void Import(const QString& path);
    // Says, at the field, which sizes it takes when a size typed into it was refused.
    void SayRange(QSpinBox* box, qint64 typed);
    void SetSizeLimits();
    void Fill(const PanoDatas& values);
    bool FormDiffers() const;
    void ShowErrors(const QStringList& errors);

    Ui::UIPanoSettings* ui;
    PanoDef* doc;
    PanoDatas* preset;
    float aspect;
    // Edited instead of the default preset when a project gave no panorama, so that the
    // page never writes into the defaults on behalf of a project.
    PanoDatas detached;
    QStringList shownErrors;
    // A typed size was refused since the last one taken: the next acceptance stops to show it.
    bool refusedSize = false;
    // The project file as read (or last written): what the page does not change is kept.
    QByteArray original;
};
