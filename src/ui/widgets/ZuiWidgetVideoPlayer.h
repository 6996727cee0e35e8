#pragma once
// One source video with its controls. Every position that enters or leaves the player
// through its slots and signals is time-line time: the seek offset (the media time of
// time-line time 0) is added when seeking the media and subtracted when reporting it. Only
// the two time labels show raw media time.

#include "ui/widgets/ZuiMediaObject.h"

#include <QtWidgets/QWidget>

class QAction;

namespace Ui
{
class ZuiWidgetVideoPlayer;
}

class ZuiWidgetVideoPlayer : public QWidget
{
    Q_OBJECT

public:
    explicit ZuiWidgetVideoPlayer(QWidget* parent = nullptr);
    ~ZuiWidgetVideoPlayer() override;

    void load(const QString& file, bool play);
    ZuiMediaObject* mediaObject() const;
    // The media's length minus the seek offset.
    qint64 totalTime() const;

Q_SIGNALS:
    void onPlay();
    void onPause();
    void onSeek(qint64 ms);

public Q_SLOTS:
    void play();
    void pause();
    void seek(qint64 ms);
    void seek(int ms);
    void setSeekOffset(qint64 ms);
    qint64 getSeekOffset();
    bool isPlaying();
    void setPlayable(bool playable);
    void setFullscreenEnabled(bool enabled);
    void setMuted(bool muted);
    void onManualSeek();

protected:
    void keyPressEvent(QKeyEvent* event) override;

protected Q_SLOTS:
    void stateChanged(ZuiMediaObject::State newState, ZuiMediaObject::State oldState);
    void totalTimeChanged(qint64 ms);
    void tick(qint64 ms);
    void finished();

private Q_SLOTS:
    void on_toolButtonPlayPause_clicked();
    void on_toolButtonFullscreen_clicked();

private:
    void connectMedia(bool on);
    qint64 reportedTime() const;

    Ui::ZuiWidgetVideoPlayer* ui;
    QAction* fullscreenAction;
    QAction* playPauseAction;
    bool playable = true;
    qint64 seekOffset = 0;
};
