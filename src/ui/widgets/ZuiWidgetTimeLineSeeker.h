#pragma once
// The strip under the source videos: current time, play/pause of all videos together and
// the in and out points of the range to render, all in milliseconds of the common time
// line. It knows nothing of videos: the owner feeds it the length, the range and the
// running time, and connects its signals to the players.

#include <QtWidgets/QWidget>

namespace Ui
{
class ZuiWidgetTimeLineSeeker;
}

class ZuiWidgetTimeLineSeeker : public QWidget
{
    Q_OBJECT

public:
    explicit ZuiWidgetTimeLineSeeker(QWidget* parent = nullptr);
    ~ZuiWidgetTimeLineSeeker() override;

    int value() const;
    int totalTime() const;
    // Growing the length moves an out point that sat on the end along; callers follow with
    // setRangeTime for a shorter length.
    void setTotalTime(int ms);
    void getRangeTime(qint64& start, qint64& end) const;
    // Subtracted from every time given to setCurrentTime, from the next call on.
    void setSeekOffset(qint64 ms);

Q_SIGNALS:
    void play();
    void pause();
    void seek(int ms);
    void seek(qint64 ms);
    void setPlayable(bool playable);
    void lowerValueChanged(int lower);
    void upperValueChanged(int upper);
    void valueChanged(int value);

public Q_SLOTS:
    // Shows a running time without seeking anything or leaving the playing state, except
    // at the end of the time line, where playing ends as endPlayback says.
    void setCurrentTime(qint64 time);
    // The media ran out: playing stops with the position at the end of the time line.
    void endPlayback();
    void setRangeTime(qint64 start, qint64 end);

protected Q_SLOTS:
    void on_horizontalSlider_lowerValueChanged(int lower);
    void on_horizontalSlider_upperValueChanged(int upper);
    void on_horizontalSlider_valueChanged(int value);
    void on_toolButtonSetIn_clicked();
    void on_toolButtonSetOut_clicked();
    void on_toolButtonPlayPause_clicked();

private Q_SLOTS:
    void on_timeEdit_editingFinished();

private:
    void showRange();

    Ui::ZuiWidgetTimeLineSeeker* ui;
    bool playing = false;
    // Stopping at the end: times the media reports meanwhile are not shown.
    bool ending = false;
    qint64 seekOffset = 0;
};
