/*
 * Picks hint bounds from a screen at construction and applies them to the content's hint whenever
 * sizeHint is asked.
 */
#include "ui/kit/ZuiScrollArea.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

ZuiScrollArea::ZuiScrollArea(QWidget* parent) : QScrollArea(parent)
{
    // The first visible widget up the parent chain decides the screen.
    QWidget* w = this;
    // This widget is not yet shown, so the walk moves to its parents and ends at the top one if
    // none is visible.
    while (!w->isVisible() && w->parentWidget())
        w = w->parentWidget();
    QScreen* screen = w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    maxWidth = g.width() - 200;
    maxHeight = g.height() - 200;

    viewport()->setBackgroundRole(QPalette::Base);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void ZuiScrollArea::setMaximumHint(int width, int height)
{
    maxWidth = width;
    maxHeight = height;
    updateGeometry();
}

QSize ZuiScrollArea::BoundedHint(QSize content, int W, int H)
{
    const int w = content.width();
    const int h = content.height();
    if (w <= W && h <= H)
        return {w, h};
    // With bounds of 1720x880, content of 500x1000 gives 516x880: the height is cut and 16 pixels
    // are added for the vertical bar.
    if (w <= W)
        return {w + 16, H};
    if (h <= H)
        return {W, h + 16};
    return {W, H};
}

QSize ZuiScrollArea::sizeHint() const
{
    // The invalid size lies within ordinary bounds and comes back unchanged, meaning no
    // preference.
    const QSize content = widget() ? widget()->sizeHint() : QSize(-1, -1);
    return BoundedHint(content, maxWidth, maxHeight);
}
