#pragma once
// A frame that paints one picture into its contents rectangle, stretched, or scaled with
// its aspect ratio kept and centred.

#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>

class ZuiFramePixmap : public QFrame
{
    Q_OBJECT

public:
    explicit ZuiFramePixmap(QWidget* parent = nullptr);

    void setScaled(bool scaled);
    bool isScaled() const { return scaled; }
    QPixmap pixmap() const { return picture; }

    // Where a picture of the given size lands in the rectangle.
    static QRect TargetRect(QSize picture, const QRect& contents, bool scaled);

public Q_SLOTS:
    void setPixmap(const QPixmap& pixmap);
    void setImage(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture;
    bool scaled = false;
};
