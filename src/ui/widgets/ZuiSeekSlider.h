#pragma once
// A seek slider bound to a media object: it follows the running position, and moving it
// seeks the media (while dragged at most every few frames, with the newest position, so the
// picture follows the pointer without piling up seeks). It is usable only while the media is
// seekable and loaded.

#include "ui/widgets/ZuiMediaObject.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QSlider;
class QTimer;

class ZuiSeekSlider : public QWidget
{
    Q_OBJECT

public:
    explicit ZuiSeekSlider(QWidget* parent = nullptr);

    void setMediaObject(ZuiMediaObject* media);
    ZuiMediaObject* mediaObject() const { return media; }

private:
    void onTick(qint64 ms);
    void onLength(qint64 ms);
    void onUserValue(int value);
    void updateEnabled();
    void seekPending();

    QSlider* slider;
    QTimer* dragSeek;
    int pending = -1;
    QPointer<ZuiMediaObject> media;
    bool following = false;
};
