/*
 * Steps through preloaded pixmaps on a timer. setFrames loads them and starts the timer,
 * setVisible stops and restarts it, and changeImage advances currentFrame.
 */
#include "ui/kit/ZuiLabelAnimation.h"

#include <cmath>

QStringList ZuiLabelAnimation::DefaultFrames()
{
    QStringList files;
    // Numbers are padded to two digits: iconwait_01.png to iconwait_12.png.
    for (int i = 1; i <= 12; ++i)
        files.append(QStringLiteral(":/UI/iconwait_%1.png").arg(i, 2, 10, QLatin1Char('0')));
    return files;
}

ZuiLabelAnimation::ZuiLabelAnimation(QWidget* parent) : QLabel(parent)
{
    connect(&timer, &QTimer::timeout, this, &ZuiLabelAnimation::changeImage);
    setFrames(DefaultFrames(), 100);
}

ZuiLabelAnimation::~ZuiLabelAnimation()
{
    timer.stop();
}

void ZuiLabelAnimation::setFrames(const QStringList& files, int ms)
{
    timer.stop();
    frames.clear();
    if (files.isEmpty())
        return;
    interval = ms;
    for (const QString& f : files)
        frames.push_back(std::make_unique<QPixmap>(f));
    currentFrame = 0;
    timer.start(interval);
    // The label is sized by the first picture alone, here and after scaling.
    setMinimumSize(frames.front()->size());
    resize(frames.front()->size());
}

// Works on the stored pictures, so factors multiply: 0.5 applied twice leaves a quarter of the
// size. A width of 25 at 0.5 is 12.5 and rounds to 13.
void ZuiLabelAnimation::scaleFrames(float factor)
{
    for (auto& f : frames) {
        const QSize s(int(std::lround(f->width() * factor)), int(std::lround(f->height() * factor)));
        *f = f->scaled(s, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (!frames.empty()) {
        setMinimumSize(frames.front()->size());
        resize(frames.front()->size());
    }
}

void ZuiLabelAnimation::setVisible(bool visible)
{
    if (visible && !frames.empty())
        timer.start(interval);
    else if (!visible)
        timer.stop();
    QLabel::setVisible(visible);
}

void ZuiLabelAnimation::changeImage()
{
    if (frames.empty())
        return;
    // The index wraps at the next step, not after the last picture: with 12 pictures it rests at
    // 12, then goes back to 0.
    if (currentFrame >= int(frames.size()))
        currentFrame = 0;
    setPixmap(*frames[size_t(currentFrame)]);
    ++currentFrame;
}
