#pragma once
// A label that shows a list of pictures one after the other at a fixed interval while it
// is visible; by default the kit's twelve-picture wait icon every 100 ms.
// The pictures are loaded once; a step only sets the next stored picture. GUI thread only.

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>

#include <memory>
#include <vector>

class ZuiLabelAnimation : public QLabel
{
    Q_OBJECT

public:
    explicit ZuiLabelAnimation(QWidget* parent = nullptr);
    ~ZuiLabelAnimation() override;

    // Replaces the pictures; an empty list stops the animation and keeps the interval.
    void setFrames(const QStringList& files, int interval);
    // Scales every picture (sizes rounded half away from zero, aspect kept, smooth).
    void scaleFrames(float factor);

    void setVisible(bool visible) override;

    int frameCount() const { return int(frames.size()); }
    // Index of the picture the next step shows.
    int nextFrame() const { return currentFrame; }
    bool isAnimating() const { return timer.isActive(); }
    QSize frameSize(int i) const { return frames.at(size_t(i))->size(); }

    static QStringList DefaultFrames();

protected Q_SLOTS:
    void changeImage();

private:
    std::vector<std::unique_ptr<QPixmap>> frames;
    int currentFrame = 0;
    QTimer timer;
    int interval = 100;
};
