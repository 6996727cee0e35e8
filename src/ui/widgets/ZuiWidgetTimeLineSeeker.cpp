/*
 * Keeps one position in step between the span slider, the time edit and, through the seek signals,
 * whatever the owner connects. User changes run through the slider: its value change ends playing,
 * updates the edit and emits seek, and a time given in the edit is first turned into a slider
 * value. Times reported from outside take another path, setCurrentTime, which blocks the signals
 * of both controls so that showing a time neither seeks nor pauses. The playing flag flips only in
 * the play button's slot, which the other methods call to stop.
 */
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"

#include "ui_ZuiWidgetTimeLineSeeker.h"

#include <QtCore/QSignalBlocker>
#include <QtCore/QTime>

namespace ZuiWidgetTimeLineSeekerDetail
{
QTime TimeOf(qint64 ms)
{
    // Meant for positions within one day: 3,725,000 ms becomes 01:02:05.
    return QTime(0, 0, 0, 0).addMSecs(static_cast<int>(ms));
}

QString Short(qint64 ms)
{
    return TimeOf(ms).toString(QStringLiteral("HH:mm:ss"));
}
}

ZuiWidgetTimeLineSeeker::ZuiWidgetTimeLineSeeker(QWidget* parent)
    : QWidget(parent), ui(new Ui::ZuiWidgetTimeLineSeeker)
{
    ui->setupUi(this);
    ui->toolButtonPlayPause->setIcon(QIcon(QStringLiteral("UI:video_play.png")));
    ui->toolButtonSetIn->setIcon(QIcon(QStringLiteral("UI:flag.png")));
    ui->toolButtonSetOut->setIcon(QIcon(QStringLiteral("UI:flag.png")));
    // Tall enough for handles a user sees and grabs.
    ui->horizontalSlider->setMinimumHeight(24);
    // The arrows step a second, Page Up and Down ten, Home and End go to the ends.
    ui->horizontalSlider->setSingleStep(1000);
    ui->horizontalSlider->setPageStep(10000);
    // After the by-name slots, so a relayed signal follows the slot's own reaction.
    ZuiSliderSpan* slider = ui->horizontalSlider;
    connect(slider, &QAbstractSlider::valueChanged, this, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek));
    connect(slider, &ZuiSliderSpan::lowerValueChanged, this, &ZuiWidgetTimeLineSeeker::lowerValueChanged);
    connect(slider, &ZuiSliderSpan::upperValueChanged, this, &ZuiWidgetTimeLineSeeker::upperValueChanged);
    connect(slider, &QAbstractSlider::valueChanged, this, &ZuiWidgetTimeLineSeeker::valueChanged);
    // Every time the user gives the field (arrows, Up and Down, the wheel, Enter) seeks;
    // digits being typed do not, until they are given.
    ui->timeEdit->setKeyboardTracking(false);
    // The edit does not seek by itself: 00:00:05 sets the slider to 5000 and the slider's value
    // change does the rest. A time the slider already holds emits nothing.
    connect(ui->timeEdit, &QTimeEdit::timeChanged, this, [this](QTime time) {
        ui->horizontalSlider->setValue(QTime(0, 0, 0, 0).msecsTo(time));
    });
}

ZuiWidgetTimeLineSeeker::~ZuiWidgetTimeLineSeeker()
{
    delete ui;
}

int ZuiWidgetTimeLineSeeker::value() const
{
    return ui->horizontalSlider->value();
}

int ZuiWidgetTimeLineSeeker::totalTime() const
{
    return ui->horizontalSlider->maximum();
}

void ZuiWidgetTimeLineSeeker::setTotalTime(int ms)
{
    {
        // Blocking also keeps the by-name slots from running, so showRange has to write the in and
        // out labels afterwards.
        const QSignalBlocker block(ui->horizontalSlider), blockTime(ui->timeEdit);
        ui->horizontalSlider->setSpanMaximum(ms);
        ui->timeEdit->setMaximumTime(ZuiWidgetTimeLineSeekerDetail::TimeOf(ms));
    }
    showRange();
}

void ZuiWidgetTimeLineSeeker::getRangeTime(qint64& start, qint64& end) const
{
    start = ui->horizontalSlider->lowerValue();
    end = ui->horizontalSlider->upperValue();
}

void ZuiWidgetTimeLineSeeker::setSeekOffset(qint64 ms)
{
    seekOffset = ms;
}

void ZuiWidgetTimeLineSeeker::setCurrentTime(qint64 time)
{
    if (ending)
        return;
    // With an offset of 2000, a reported 12000 is shown as 10000.
    const qint64 t = time - seekOffset;
    // A time line of no length yet (no panorama has given it one) has no end to stop at.
    if (playing && totalTime() > 0 && t >= totalTime()) {
        endPlayback();
        return;
    }
    {
        const QSignalBlocker block(ui->horizontalSlider), blockTime(ui->timeEdit);
        ui->horizontalSlider->setValue(static_cast<int>(t));
        ui->timeEdit->setTime(ZuiWidgetTimeLineSeekerDetail::TimeOf(t));
    }
    update();
}

