#pragma once
// A seek slider bound to a media object: it follows the running position, and moving it
// seeks the media (continuously while dragged, so the picture follows the pointer). It is
// usable only while the media is seekable and loaded.

#include "ui/widgets/ZuiMediaObject.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QSlider;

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

    QSlider* slider;
    QPointer<ZuiMediaObject> media;
    bool following = false;
};
