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

void ZuiSliderSpan::keyPressEvent(QKeyEvent* event)
{
    // The keys move the current position as on any slider (the span handles are set by
    // their owner's buttons); a key the slider does not know goes on to the window.
    QSlider::keyPressEvent(event);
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

    // Everything else is drawn here, not by the style: under a style sheet that gives the
    // slider a background, the style's handle repaints that background over the whole
    // slider, groove and span included.
    const bool horizontal = orientation() == Qt::Horizontal;
    const QRect lowerRect = handleRect(lower);
    const QRect upperRect = handleRect(upper);
    const QRect current = handleRect(value());
    const auto along = [horizontal](const QPoint& p) { return horizontal ? p.x() : p.y(); };
    const int middle = horizontal ? lowerRect.center().y() : lowerRect.center().x();
    const int first = along(handleRect(minimum()).center());
    const int last = along(handleRect(maximum()).center());
    // A band across the slider from a to b (along it), `thickness` wide about its middle.
    const auto band = [&](int a, int b, int thickness) {
        const int from = std::min(a, b);
        const int to = std::max(a, b);
        const int top = middle - thickness / 2;
        return horizontal ? QRect(from, top, to - from + 1, thickness) : QRect(top, from, thickness, to - from + 1);
    };
    const int across = horizontal ? height() : width();
    const int groove = std::clamp(across / 3, 4, 8);

    QColor text = palette().color(QPalette::WindowText);
    QColor trackColour = text;
    trackColour.setAlpha(isEnabled() ? 80 : 45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRect(band(first, last, groove));
    if (isEnabled()) {
        // The part already played, up to the position.
        QColor played = text;
        played.setAlpha(150);
        painter.setBrush(played);
        painter.drawRect(band(first, along(current.center()), groove));
    }
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setBrush(highlight);
    painter.drawRect(band(along(lowerRect.center()), along(upperRect.center()), std::max(2, groove - 4)));

    // The In and Out handles: the style's handle size, as tall as the slider allows.
    const auto drawHandle = [&](const QRect& r, bool pressed) {
        const int length = std::min(across - 2, std::max(horizontal ? r.height() : r.width(), groove + 8));
        const QRect knob = horizontal ? QRect(r.left() + 2, middle - length / 2, std::max(4, r.width() - 4), length)
                                      : QRect(middle - length / 2, r.top() + 2, length, std::max(4, r.height() - 4));
        const QColor fill = !isEnabled() ? trackColour : pressed ? highlight.lighter(130) : highlight;
        painter.setPen(QPen(isEnabled() ? text : trackColour, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(knob).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    drawHandle(lowerRect, lowerPressed);
    drawHandle(upperRect, upperPressed);

    if (isEnabled()) {
        // The position: a bar across the whole slider, wide enough to be seen and grabbed,
        // in the text colour, which stands out from the background under every theme and
        // from the highlighted span; edged half-way between text and background.
        const QColor bar = text;
        const QColor back = palette().color(QPalette::Window);
        const QColor edge((text.red() + back.red()) / 2, (text.green() + back.green()) / 2,
                          (text.blue() + back.blue()) / 2);
        const int c = along(current.center());
        const QRect r = horizontal ? QRect(c - 2, 0, 5, height()) : QRect(0, c - 2, width(), 5);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(bar);
        painter.drawRect(r.adjusted(-1, 0, 0, -1));
        painter.fillRect(r.adjusted(0, 1, -1, -1), bar);
    }
    if (hasFocus()) {
        // Drawn here too, so that the keyboard's focus is seen.
        painter.setPen(QPen(highlight, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
