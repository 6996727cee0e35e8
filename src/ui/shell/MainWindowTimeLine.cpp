// The time line, the players and their synchronisation, and the stitched preview of
// the main window.
#include "ui/shell/MainWindow.h"

#include "ui/settings/UISoundSync.h"
#include "ui/shell/MainWindowDetail.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiMediaObject.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/PanoVideo.h"
#include "video/read/VideoReader.h"
#include "video/workflow/VideoStitcherPreview.h"

#include <QtGui/QScreen>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <limits>

void MainWindow::connectPlayer(ZuiWidgetVideoPlayer* player, bool on)
{
    ZuiWidgetTimeLineSeeker* t = ui.widgetTimeLine;
    if (on)
    {
        connect(t, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek), player, qOverload<int>(&ZuiWidgetVideoPlayer::seek));
        connect(t, &ZuiWidgetTimeLineSeeker::play, player, &ZuiWidgetVideoPlayer::play);
        connect(t, &ZuiWidgetTimeLineSeeker::pause, player, &ZuiWidgetVideoPlayer::pause);
        connect(t, &ZuiWidgetTimeLineSeeker::setPlayable, player, &ZuiWidgetVideoPlayer::setPlayable);
    }
    else
    {
        disconnect(t, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek), player,
                   qOverload<int>(&ZuiWidgetVideoPlayer::seek));
        disconnect(t, &ZuiWidgetTimeLineSeeker::play, player, &ZuiWidgetVideoPlayer::play);
        disconnect(t, &ZuiWidgetTimeLineSeeker::pause, player, &ZuiWidgetVideoPlayer::pause);
        disconnect(t, &ZuiWidgetTimeLineSeeker::setPlayable, player, &ZuiWidgetVideoPlayer::setPlayable);
    }
}

void MainWindow::on_widgetTimeLine_play()
{
    if (!firstPlayer)
        return;
    ui.widgetTimeLine->setSeekOffset(firstPlayer->getSeekOffset());
    tickConnection = connect(firstPlayer->mediaObject(), &ZuiMediaObject::tick, this, [this](qint64 ms) {
        ui.widgetTimeLine->setCurrentTime(ms);
        sinceTick.start();
    });
    for (const QMetaObject::Connection& c : std::as_const(endConnections))
        disconnect(c);
    endConnections.clear();
    // The time line is as long as its shortest video: a video that runs out ends playing
    // (which can come between two reports of the time). Such a video goes back to its
    // start by itself and would take the time line with it: it is sought back to the end.
    for (ZuiWidgetVideoPlayer* p : std::as_const(players))
    {
        const QPointer<ZuiWidgetVideoPlayer> player(p);
        endConnections.append(connect(p->mediaObject(), &ZuiMediaObject::finished, this, [this, player] {
            // Only the end of the time line's own play (the videos end together, a moment
            // apart): a video played later on its own button to its end is left alone.
            if (!tickConnection && sincePause.isValid() && sincePause.elapsed() > 1000)
                return;
            ui.widgetTimeLine->endPlayback();
            if (player && ui.checkBoxSourcesSeeking->isChecked())
                player->seek(qint64(ui.widgetTimeLine->totalTime()));
        }));
    }
    // setCurrentTime seeks nothing: the preview follows the playing videos by asking.
    sinceTick.start();
    const double fps = ProbeVideoFramerate(players.key(firstPlayer), 0);
    playFollowTimer.setInterval(fps > 0.0 ? std::max(1, int(1000.0 / fps)) : 40);
    playFollowTimer.start();
    previewFollowPlay();
}

void MainWindow::previewFollowPlay()
{
    if (!tickConnection)
    {
        playFollowTimer.stop();
        return;
    }
    if (!ui.checkBoxPreviewSeeking->isChecked())
        return;
    // The time line moves only at the media's reports; between them it plays on. A late
    // report leaves the time standing after a while rather than running away.
    const qint64 ahead = std::min<qint64>(sinceTick.elapsed(), 500);
    previewNeedTime(int(ui.widgetTimeLine->value() + ahead));
}

void MainWindow::on_widgetTimeLine_pause()
{
    ui.widgetTimeLine->setSeekOffset(0);
    disconnect(tickConnection);
    playFollowTimer.stop();
    sincePause.start();
}

// In and Out are saved with the project: a change is an edit (the current position is
// only where the user looks, and marks nothing).
void MainWindow::on_widgetTimeLine_lowerValueChanged(int lower)
{
    if (project->GetStartTime() != lower)
        setModified(true);
    project->SetStartTime(lower);
}

void MainWindow::on_widgetTimeLine_upperValueChanged(int upper)
{
    if (project->GetEndTime() != upper)
        setModified(true);
    project->SetEndTime(upper);
}

void MainWindow::on_widgetTimeLine_valueChanged(int value)
{
    project->SetCurrentTime(value);
}

void MainWindow::on_checkBoxSourcesSeeking_toggled(bool checked)
{
    for (ZuiWidgetVideoPlayer* p : std::as_const(players))
    {
        connectPlayer(p, checked);
        if (checked)
            p->seek(ui.widgetTimeLine->value());
    }
}

