#pragma once
// A slider with two span handles (lower and upper) over the ordinary slider value, which is
// drawn as a thin line only. The span handles keep minimum <= lower < upper <= maximum in
// ordinary use; the keys move the ordinary value only.

#include <QtWidgets/QSlider>

class QStyleOptionSlider;

class ZuiSliderSpan : public QSlider
{
    Q_OBJECT

public:
    explicit ZuiSliderSpan(QWidget* parent = nullptr);

    int lowerValue() const { return lower; }
    int upperValue() const { return upper; }

    // Sets the maximum; an upper handle that sat on the old maximum follows the new one.
    void setSpanMaximum(int maximum);

Q_SIGNALS:
    void lowerValueChanged(int lower);
    void upperValueChanged(int upper);

public Q_SLOTS:
    void setLowerValue(int value);
    void setUpperValue(int value);

protected Q_SLOTS:
    void OnRangeChanged(int min, int max);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect handleRect(int position) const;
    int pixelToValue(const QPoint& point) const;

    int lower;
    int upper;
    bool lowerPressed = false;
    bool upperPressed = false;
};
