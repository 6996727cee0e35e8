#include "ui/widgets/ZuiSliderSpan.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include <algorithm>
#include <cstdlib>

ZuiSliderSpan::ZuiSliderSpan(QWidget* parent) : QSlider(parent), lower(minimum()), upper(maximum())
{
    connect(this, &QAbstractSlider::rangeChanged, this, &ZuiSliderSpan::OnRangeChanged);
}

void ZuiSliderSpan::setLowerValue(int value)
{
    const int n = std::max(minimum(), std::min(value, upper - 1));
    if (n == lower)
        return;
    lower = n;
    Q_EMIT lowerValueChanged(lower);
    update();
}

void ZuiSliderSpan::setUpperValue(int value)
{
    const int n = std::min(maximum(), std::max(value, lower + 1));
    if (n == upper)
        return;
    upper = n;
    Q_EMIT upperValueChanged(upper);
    update();
}

void ZuiSliderSpan::OnRangeChanged(int min, int max)
{
    // Lower first: it is still bounded by the old upper value, the upper one then by the new lower.
    const int l = std::clamp(lower, min, std::max(min, max));
    const int u = std::clamp(upper, min, std::max(min, max));
    setLowerValue(l);
    setUpperValue(u);
}

void ZuiSliderSpan::setSpanMaximum(int max)
{
    const bool atEnd = upper == maximum();
    setMaximum(max);
    if (atEnd)
        setUpperValue(max);
}

QRect ZuiSliderSpan::handleRect(int position) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.sliderPosition = position;
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

int ZuiSliderSpan::pixelToValue(const QPoint& point) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    int span;
    int offset;
    if (orientation() == Qt::Horizontal) {
        span = groove.width() - handle.width();
        offset = point.x() - groove.x();
    } else {
        span = groove.height() - handle.height();
        offset = point.y() - groove.y();
    }
    return QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, opt.upsideDown);
}

void ZuiSliderSpan::mousePressEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    const bool onCurrent = handleRect(value()).contains(pt);
    const QRect lowerRect = handleRect(lower);
    const QRect upperRect = handleRect(upper);
    if (lowerRect.contains(pt))
        lowerPressed = true;
    if (upperRect.contains(pt))
        upperPressed = true;
    if (lowerPressed && upperPressed) {
        const bool horizontal = orientation() == Qt::Horizontal;
        const int l = horizontal ? (lowerRect.left() + lowerRect.right()) / 2 : (lowerRect.top() + lowerRect.bottom()) / 2;
        const int u = horizontal ? (upperRect.left() + upperRect.right()) / 2 : (upperRect.top() + upperRect.bottom()) / 2;
        const int p = horizontal ? pt.x() : pt.y();
        if (std::abs(p - l) < std::abs(p - u))
            upperPressed = false;
        else
            lowerPressed = false;
    }
    // A click on the track away from the span handles brings the current position there,
    // and a drag from there moves it on.
    const bool onTrack = !lowerPressed && !upperPressed && !onCurrent && event->button() == Qt::LeftButton;
    if (onTrack)
        setValue(pixelToValue(QPoint(pt.x() - handleRect(value()).width() / 2, pt.y() - handleRect(value()).height() / 2)));
    if ((onCurrent || onTrack) && !(event->modifiers() & Qt::ControlModifier)) {
        QSlider::mousePressEvent(event);
        lowerPressed = false;
        upperPressed = false;
    }
    event->accept();
}

void ZuiSliderSpan::mouseMoveEvent(QMouseEvent* event)
{
    QSlider::mouseMoveEvent(event);
    if (lowerPressed) {
        setLowerValue(pixelToValue(event->position().toPoint()));
        update();
    } else if (upperPressed) {
        setUpperValue(pixelToValue(event->position().toPoint()));
        update();
    }
}

void ZuiSliderSpan::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    lowerPressed = false;
    upperPressed = false;
    update();
}

void ZuiSliderSpan::keyPressEvent(QKeyEvent*)
{
    // No keyboard control: the key is consumed.
}

void ZuiSliderSpan::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    opt.sliderPosition = 0;
    opt.sliderValue = 0;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);

    const bool horizontal = orientation() == Qt::Horizontal;
    const QPoint lc = handleRect(lower).center();
    const QPoint uc = handleRect(upper).center();
    QStyleOptionSlider base;
    initStyleOption(&base);
    QRect spanRect;
    if (horizontal) {
        const int m = (lc.y() + uc.y()) / 2;
        spanRect = QRect(QPoint(std::min(lc.x(), uc.x()), m - 2), QPoint(std::max(lc.x(), uc.x()), m + 1));
    } else {
        const int m = (lc.x() + uc.x()) / 2;
        spanRect = QRect(QPoint(m - 2, std::min(lc.y(), uc.y())), QPoint(m + 1, std::max(lc.y(), uc.y())));
    }
    const QColor highlight = palette().color(QPalette::Highlight);
    // The track itself: a style sheet may leave the style's groove invisible.
    const QPoint first = handleRect(minimum()).center();
    const QPoint last = handleRect(maximum()).center();
    const QRect track = horizontal ? QRect(QPoint(first.x(), lc.y() - 2), QPoint(last.x(), lc.y() + 1))
                                   : QRect(QPoint(lc.x() - 2, first.y()), QPoint(lc.x() + 1, last.y()));
    QColor trackColour = palette().color(QPalette::WindowText);
    trackColour.setAlpha(90);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRect(track);
    QPen outline(highlight.darker(130), 0);
    painter.setPen(outline);
    painter.setBrush(highlight);
    painter.drawRect(horizontal ? QRect(spanRect.left(), track.top(), spanRect.width(), track.height())
                                : QRect(track.left(), spanRect.top(), track.width(), spanRect.height()));

    auto drawHandle = [&](int position, bool pressed) {
        QStyleOptionSlider h;
        initStyleOption(&h);
        h.subControls = QStyle::SC_SliderHandle;
        h.sliderPosition = position;
        h.sliderValue = position;
        if (pressed) {
            h.activeSubControls = QStyle::SC_SliderHandle;
            h.state |= QStyle::State_Sunken;
        } else {
            h.activeSubControls = QStyle::SC_None;
            h.state &= ~QStyle::State_Sunken;
        }
        style()->drawComplexControl(QStyle::CC_Slider, &h, &painter, this);
    };
    drawHandle(lower, lowerPressed);
    drawHandle(upper, upperPressed);

    if (isEnabled()) {
        const QRect current = handleRect(value());
        // Wide enough to be seen and grabbed.
        QPen line(base.palette.color(QPalette::AlternateBase), 3);
        painter.setPen(line);
        const int x = current.center().x();
        painter.drawLine(x, current.bottom(), x, current.top());
    }
}
