/*
 * Measures and paints a status message over several lines. A changed message or a resize leads to
 * fit(), which raises the minimum height to hold the wrapped text, and paintEvent() then draws it.
 * Both take their rectangle from messageArea() and wrap at words, so a change to one needs the
 * same change in the other or the text no longer fits the height.
 */
#include "ui/kit/ZuiStatusBar.h"

#include <QtGui/QPainter>
#include <QtWidgets/QSizeGrip>

#include <algorithm>

ZuiStatusBar::ZuiStatusBar(QWidget* parent) : QStatusBar(parent)
{
    connect(this, &QStatusBar::messageChanged, this, &ZuiStatusBar::fit);
}

QRect ZuiStatusBar::messageArea() const
{
    constexpr int Margin = 6;
    const QRect inside = contentsRect();
    int right = inside.right() - Margin;
    for (const QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisible() && !qobject_cast<const QSizeGrip*>(w))
            right = std::min(right, w->geometry().left() - Margin);
    // When the widgets leave no room, the right edge is held at the left one, so the rectangle
    // stays one pixel wide instead of turning inside out.
    return QRect(QPoint(inside.left() + Margin, inside.top()), QPoint(std::max(right, inside.left() + Margin), inside.bottom()));
}

void ZuiStatusBar::fit()
{
    const QString message = currentMessage();
    if (message.isEmpty())
    {
        // Without this the bar would keep the height of the last long message.
        setMinimumHeight(0);
        update();
        return;
    }
    const QRect area = messageArea();
    // The height of 1 << 20 is only a generous bound, so the width alone decides where lines
    // break.
    const QRect needed = fontMetrics().boundingRect(QRect(0, 0, area.width(), 1 << 20), Qt::TextWordWrap, message);
    const int frame = height() - contentsRect().height();
    setMinimumHeight(std::max(QStatusBar::minimumSizeHint().height(), needed.height() + frame + 4));
    update();
}

void ZuiStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    fit();
}

void ZuiStatusBar::paintEvent(QPaintEvent* event)
{
    const QString message = currentMessage();
    if (message.isEmpty())
    {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().windowText().color());
    p.drawText(messageArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, message);
}
