#pragma once
// One source video in the video scene: a small movable window titled with the file name
// that hosts a muted player of the video. The scene owns the item; the item owns the
// player through its proxy.

#include <QtWidgets/QGraphicsWidget>

class QGraphicsScene;
class ZuiWidgetVideoPlayer;

class GraphicsItemVideo : public QGraphicsWidget
{
public:
    GraphicsItemVideo(QGraphicsScene* scene, const QString& file);
    ~GraphicsItemVideo() override;

    ZuiWidgetVideoPlayer* player() const { return videoPlayer; }

private:
    ZuiWidgetVideoPlayer* videoPlayer;
};