void MainWindow::on_checkBoxPreviewSeeking_toggled(bool checked)
{
    disconnect(previewSeekConnection);
    if (checked)
    {
        previewSeekConnection = connect(ui.widgetTimeLine, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek),
                                        preview.get(), &VideoStitcherPreview::needTime);
        previewNeedTime(ui.widgetTimeLine->value());
    }
}

void MainWindow::onPlayerTotal(qint64)
{
    const int t = ui.widgetTimeLine->value();
    qint64 total = std::numeric_limits<qint64>::max();
    for (QGraphicsItem* item : videoScene->items())
    {
        auto* video = dynamic_cast<GraphicsItemVideo*>(item);
        if (!video)
            continue;
        const qint64 d = video->player()->totalTime();
        if (d > 0)
            total = std::min(total, d);
        video->player()->seek(qint64(t));
    }
    if (total == std::numeric_limits<qint64>::max())
        return;
    ui.widgetTimeLine->setTotalTime(int(std::min<qint64>(total, std::numeric_limits<int>::max())));
    qint64 start = 0, end = 0;
    ui.widgetTimeLine->getRangeTime(start, end);
    project->SetCurrentTime(ui.widgetTimeLine->value());
    project->SetStartTime(start);
    project->SetEndTime(end);
}

void MainWindow::on_pushButtonAdjustSync_clicked()
{
    soundSync->setVideos(project->GetVideoOffsets());
    // Just above the button, at the dialog's own size.
    const QPoint corner = ui.pushButtonAdjustSync->pos() - QPoint(0, 10);
    const QPoint global = ui.pushButtonAdjustSync->parentWidget()->mapToGlobal(corner);
    QRect place(global, soundSync->size());
    // Wholly on the screen: moved up and left where it would run past an edge.
    if (QScreen* s = screen())
    {
        const QRect avail = s->availableGeometry();
        place.moveRight(std::min(place.right(), avail.right()));
        place.moveBottom(std::min(place.bottom(), avail.bottom()));
        place.moveLeft(std::max(place.left(), avail.left()));
        place.moveTop(std::max(place.top(), avail.top()));
    }
    soundSync->setGeometry(place);
    soundSync->setMessage(QString());
    soundSync->show();
}

void MainWindow::startSyncTask(bool visual)
{
    using namespace MainWindowDetail;
    if (workerRunning())
        return;
    disableStartControls();
    if (visual)
        panoVideo->SetTaskVisualSync();
    else
        panoVideo->SetTaskSoundSync();
    startTask(visual ? Tr("Compute visual delta time around current time")
                     : Tr("Compute sound delta time around current time"));
}

void MainWindow::onSoundSync_clicked()
{
    startSyncTask(false);
}

void MainWindow::onVisualSync_clicked()
{
    startSyncTask(true);
}

void MainWindow::onDtComputed(QVariant dt, bool ok)
{
    using namespace MainWindowDetail;
    // Only a proposal: the project and the players keep their offsets until validated.
    const QVariantList list = dt.toList();
    QMap<QString, int> proposed;
    for (int i = 0; i < list.size() && i < videos.size(); ++i)
        proposed.insert(videos.at(i), list.at(i).toInt());
    soundSync->setMessage(ok ? Tr("Accurate synchronisation found.")
                             : Tr("Warning: proposed synchronization does not seem reliable.") + QLatin1Char('\n') +
                                   Tr("You can choose another time location to compute sound synchronization."));
    soundSync->setVideos(proposed);
}

void MainWindow::onSoundSyncPreview(bool loop)
{
    previewSetOffsets(soundSync->getOffsets(), loop);
}

void MainWindow::onSoundSyncValidation()
{
    const QMap<QString, int> offsets = soundSync->getOffsets();
    for (const QString& v : std::as_const(videos))
        if (ZuiWidgetVideoPlayer* p = players.value(v))
            p->setSeekOffset(offsets.value(v, 0));
    previewSetOffsets(offsets, false);
    if (project->GetVideoOffsets() != offsets)
        setModified(true);
    project->SetVideoOffsets(offsets);
    onPlayerTotal(0);
}

void MainWindow::onSoundSyncReject()
{
    previewSetOffsets(project->GetVideoOffsets(), false);
}

void MainWindow::connectPreview()
{
    preview = std::make_unique<VideoStitcherPreview>(nullptr);
    connect(&playFollowTimer, &QTimer::timeout, this, &MainWindow::previewFollowPlay);
    connect(preview.get(), &VideoStitcherPreview::isWorking, &waitAnimation, &QWidget::setVisible);
    connect(preview.get(), &VideoStitcherPreview::totalTimeChanged, this, &MainWindow::onPlayerTotal);
    connect(preview.get(), &VideoStitcherPreview::previewDone, this,
            [this](const QImage& image) { ui.framePixmap->setImage(MainWindow::OpaquePart(image)); });
    previewSeekConnection = connect(ui.widgetTimeLine, qOverload<int>(&ZuiWidgetTimeLineSeeker::seek),
                                    preview.get(), &VideoStitcherPreview::needTime);
}

void MainWindow::previewSetPano(const QString& pano, int time)
{
    preview->setPano(pano, time);
}

void MainWindow::previewSetOffsets(const QMap<QString, int>& offsets, bool loop)
{
    preview->setSyncOffsets(offsets, loop);
}

void MainWindow::previewNeedTime(int time)
{
    preview->needTime(time);
}
