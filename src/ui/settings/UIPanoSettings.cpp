/*
 * Edits a panorama's size, blending and file format through one pointer, preset, aimed at the
 * imported project, the engine's default preset or the page's own detached record. Fill copies a
 * record into the controls, the two size slots keep width and height in proportion for a project,
 * and pageAccept copies the controls back into preset. With a changed project, acceptance goes on
 * to recompute the output percentage on a clone and write the project text to disk. The size
 * limits must be set before Fill, since a spin box clamps a value to its range.
 */
#include "ui/settings/UIPanoSettings.h"

#include "ZMath/CCamera.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/Cmd.h"
#include "kernel/project/PanoProjectWriter.h"
#include "DAzido/SaveFile.h"
#include "ui/settings/ZuiSpinBoxSize.h"
#include "ui_UIPanoSettings.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QMessageBox>

#include <algorithm>
#include <memory>
#include <vector>

namespace UIPanoSettingsDetail
{
constexpr int freeSizeMax = 4096;
constexpr int smallestSide = 240;

// Integer part after adding one half, in single precision.
int RoundHalfUp(float value)
{
    return int(value + 0.5f);
}
}

UIPanoSettings::UIPanoSettings(const QString& panoPath, QWidget* parent)
    : ZuiWidgetSettings(parent), ui(new Ui::UIPanoSettings), doc(nullptr), preset(nullptr), aspect(0.0f)
{
    ui->setupUi(this);
    ui->groupBoxFileFormat->SetDpiVisible(false);
    for (const char* format : {"hdr", "psd", "exr", "zro"})
        ui->groupBoxFileFormat->DisableFormat(QLatin1String(format));

    {
        // setupUi has already connected the size slots by name. Unblocked, a range change that
        // moves one box would make its slot rewrite the other before both limits stand.
        const QSignalBlocker bw(ui->spinBoxWidth), bh(ui->spinBoxHeight);
        if (!panoPath.isEmpty()) {
            Import(panoPath);
            if (doc) {
                preset = doc;
                SetSizeLimits();
                // While the page is open the render size stands in for the project's output size,
                // so Fill, FormDiffers and pageAccept can treat a project like a preset.
                // pageAccept moves it back to NCols and NRows.
                doc->render_width = doc->NCols;
                doc->render_height = doc->NRows;
            } else {
                // Nothing to edit: show the defaults on a record of the page's own.
                if (const PanoDatas* defaults = EngineGlobals::DefaultPreset())
                    detached = *defaults;
                preset = &detached;
            }
        } else {
            preset = EngineGlobals::DefaultPreset();
            if (!preset)
                preset = &detached;
        }
        if (!doc) {
            ui->spinBoxWidth->setRange(0, UIPanoSettingsDetail::freeSizeMax);
            ui->spinBoxHeight->setRange(0, UIPanoSettingsDetail::freeSizeMax);
        }
    }
    // Where 0 may be given it means no size asked: the panorama's own, at its percentage.
    for (ZuiSpinBoxSize* box : {ui->spinBoxWidth, ui->spinBoxHeight})
        if (box->minimum() == 0) {
            box->setSpecialValueText(tr("automatic"));
            box->setToolTip(tr("0 (automatic): the size the panorama gives at its percentage"));
        }
    Fill(*preset);
    for (ZuiSpinBoxSize* box : {ui->spinBoxWidth, ui->spinBoxHeight}) {
        // The other side follows a size once it is taken (Enter, or leaving the box), not
        // each digit on its way: "2500" must not pass through 250 with its height.
        box->setKeyboardTracking(false);
        connect(box, &ZuiSpinBoxSize::refused, this, [this, box](qint64 typed) { SayRange(box, typed); });
        // A size taken ends the note about the one refused before.
        connect(box, &QSpinBox::valueChanged, this, [this] {
            ui->labelSizeNote->hide();
            refusedSize = false;
        });
    }
}

// A value not above the maximum is taken to be below the minimum, so this is meant for refused
// values alone. For a width range of 240 to 4000, a typed 5000 is reported as too large, followed
// by both limits.
void UIPanoSettings::SayRange(QSpinBox* box, qint64 typed)
{
    const bool width = box == ui->spinBoxWidth;
    QString text;
    if (typed > box->maximum())
        text = (width ? tr("%1 is more than the largest width, %2 pixels.") : tr("%1 is more than the largest height, %2 pixels."))
                   .arg(typed)
                   .arg(box->maximum());
    else
        text = (width ? tr("%1 is less than the smallest width, %2 pixels.") : tr("%1 is less than the smallest height, %2 pixels."))
                   .arg(typed)
                   .arg(box->minimum());
    text += QLatin1Char(' ') + (width ? tr("The width can be %1 to %2 pixels.") : tr("The height can be %1 to %2 pixels."))
                                   .arg(box->minimum())
                                   .arg(box->maximum());
    if (doc && typed > box->maximum())
        text += QLatin1Char(' ') + tr("A reference panorama is rendered at most at its full size.");
    ui->labelSizeNote->setText(text);
    ui->labelSizeNote->show();
    // Kept as the field's tip too, for a second look.
    box->setToolTip(text);
    refusedSize = true;
}