void ZuiWidgetTimeLineSeeker::endPlayback()
{
    if (!playing || ending)
        return;
    // The click below emits seek and pause, and a player may report a time in answer; the flag
    // makes setCurrentTime drop it and bars a second entry here.
    ending = true;
    const int end = ui->horizontalSlider->maximum();
    {
        // Unblocked, the jump to the end would run on_horizontalSlider_valueChanged, which toggles
        // to paused while playing; the click below would then toggle back and start playing again.
        const QSignalBlocker block(ui->horizontalSlider);
        ui->horizontalSlider->setValue(end);
    }
    ui->timeEdit->setTime(ZuiWidgetTimeLineSeekerDetail::TimeOf(end));
    // As the Pause button: everything is sought to the end, then stopped there.
    on_toolButtonPlayPause_clicked();
    ending = false;
    update();
}

void ZuiWidgetTimeLineSeeker::setRangeTime(qint64 start, qint64 end)
{
    {
        const QSignalBlocker block(ui->horizontalSlider);
        ui->horizontalSlider->setUpperValue(static_cast<int>(end));
        ui->horizontalSlider->setLowerValue(static_cast<int>(start));
    }
    // The labels follow the handles here too, although nothing is emitted.
    showRange();
    update();
}

void ZuiWidgetTimeLineSeeker::showRange()
{
    ui->labelIn->setText(ZuiWidgetTimeLineSeekerDetail::Short(ui->horizontalSlider->lowerValue()));
    ui->labelOut->setText(ZuiWidgetTimeLineSeekerDetail::Short(ui->horizontalSlider->upperValue()));
}

void ZuiWidgetTimeLineSeeker::on_horizontalSlider_lowerValueChanged(int lower)
{
    ui->labelIn->setText(ZuiWidgetTimeLineSeekerDetail::Short(lower));
    // The position follows the dragged handle, so the value change seeks to the new in point and
    // ends playing.
    ui->horizontalSlider->setValue(lower);
}

void ZuiWidgetTimeLineSeeker::on_horizontalSlider_upperValueChanged(int upper)
{
    ui->labelOut->setText(ZuiWidgetTimeLineSeekerDetail::Short(upper));
    ui->horizontalSlider->setValue(upper);
}

void ZuiWidgetTimeLineSeeker::on_horizontalSlider_valueChanged(int value)
{
    // The slider already holds the new value here, so the toggle seeks to the new position before
    // it emits pause. The seek below is needed for the case where nothing was playing.
    if (playing)
        on_toolButtonPlayPause_clicked();
    {
        const QSignalBlocker blockTime(ui->timeEdit);
        ui->timeEdit->setTime(ZuiWidgetTimeLineSeekerDetail::TimeOf(value));
    }
    Q_EMIT seek(static_cast<qint64>(value));
}

void ZuiWidgetTimeLineSeeker::on_timeEdit_editingFinished()
{
    const int ms = QTime(0, 0, 0, 0).msecsTo(ui->timeEdit->time());
    const QSignalBlocker block(ui->timeEdit);
    ui->horizontalSlider->setValue(ms);
}

void ZuiWidgetTimeLineSeeker::on_toolButtonSetIn_clicked()
{
    // Playing ends first, with a seek to the very position that is then marked.
    if (playing)
        on_toolButtonPlayPause_clicked();
    ui->horizontalSlider->setLowerValue(ui->horizontalSlider->value());
}

void ZuiWidgetTimeLineSeeker::on_toolButtonSetOut_clicked()
{
    if (playing)
        on_toolButtonPlayPause_clicked();
    ui->horizontalSlider->setUpperValue(ui->horizontalSlider->value());
}

void ZuiWidgetTimeLineSeeker::on_toolButtonPlayPause_clicked()
{
    // The seeks come before play because ZuiWidgetVideoPlayer::seek pauses its media and would
    // halt a player just started. Both overloads are emitted, so a receiver may be connected to
    // either. The flag is set before setPlayable, play and pause go out, so slots that call back
    // in from those see the new state.
    const int v = ui->horizontalSlider->value();
    Q_EMIT seek(v);
    Q_EMIT seek(static_cast<qint64>(v));
    if (!playing) {
        ui->toolButtonPlayPause->setIcon(QIcon(QStringLiteral("UI:video_pause.png")));
        playing = true;
        Q_EMIT setPlayable(false);
        Q_EMIT play();
    } else {
        ui->toolButtonPlayPause->setIcon(QIcon(QStringLiteral("UI:video_play.png")));
        playing = false;
        Q_EMIT setPlayable(true);
        Q_EMIT pause();
    }
}
