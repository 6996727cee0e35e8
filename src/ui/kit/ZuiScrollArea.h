#pragma once
// A frameless scroll area whose size hint is its content's, bounded by the screen less
// 200 pixels each way, with room for a scroll bar on the side that had to be bounded.

#include <QtWidgets/QScrollArea>

class ZuiScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit ZuiScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    int maximumHintWidth() const { return maxWidth; }
    int maximumHintHeight() const { return maxHeight; }
    // The bounds are taken from the screen at construction; hosts and tests may set them.
    void setMaximumHint(int width, int height);

    // The rule itself: content hint (w, h) against the bounds (W, H).
    static QSize BoundedHint(QSize content, int maxWidth, int maxHeight);

private:
    int maxWidth = 0;
    int maxHeight = 0;
};