UIPanoSettings::~UIPanoSettings()
{
    delete ui;
    // doc is owned here; preset is not deleted, because it points to doc, the engine's preset or
    // the detached member.
    delete doc;
}

// Takes in the project in two forms: the raw bytes, from which pageAccept later keeps parts, and
// the parsed panorama. If no panorama comes out, doc stays null, which makes the constructor fall
// back on the detached record.
void UIPanoSettings::Import(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        original = file.readAll();
    CmdDef description;
    description.AddPanoProject(path);
    Cmd import(&description);
    QStringList errors;
    connect(import.Connector(), &ZMessageConnector::errorMessage, this,
            [&errors](const QString& text) { errors.append(text); });
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    import.Execute(groups, panos);
    if (!panos.empty() && panos.front()) {
        // Copied, because the objects Execute handed out are deleted below; panoramas after the
        // first are dropped.
        doc = new PanoDef(0);
        *doc = *panos.front();
    }
    for (GroupDef* g : groups)
        delete g;
    for (PanoDef* p : panos)
        delete p;
    if (!doc && errors.isEmpty())
        errors.append(tr("The panorama project %1 could not be loaded.").arg(path));
    ShowErrors(errors);
}

// Derives the ranges from the project's output size and percentage. 2000 x 1000 at 50 percent
// gives an aspect of 2 and largest sizes of 4000 x 2000; the longer side may go down to 240 and
// the other in proportion, here to 120.
void UIPanoSettings::SetSizeLimits()
{
    using namespace UIPanoSettingsDetail;
    const int w = doc->NCols;
    const int h = doc->NRows;
    if (w <= 0 || h <= 0) {
        // A project without an output size gives nothing to keep in proportion.
        aspect = 0.0f;
        ui->spinBoxWidth->setRange(0, freeSizeMax);
        ui->spinBoxHeight->setRange(0, freeSizeMax);
        return;
    }
    aspect = float(w) / float(h);
    // The sizes at 100 percent; a stored percentage of 0 or less counts as 100.
    const float percent = doc->render_percent > 0.0f ? doc->render_percent : 100.0f;
    const int widthMax = RoundHalfUp(float(w) * 100.0f / percent);
    const int heightMax = RoundHalfUp(float(h) * 100.0f / percent);
    int widthMin, heightMin;
    if (h < w) {
        widthMin = smallestSide;
        heightMin = RoundHalfUp(float(smallestSide) / aspect);
    } else {
        heightMin = smallestSide;
        widthMin = RoundHalfUp(float(smallestSide) * aspect);
    }
    // A small project can have a full size below the minimum; the maximum is then raised to it, so
    // the range is not inverted. 100 x 50 at 100 percent allows 240 x 120 and nothing else.
    ui->spinBoxWidth->setRange(widthMin, std::max(widthMin, widthMax));
    ui->spinBoxHeight->setRange(heightMin, std::max(heightMin, heightMax));
}

void UIPanoSettings::Fill(const PanoDatas& values)
{
    // Blocked so that setting one side does not recompute the other: both numbers are shown as
    // stored, within their ranges.
    const QSignalBlocker bw(ui->spinBoxWidth), bh(ui->spinBoxHeight);
    ui->spinBoxWidth->setValue(values.render_width);
    ui->spinBoxHeight->setValue(values.render_height);
    ui->groupBoxBlendSetting->setValues(values);
    ZuiGroupBoxPictureFileFormat* format = ui->groupBoxFileFormat;
    format->SelectFormat(values.render_fileType);
    format->SetDepth(values.render_fileDepth);
    format->SetCompression(values.render_fileCompression);
    format->SetDpi(int(values.render_fileDPI));
    format->SetRemoveAlpha(values.render_removeAlpha);
}

// Compares the controls with preset, so it can tell a change only until pageAccept has copied the
// controls into preset.
bool UIPanoSettings::FormDiffers() const
{
    const ZuiGroupBoxPictureFileFormat* format = ui->groupBoxFileFormat;
    return ui->spinBoxWidth->value() != preset->render_width || ui->spinBoxHeight->value() != preset->render_height
           || ui->groupBoxBlendSetting->differsFrom(*preset) || format->GetExtension() != preset->render_fileType
           || format->GetDepth() != preset->render_fileDepth || float(format->GetDpi()) != preset->render_fileDPI
           || format->GetCompression() != preset->render_fileCompression
           || format->RemoveAlpha() != preset->render_removeAlpha;
}

void UIPanoSettings::ShowErrors(const QStringList& errors)
{
    if (errors.isEmpty())
        return;
    shownErrors += errors;
    QMessageBox::warning(this, tr("Error message"), errors.join(QLatin1Char('\n')));
}

