/*
 * Lets the user choose a picture format and its options, with one long-lived format object behind
 * each combo item. A choice, by hand or by extension, goes through UpdateFormatControls, which
 * reads the object's capability bits and rebuilds the depth, compression and alpha controls.
 * Signals of those controls are blocked meanwhile, so that filling them is not taken for an edit.
 * The combo holds plain pointers to the objects, while the map owns them. Compression and depth
 * are reset with each format, so a saved choice has to be applied after its format.
 */
#include "ui/settings/ZuiGroupBoxPictureFileFormat.h"

#include "ui/kit/ZuiWidgetToolHelp.h"
#include "ui/settings/FileFormat.h"
#include "ui_ZuiGroupBoxPictureFileFormat.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QIcon>

namespace ZuiGroupBoxPictureFileFormatDetail
{
// "jpeg" and "tiff" name the listed extensions.
QString CanonicalExtension(const QString& extension)
{
    const QString e = extension.toLower();
    if (e == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    if (e == QLatin1String("tiff"))
        return QStringLiteral("tif");
    return e;
}
}

ZuiGroupBoxPictureFileFormat::ZuiGroupBoxPictureFileFormat(QWidget* parent)
    : QGroupBox(parent), help(nullptr), ui(new Ui::ZuiGroupBoxPictureFileFormat)
{
    ui->setupUi(this);
    ui->comboBoxComp->setMaxVisibleItems(15);
    ui->toolButtonInfo->setIcon(QIcon(QStringLiteral("UI:help_16.png")));

    formats.insert(QStringLiteral("hdr"), new FileFormatHDR);
    formats.insert(QStringLiteral("jpg"), new FileFormatJPEG);
    formats.insert(QStringLiteral("png"), new FileFormatPNG);
    formats.insert(QStringLiteral("psd"), new FileFormatPSD);
    formats.insert(QStringLiteral("tif"), new FileFormatTIFF);
    formats.insert(QStringLiteral("exr"), new FileFormatEXR);
    formats.insert(QStringLiteral("zro"), new FileFormatZRO);
    // The map hands its values over in key order, so the list runs from exr to zro whatever the
    // order of the inserts above.
    SetFormats(formats.values());

    help = new ZuiWidgetToolHelp(this);
    const QString title = tr("File Format Limits");
    help->setWindowTitle(title);
    help->setTitle(title);
    QString table = QStringLiteral("<TABLE width='100%' cellpadding='1' border='1'>");
    const auto row = [&table](const char* name, const QString& limit) {
        table += QStringLiteral("<TR><TD width='64'><FONT size='+1' ><b>%1</b></FONT></TD><TD>")
                     .arg(QLatin1String(name))
                 + limit + QStringLiteral("</TD></TR>");
    };
    row("JPEG", tr("JPEG file format is limited to 64,000 pixels per dimension.<br/>However, many applications do "
                   "not support a JPEG image of more than 30,000 pixels per dimension:<br/>Adobe Photoshop is a "
                   "case in point."));
    row("PNG", tr("PNG format is limited to 64,000 pixels per dimension."));
    row("TIFF", tr("TIFF is limited by the disk storage available but should not, anyway, exceed 2 gigabytes."));
    table += QStringLiteral("</TABLE>");
    help->setHelp(table);

    // These connections come after the list is filled, so building the group reports no change.
    // The radio buttons use clicked, which setChecked does not emit, so SetDepth stays silent too.
    for (QRadioButton* b : {ui->radioButton8Bits, ui->radioButton16Bits, ui->radioButton32Bits})
        connect(b, &QRadioButton::clicked, this, &ZuiGroupBoxPictureFileFormat::Changed);
    connect(ui->doubleSpinBoxDPI, &QDoubleSpinBox::valueChanged, this, &ZuiGroupBoxPictureFileFormat::Changed);
    connect(ui->comboBoxFormat, &QComboBox::currentIndexChanged, this, &ZuiGroupBoxPictureFileFormat::Changed);
    connect(ui->toolButtonInfo, &QToolButton::clicked, help, &QWidget::show);

    // JPEG is the starting format. If it is not listed, the call returns before touching a
    // control.
    UpdateFormatControls(formats.value(QStringLiteral("jpg")));
}

ZuiGroupBoxPictureFileFormat::~ZuiGroupBoxPictureFileFormat()
{
    // The combo items and Formats() only lend these pointers, so nobody may keep one beyond the
    // group's life. The help window is a child object and is not deleted here.
    qDeleteAll(formats);
    delete ui;
}

FileFormat* ZuiGroupBoxPictureFileFormat::ItemFormat(const QVariant& data)
{
    // SetFormats stores the pointer as a FileFormat* cast to void*, so it must be cast back to
    // exactly that type. An item without data gives null.
    return static_cast<FileFormat*>(data.value<void*>());
}

FileFormat* ZuiGroupBoxPictureFileFormat::Chosen() const
{
    const int i = ui->comboBoxFormat->currentIndex();
    return i < 0 ? nullptr : ItemFormat(ui->comboBoxFormat->itemData(i));
}

int ZuiGroupBoxPictureFileFormat::FindItem(const FileFormat* format) const
{
    for (int i = 0; i < ui->comboBoxFormat->count(); ++i)
        if (ItemFormat(ui->comboBoxFormat->itemData(i)) == format)
            return i;
    return -1;
}

void ZuiGroupBoxPictureFileFormat::SetFormats(const QList<FileFormat*>& list)
{
    // A rebuild clears and refills the box, which would otherwise send Changed for index moves
    // that nobody made.
    const QSignalBlocker block(ui->comboBoxFormat);
    // Taken before clear(), which loses the current item. The pointer stays good because the
    // objects outlive the list.
    FileFormat* remembered = Chosen();
    ui->comboBoxFormat->clear();
    for (FileFormat* f : list) {
        // A format this build cannot write would fail at the end of a long render.
        if (f && f->enabled && f->Writable())
            ui->comboBoxFormat->addItem(f->filter, QVariant::fromValue(static_cast<void*>(f)));
    }
    if (!remembered)
        return;
    const int i = FindItem(remembered);
    if (i >= 0)
        ui->comboBoxFormat->setCurrentIndex(i);
}

void ZuiGroupBoxPictureFileFormat::UpdateFormatControls(FileFormat* format)
{
    if (!format)
        return;
    // Besides keeping Changed quiet, the block on the alpha box keeps its slot from running. That
    // slot edits the capability bits of the chosen format, which would happen here just because
    // the box was reset.
    const QSignalBlocker b1(ui->checkBoxRemoveAlphaChannel), b2(ui->comboBoxComp), b3(ui->comboBoxFormat),
        b4(ui->radioButton8Bits), b5(ui->radioButton16Bits), b6(ui->radioButton32Bits);
    const int item = FindItem(format);
    if (item < 0)
        return;
    // Has to come before the alpha step at the end, since CanRemoveAlpha judges by the format that
    // is current in the box.
    ui->comboBoxFormat->setCurrentIndex(item);

    const int caps = format->capabilities;
    ui->radioButton8Bits->setEnabled(caps & FileFormat::Depth8);
    ui->radioButton16Bits->setEnabled(caps & FileFormat::Depth16);
    ui->radioButton32Bits->setEnabled(caps & FileFormat::Depth32);
    SetDepth(format->depth);

    // The host's own embed and alpha controls follow these signals: the first argument is the
    // state to show, the second whether the format offers the option at all.
    Q_EMIT updateEmbed(format->embed, caps & FileFormat::Embed);
    Q_EMIT updateAlpha(format->alpha, caps & FileFormat::Alpha);

    const bool compression = caps & FileFormat::Compression;
    ui->labelComp->setEnabled(compression);
    ui->comboBoxComp->setEnabled(compression);
    ui->comboBoxComp->clear();
    ui->labelComp->setText(tr("Compression:"));
    if (qobject_cast<FileFormatJPEG*>(format)) {
        ui->comboBoxComp->addItems({tr("1) Low"), tr("2) Low"), tr("3) Low"), tr("4) Low"), tr("5) Medium"),
                                    tr("6) Medium"), tr("7) Medium"), tr("8) High"), tr("9) High"),
                                    tr("10) Maximum"), tr("11) Maximum"), tr("12) Maximum")});
        // The last item is the highest quality, so a newly chosen JPEG reports level 12 from
        // GetCompression. PNG below starts at 7 in the same way, and TIFF at 3, which is ZIP.
        ui->comboBoxComp->setCurrentIndex(ui->comboBoxComp->count() - 1);
        ui->labelComp->setText(tr("Quality:"));
    } else if (qobject_cast<FileFormatPNG*>(format)) {
        ui->comboBoxComp->addItems({tr("1) Low"), tr("2) Low"), tr("3) Medium"), tr("4) Medium"), tr("5) High"),
                                    tr("6) High"), tr("7) Maximum")});
        ui->comboBoxComp->setCurrentIndex(ui->comboBoxComp->count() - 1);
    } else if (qobject_cast<FileFormatTIFF*>(format)) {
        ui->comboBoxComp->addItems({tr("None"), tr("LZW"), tr("ZIP")});
        ui->comboBoxComp->setCurrentIndex(ui->comboBoxComp->count() - 1);
    } else if (qobject_cast<FileFormatPSD*>(format) || qobject_cast<FileFormatZRO*>(format)) {
        // One fixed item gives level 1. Formats that match no branch leave the box empty, and
        // GetCompression then returns 0.
        ui->comboBoxComp->addItem(tr("None"));
    }

    if (CanRemoveAlpha()) {
        ui->checkBoxRemoveAlphaChannel->setEnabled(true);
    } else {
        ui->checkBoxRemoveAlphaChannel->setChecked(false);
        ui->checkBoxRemoveAlphaChannel->setEnabled(false);
    }
}

void ZuiGroupBoxPictureFileFormat::SelectFormat(const QString& extension)
{
    const QString requested = ZuiGroupBoxPictureFileFormatDetail::CanonicalExtension(extension);
    // Choosing the current extension again must not go on, because UpdateFormatControls would put
    // depth and compression back to the format's starting values.
    if (FileFormat* chosen = Chosen(); chosen && chosen->extension == requested)
        return;
    // PSB has no object of its own: it borrows the PSD one and differs only in the extension
    // stored there. "PSB" becomes requested "psb" with key "psd", and GetExtension then answers
    // "psb" until "psd" is selected.
    const QString key = requested == QLatin1String("psb") ? QStringLiteral("psd") : requested;
    FileFormat* format = formats.value(key);
    if (!format)
        return;
    if (key == QLatin1String("psd"))
        format->extension = requested;
    UpdateFormatControls(format);
}

void ZuiGroupBoxPictureFileFormat::DisableFormat(const QString& extension)
{
    QString key = ZuiGroupBoxPictureFileFormatDetail::CanonicalExtension(extension);
    if (key == QLatin1String("psb"))
        key = QStringLiteral("psd");
    FileFormat* format = formats.value(key);
    if (!format || !format->enabled)
        return;
    // SetFormats skips formats with this flag off, so later rebuilds leave the format out as well.
    // The object stays in the map.
    format->enabled = false;
    SetFormats(formats.values());
}

QString ZuiGroupBoxPictureFileFormat::GetExtension() const
{
    const FileFormat* chosen = Chosen();
    return chosen ? chosen->extension : QString();
}

void ZuiGroupBoxPictureFileFormat::SetDepth(int bits)
{
    // A depth other than 8, 16 or 32 leaves the buttons as they are.
    if (bits == 8)
        ui->radioButton8Bits->setChecked(true);
    else if (bits == 16)
        ui->radioButton16Bits->setChecked(true);
    else if (bits == 32)
        ui->radioButton32Bits->setChecked(true);
}

int ZuiGroupBoxPictureFileFormat::GetDepth() const
{
    if (ui->radioButton8Bits->isChecked())
        return 8;
    if (ui->radioButton16Bits->isChecked())
        return 16;
    if (ui->radioButton32Bits->isChecked())
        return 32;
    // With no button checked the depth counts as 8 bits.
    return 8;
}

void ZuiGroupBoxPictureFileFormat::SetCompression(int level)
{
    // A level outside the current list is ignored: 12 saved for JPEG does nothing on PNG's seven
    // items, which stay at their present level. Level 1 is item 0.
    if (level >= 1 && level <= ui->comboBoxComp->count())
        ui->comboBoxComp->setCurrentIndex(level - 1);
}

int ZuiGroupBoxPictureFileFormat::GetCompression() const
{
    return ui->comboBoxComp->currentIndex() + 1;
}

void ZuiGroupBoxPictureFileFormat::SetDpi(int dpi)
{
    ui->doubleSpinBoxDPI->setValue(dpi);
}

int ZuiGroupBoxPictureFileFormat::GetDpi() const
{
    // The fraction is cut off, not rounded, so 72.9 in the box reads as 72.
    return int(ui->doubleSpinBoxDPI->value());
}

void ZuiGroupBoxPictureFileFormat::SetDpiVisible(bool visible)
{
    ui->labelDPI->setVisible(visible);
    ui->doubleSpinBoxDPI->setVisible(visible);
}

bool ZuiGroupBoxPictureFileFormat::CanRemoveAlpha() const
{
    // Goes by the extension, not by the Alpha capability bit, because that bit is itself cleared
    // while the alpha is being removed. No chosen format gives an empty extension and so false.
    const QString e = GetExtension();
    return e == QLatin1String("psb") || e == QLatin1String("psd") || e == QLatin1String("tif")
           || e == QLatin1String("png");
}

void ZuiGroupBoxPictureFileFormat::SetRemoveAlpha(bool remove)
{
    if (!CanRemoveAlpha())
        return;
    // With the signal blocked, only the box changes. The format's capability bits are edited
    // solely by the stateChanged slot.
    const QSignalBlocker block(ui->checkBoxRemoveAlphaChannel);
    ui->checkBoxRemoveAlphaChannel->setChecked(remove);
}

bool ZuiGroupBoxPictureFileFormat::RemoveAlpha() const
{
    return CanRemoveAlpha() && ui->checkBoxRemoveAlphaChannel->checkState() == Qt::Checked;
}

void ZuiGroupBoxPictureFileFormat::on_comboBoxFormat_activated(int index)
{
    // Qt sends activated for a user's choice, not for setCurrentIndex, so SelectFormat does not
    // come through here. The index change has already sent Changed by then, with the controls
    // still set for the previous format, so it is sent again once they fit the new one.
    UpdateFormatControls(ItemFormat(ui->comboBoxFormat->itemData(index)));
    Q_EMIT Changed();
}

void ZuiGroupBoxPictureFileFormat::on_checkBoxRemoveAlphaChannel_stateChanged(int state)
{
    if (!CanRemoveAlpha())
        return;
    if (FileFormat* chosen = Chosen()) {
        // The bit is kept in the format object, so the choice is remembered when another format is
        // shown. The next UpdateFormatControls for this format then passes false as the enable
        // argument of updateAlpha.
        if (state != 0)
            chosen->capabilities &= ~FileFormat::Alpha;
        else
            chosen->capabilities |= FileFormat::Alpha;
    }
}
