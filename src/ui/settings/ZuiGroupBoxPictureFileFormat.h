#pragma once
// How a rendered picture is written: format, bit depth, compression or quality, print
// resolution and alpha removal. The group owns one object per format and enables its
// controls after the chosen format's capability bits; formats the picture-file layer of
// this build cannot write are never listed. A host may take formats and the resolution
// controls away, pushes a saved choice in (format first) and reads it back. GUI thread only.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtWidgets/QGroupBox>

class FileFormat;
class ZuiWidgetToolHelp;

namespace Ui
{
class ZuiGroupBoxPictureFileFormat;
}

class ZuiGroupBoxPictureFileFormat : public QGroupBox
{
    Q_OBJECT

public:
    explicit ZuiGroupBoxPictureFileFormat(QWidget* parent = nullptr);
    ~ZuiGroupBoxPictureFileFormat() override;

    // Rebuilds the list from the enabled, writable formats, in list order.
    void SetFormats(const QList<FileFormat*>& list);
    // Makes the format current and sets every control from it; nothing for an unlisted one.
    void UpdateFormatControls(FileFormat* format);
    // By extension, case-insensitive; "jpeg", "tiff" and "psb" are understood.
    void SelectFormat(const QString& extension);
    // Takes the format out of the list for the group's lifetime.
    void DisableFormat(const QString& extension);
    // Empty when no format is listed.
    QString GetExtension() const;

    void SetDepth(int bits);
    int GetDepth() const;
    // Levels are 1-based item positions; 0 when the format has no choice.
    void SetCompression(int level);
    int GetCompression() const;
    void SetDpi(int dpi);
    int GetDpi() const;
    void SetDpiVisible(bool visible);
    bool CanRemoveAlpha() const;
    void SetRemoveAlpha(bool remove);
    bool RemoveAlpha() const;

    // The format objects by key ("exr", "hdr", "jpg", "png", "psd", "tif", "zro").
    const QMap<QString, FileFormat*>& Formats() const { return formats; }
    ZuiWidgetToolHelp* Help() const { return help; }

Q_SIGNALS:
    void Changed();
    void updateEmbed(bool state, bool enable);
    void updateAlpha(bool state, bool enable);

private Q_SLOTS:
    void on_comboBoxFormat_activated(int index);
    void on_checkBoxRemoveAlphaChannel_stateChanged(int state);

private:
    FileFormat* Chosen() const;
    int FindItem(const FileFormat* format) const;
    static FileFormat* ItemFormat(const QVariant& data);

    QMap<QString, FileFormat*> formats;
    ZuiWidgetToolHelp* help;
    Ui::ZuiGroupBoxPictureFileFormat* ui;
};
