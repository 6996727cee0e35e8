#pragma once
// "Video synchronization": each video's offset shown as a start time in
// milliseconds and as the nearest frame, kept in step while either is edited; the
// search range of the sound synchronisation; the buttons that start it and ask for
// preview frames. The owner reads the edited offsets back with getOffsets.

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <vector>

class QAbstractButton;
class QSpinBox;
class ZVideoAudioSyncDatas;

namespace Ui
{
class UISoundSync;
}

class UISoundSync : public QDialog
{
    Q_OBJECT

public:
    explicit UISoundSync(QWidget* parent = nullptr);
    ~UISoundSync() override;

    // Fills the table: one row per video, in path order.
    void setVideos(const QMap<QString, int>& offsets);
    // Offsets as the rows' start times now show them.
    QMap<QString, int> getOffsets();
    // An empty text hides the message.
    void setMessage(const QString& text);
    void setFramerate(double fps);
    void setPreviewEnabled(bool enabled);

Q_SIGNALS:
    void needAudioSync();
    void needVisualSync();
    void needPreview(bool loop);

public Q_SLOTS:
    // The audio button and OK.
    void setEnabled(bool state);
    void on_buttonBox_clicked(QAbstractButton* button);
    void updateUI(ZVideoAudioSyncDatas* datas);
    void updateDatas(ZVideoAudioSyncDatas* datas);
    void on_pushButtonAudioSync_clicked();
    void on_pushButtonPlay_clicked();
    void on_pushButtonUpdate_clicked();
    void onTimeValueChanged(int value);
    void onFrameValueChanged(int value);
    void on_pushButtonVisualSync_clicked();
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Moves every offset by one common number of milliseconds that brings them
    // nearest to whole frame times.
    void alignOffsetsToFrames();
    // The frame of the video shown at ms, and the first millisecond that shows a frame.
    // A video whose frames are not evenly timed (a phone that dropped frames) counts by
    // its frames' own times, the others by the frame rate.
    int frameOf(const QString& video, int ms) const;
    int timeOf(const QString& video, int frame) const;
    // Times of the frames in ms from the first, for unevenly timed videos; empty for others.
    const std::vector<double>& frameTimes(const QString& video) const;

    Ui::UISoundSync* ui;
    QMap<QString, int> offsets;
    QMap<QSpinBox*, QSpinBox*> timeToFrame;
    QMap<QSpinBox*, QSpinBox*> frameToTime;
    double framerate = 0.0;
    // The video of each row's two boxes.
    QMap<QSpinBox*, QString> videoOf;
    // Frame times read once per file as it is on disk.
    struct FrameTimes
    {
        QDateTime modified;
        qint64 size = -1;
        std::vector<double> ms;
    };
    mutable QMap<QString, FrameTimes> timesRead;
};
