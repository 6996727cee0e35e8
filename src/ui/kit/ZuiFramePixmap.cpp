/*
 * Keeps one pixmap and repaints it on each change; paintEvent leaves the placement to TargetRect.
 */
#include "ui/kit/ZuiFramePixmap.h"

#include <QtGui/QPainter>

ZuiFramePixmap::ZuiFramePixmap(QWidget* parent) : QFrame(parent)
{
}

void ZuiFramePixmap::setScaled(bool value)
{
    scaled = value;
    update();
}

void ZuiFramePixmap::setPixmap(const QPixmap& pixmap)
{
    picture = pixmap;
    update();
}

void ZuiFramePixmap::setImage(const QImage& image)
{
    picture = QPixmap::fromImage(image);
    update();
}

QRect ZuiFramePixmap::TargetRect(QSize size, const QRect& r, bool keepAspect)
{
    if (!keepAspect)
        return r;
    // A 400x200 picture in a 100x100 rectangle at (0, 0) becomes 100x50 and starts at (0, 25).
    const QSize s = size.scaled(r.size(), Qt::KeepAspectRatio);
    return {r.x() + (r.width() - s.width()) / 2, r.y() + (r.height() - s.height()) / 2, s.width(), s.height()};
}

void ZuiFramePixmap::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // Without a picture just the frame is drawn.
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(TargetRect(picture.size(), contentsRect(), scaled), picture);
}