bool UIPanoSettings::pageAccept()
{
    // A size just refused is not silently replaced by the one before: the user sees why first.
    if (refusedSize) {
        // Cleared here, so accepting a second time goes through with the size the box then holds.
        refusedSize = false;
        return false;
    }
    // Must come before the copying below, after which form and preset would agree.
    const bool changed = doc && FormDiffers();

    const ZuiGroupBoxPictureFileFormat* format = ui->groupBoxFileFormat;
    preset->render_width = ui->spinBoxWidth->value();
    preset->render_height = ui->spinBoxHeight->value();
    ui->groupBoxBlendSetting->getValues(*preset);
    preset->render_fileType = format->GetExtension();
    preset->render_fileDepth = format->GetDepth();
    preset->render_fileDPI = float(format->GetDpi());
    preset->render_fileCompression = format->GetCompression();
    preset->render_removeAlpha = format->RemoveAlpha();
    if (!doc)
        return true;

    doc->NCols = doc->render_width;
    doc->NRows = doc->render_height;
    doc->render_width = 0;
    doc->render_height = 0;
    if (!changed)
        return true;

    // The refreshed cameras, the percentage and the other values worked out for writing go into a
    // clone, leaving doc with what the page itself set.
    const std::unique_ptr<PanoDef> copy(doc->Clone());
    // The optimal size of the panorama as it stands now, measured on fresh cameras; the
    // percentage is kept as it was when nothing can be measured (no picture).
    for (CCamera& camera : copy->cameras)
        camera.Refresh();
    copy->ComputeOptimalSize(copy->MaxWidth, copy->MaxHeight);
    copy->render_percent = OutputPercent(copy->NCols, copy->MaxWidth, copy->render_percent);
    copy->ransacModel = 0;
    // Only what the page changed is rewritten: the reading of a project does not keep its
    // fit mode nor its thumbnail, which the file had.
    const QRegularExpression fitMode(QStringLiteral("<FitMode>\\s*(-?\\d+)\\s*</FitMode>"));
    if (const QRegularExpressionMatch m = fitMode.match(QString::fromLatin1(original)); m.hasMatch())
        copy->geo_fitMode = m.captured(1).toInt();
    QByteArray text = PanoProjectWriter::ProjectText(*copy, QFileInfo(copy->projectPath).absolutePath());
    const QByteArray open("<Thumbnail>"), close("</Thumbnail>");
    // The stretch from the last opening tag up to its closing tag is carried from the old text
    // into the new, whose own closing tag stays. If either text lacks the pair, the new text is
    // written as generated.
    const qsizetype keptAt = original.lastIndexOf(open), keptEnd = original.indexOf(close, keptAt);
    const qsizetype newAt = text.lastIndexOf(open), newEnd = text.indexOf(close, newAt);
    if (keptAt >= 0 && keptEnd > keptAt && newAt >= 0 && newEnd > newAt)
        text.replace(newAt, newEnd - newAt, original.mid(keptAt, keptEnd - keptAt));
    QString why;
    // The kept bytes change only after a successful write, so a later acceptance takes the fit
    // mode and thumbnail from the text last read or written.
    if (SaveFile::Write(copy->projectPath, text, &why))
        original = text;
    else
        ShowErrors({tr("The panorama project %1 could not be written.").arg(copy->projectPath) +
                    (why.isEmpty() ? QString() : QStringLiteral(": ") + why)});
    return true;
}

// Whole-number division cuts the fraction off: 3000 of 4096 gives 73. The product is taken in 64
// bits, since 100 times a width above 21474836 would overflow a 32-bit int.
float UIPanoSettings::OutputPercent(int width, int optimalWidth, float current)
{
    if (optimalWidth <= 0)
        return current;
    return float((qint64(width) * 100) / optimalWidth);
}

// With a project, the engine's preset supplies the defaults. Without one the page may be editing
// that very preset, so plain PanoDatas values are used. Just the controls change until acceptance.
void UIPanoSettings::pageRestore()
{
    const PanoDatas* defaults = doc ? EngineGlobals::DefaultPreset() : nullptr;
    Fill(defaults ? *defaults : PanoDatas());
}

void UIPanoSettings::on_spinBoxWidth_valueChanged(int width)
{
    if (!doc || aspect <= 0.0f)
        return;
    // Blocked, or the height's slot would compute the width back and shift it by rounding: at an
    // aspect of 1.5 a width of 1000 gives 667, which would return 1001.
    const QSignalBlocker block(ui->spinBoxHeight);
    ui->spinBoxHeight->setValue(UIPanoSettingsDetail::RoundHalfUp(float(width) / aspect));
}

void UIPanoSettings::on_spinBoxHeight_valueChanged(int height)
{
    if (!doc || aspect <= 0.0f)
        return;
    // The mirror case: at an aspect of 1.5 a height of 1000 sets the width to 1500, with the
    // width's slot held still.
    const QSignalBlocker block(ui->spinBoxWidth);
    ui->spinBoxWidth->setValue(UIPanoSettingsDetail::RoundHalfUp(float(height) * aspect));
}
