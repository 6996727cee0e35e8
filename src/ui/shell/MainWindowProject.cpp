// Project files of the main window: the video import, open, save, close, the recent
// files, the dropped project and the question before a project is given up.
#include "ui/shell/MainWindow.h"

#include "DAzido/ZSettingsManager.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/MainWindowDetail.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/GraphicsItemVideo.h"
#include "ui/widgets/ZuiMediaObject.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "ui/widgets/ZuiWidgetVideoPlayer.h"
#include "video/read/VideoReader.h"
#include "video/workflow/VideoProject.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <algorithm>
#include <utility>

QAction* MainWindow::newRecentEntry(const QString& file)
{
    auto* action = new QAction(this);
    action->setText(file);
    action->setData(file);
    connect(action, &QAction::triggered, this, &MainWindow::openRecentFile);
    return action;
}

void MainWindow::addRecentFile(const QString& file)
{
    QMenu* menu = ui.actionRecentFiles->menu();
    QList<QAction*> list{newRecentEntry(file)};
    for (QAction* a : menu->actions())
    {
        if (list.size() < MainWindowDetail::RecentFilesKept && a->data().toString() != file)
            list.append(a);
        else
            a->deleteLater();
    }
    for (QAction* a : menu->actions())
        menu->removeAction(a);
    menu->addActions(list);
    ui.actionRecentFiles->setVisible(true);
    storeRecentFiles();
}

void MainWindow::storeRecentFiles()
{
    // Stored at once: a crash must not cost the list.
    QStringList recent;
    for (QAction* a : ui.actionRecentFiles->menu()->actions())
        recent.append(a->data().toString());
    store->setValue(QStringLiteral("application/recentFiles"), recent);
    store->settings().sync();
}

void MainWindow::onDragVideo(QStringList files)
{
    using namespace MainWindowDetail;
    if (files == videos)
        return;

    // A rejected import leaves the videos that were there.
    QList<double> rates;
    if (!files.isEmpty())
    {
        QStringList unreadable;
        for (const QString& file : files)
        {
            const double rate = QFileInfo(file).isFile() ? ProbeVideoFramerate(file, 0) : 0.0;
            rates.append(rate);
            if (!(rate > 0.0))
                unreadable.append(QDir::toNativeSeparators(file));
        }
        if (!unreadable.isEmpty())
        {
            onErrorMessage(Tr("Not a video file that can be read:") + QLatin1Char('\n') +
                           unreadable.join(QLatin1Char('\n')));
            return;
        }
        if (std::any_of(rates.begin(), rates.end(), [&](double r) { return r != rates.first(); }))
        {
            QStringList lines;
            for (int i = 0; i < files.size(); ++i)
                lines.append(Tr("%1: %2 fps").arg(QDir::toNativeSeparators(files.at(i))).arg(rates.at(i)));
            onErrorMessage(Tr("All video files must have same framerate.") + QLatin1Char('\n') +
                           lines.join(QLatin1Char('\n')));
            return;
        }
    }

    // In the project's own order, so that the same set keeps its offsets.
    QStringList sorted = files;
    sorted.sort();
    // The project's videos come back from another folder: nothing of the project goes.
    const QMap<QString, QString> moved = loadingProject ? QMap<QString, QString>() : movedVideos(sorted);
    const bool relocated = !moved.isEmpty();
    if (std::exchange(askBeforeReplacing, false) && !relocated && !mayReplaceVideos(sorted))
        return;
    if (!files.isEmpty())
        soundSync->setFramerate(rates.first());
    QMap<QString, int> movedOffsets;
    if (relocated)
    {
        const QMap<QString, int> offsets = project->GetVideoOffsets();
        for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
            movedOffsets.insert(moved.value(it.key(), it.key()), it.value());
        QStringList still;
        for (const QString& v : std::as_const(missingVideos))
            if (!moved.contains(v))
                still.append(v);
        missingVideos = still;
    }
    const bool otherSet = sorted != videos && !relocated;
    if (otherSet && !loadingProject)
        missingVideos.clear();
    if (otherSet)
    {
        // Other videos: the time line is theirs, In and Out included, once they say
        // how long they are.
        ui.widgetTimeLine->setTotalTime(0);
        ui.widgetTimeLine->setRangeTime(0, 0);
        ui.widgetTimeLine->setCurrentTime(0);
    }

    soundSync->hide();
    players.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (tickConnection)
        disconnect(tickConnection);
    videoTiles.clear();
    videoColumns = 0;
    videoScene->clear();
    firstPlayer = nullptr;

    for (int i = 0; i < files.size(); ++i)
    {
        auto* item = new GraphicsItemVideo(videoScene, files.at(i));
        item->setPreferredSize(250, 250);
        videoTiles.append(item);
        // A tile takes its size once its player knows the video, and the user may move it.
        connect(item, &QGraphicsWidget::geometryChanged, this, &MainWindow::refitVideoTiles);
        ZuiWidgetVideoPlayer* player = item->player();
        connect(player->mediaObject(), &ZuiMediaObject::totalTimeChanged, this, &MainWindow::onPlayerTotal);
        if (ui.checkBoxSourcesSeeking->isChecked())
            connectPlayer(player, true);
        connect(player, &ZuiWidgetVideoPlayer::onSeek, ui.widgetTimeLine, &ZuiWidgetTimeLineSeeker::setCurrentTime);
        if (!firstPlayer)
            firstPlayer = player;
        players.insert(files.at(i), player);
    }
    fitVideoTiles();

    project->SetVideos(sorted);
    videos = project->GetVideos();
    // The moved videos keep their offsets; the ones still missing stay in the project.
    if (relocated)
        project->SetVideoOffsets(movedOffsets);
    for (auto it = players.cbegin(); it != players.cend(); ++it)
        it.value()->setSeekOffset(project->GetVideoOffsets().value(it.key(), 0));
    setModified(true);
    previewSetOffsets(project->GetVideoOffsets(), false);
    // A media backend may report the length while the player is being made, before
    // the connection above exists.
    onPlayerTotal(0);

    ui.pushButtonStitch->setEnabled(videos.size() > 1 && !workerRunning());
    ui.pushButtonAdjustSync->setEnabled(videos.size() > 1);
    ui.widgetTimeLine->setEnabled(!videos.isEmpty());

    // Panoramas made from other videos leave with the old videos; a video that is only
    // missing is no other video.
    const QStringList known = knownVideos();
    int k = 0;
    for (QGraphicsItem* sceneItem : panoScene->items())
    {
        auto* item = dynamic_cast<GraphicsItemPano*>(sceneItem);
        if (!item)
            continue;
        const QString path = item->path();
        // A panorama whose pictures name no video that exists stays with any videos.
        const QStringList made = panoSources(item);
        if (made.isEmpty() || made == known)
        {
            item->setPos(k * PanoStep, 0);
            ++k;
        }
        else
        {
            panoItems.remove(path);
            project->RemovePano(path);
            panoScene->removeItem(item);
            delete item;
        }
    }

    QApplication::restoreOverrideCursor();
    labelDropVideos.setVisible(videos.isEmpty());
    labelDropPanos.setVisible(project->GetPanos().isEmpty());
}

void MainWindow::importVideos(const QStringList& files)
{
    using namespace MainWindowDetail;
    const QStringList types = VideoExtensions();
    QStringList taken;
    QStringList leftOut;
    for (const QString& file : files)
        (types.contains(QFileInfo(file).suffix(), Qt::CaseInsensitive) ? taken : leftOut).append(file);
    if (!leftOut.isEmpty())
    {
        QStringList lines{Tr("These files are not of a video type that can be read and are left out:")};
        for (const QString& file : std::as_const(leftOut))
            lines.append(QDir::toNativeSeparators(file));
        QMessageBox::warning(this, Tr("Import videos"), lines.join(QLatin1Char('\n')));
    }
    if (taken.isEmpty())
        return;
    askBeforeReplacing = true;
    onDragVideo(taken);
    askBeforeReplacing = false; // also when onDragVideo returned before asking
}

namespace MainWindowDetail
{
// How many of the last folders and the file name two paths share.
int CommonTail(const QString& a, const QString& b)
{
    const QStringList x = QDir::cleanPath(a).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList y = QDir::cleanPath(b).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int n = 0;
    while (n < x.size() && n < y.size() && x.at(x.size() - 1 - n) == y.at(y.size() - 1 - n))
        ++n;
    return n;
}
}

QMap<QString, QString> MainWindow::movedVideos(const QStringList& sorted) const
{
    using namespace MainWindowDetail;
    const QStringList known = knownVideos();
    QStringList gone;
    for (const QString& v : known)
        if (!sorted.contains(v) && !QFileInfo(v).isFile())
            gone.append(v);
    QMap<QString, QString> moved;
    for (const QString& file : sorted)
    {
        if (known.contains(file))
            continue;
        // The missing video of the same name; cameras of one make name their files alike,
        // so among several the one whose folders match furthest up, when only one does.
        QString best;
        int bestTail = 0;
        bool tie = false;
        for (const QString& v : std::as_const(gone))
        {
            const int tail = CommonTail(v, file);
            if (tail == 0 || moved.contains(v))
                continue;
            if (tail > bestTail)
            {
                best = v;
                bestTail = tail;
                tie = false;
            }
            else if (tail == bestTail)
            {
                tie = true;
            }
        }
        if (best.isEmpty() || tie)
            return {};
        moved.insert(best, file);
    }
    // Every video of the project that is there stays.
    for (const QString& v : known)
        if (QFileInfo(v).isFile() && !sorted.contains(v))
            return {};
    return moved;
}

QStringList MainWindow::FindMovedVideos(const QStringList& missing, const QString& folder)
{
    QStringList found;
    const QDir root(folder);
    for (const QString& v : missing)
    {
        // In the folder by name, or below it in the folders the video was in (one card a
        // camera, each in a folder of its own): the longest such place first.
        const QStringList parts = QDir::cleanPath(v).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype k = parts.size() - 1; k >= 1; --k)
        {
            const QString candidate = QDir::cleanPath(root.absoluteFilePath(parts.mid(parts.size() - k).join(QLatin1Char('/'))));
            if (QFileInfo(candidate).isFile() && !found.contains(candidate))
            {
                found.append(candidate);
                break;
            }
        }
    }
    return found;
}

void MainWindow::lookForMissingVideos()
{
    using namespace MainWindowDetail;
    const QString start = projectFile.isEmpty() ? QDir::homePath() : QFileInfo(projectFile).absolutePath();
    const QString folder = QFileDialog::getExistingDirectory(this, Tr("The folder the videos are in now"), start,
                                                             ZuiKit::FileDialogOptions() | QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    QStringList back = videos + FindMovedVideos(missingVideos, folder);
    back.sort();
    // Only as the project's own videos: a set it cannot tell apart is not taken.
    if (!movedVideos(back).isEmpty())
        onDragVideo(back);
    if (!missingVideos.isEmpty())
        reportMissingVideos();
}

QStringList MainWindow::missingVideosReport() const
{
    using namespace MainWindowDetail;
    QStringList lines;
    if (missingVideos.isEmpty())
        return lines;
    lines.append(Tr("Video files of the project cannot be found:"));
    for (const QString& v : missingVideos)
        lines.append(QDir::toNativeSeparators(v));
    QStringList waiting;
    for (const QString& p : project->GetPanos())
    {
        const GraphicsItemPano* item = panoItems.value(p);
        if (!item)
            continue;
        const QStringList made = panoSources(item);
        if (std::any_of(missingVideos.begin(), missingVideos.end(), [&](const QString& v) { return made.contains(v); }))
            waiting.append(QDir::toNativeSeparators(p));
    }
    if (!waiting.isEmpty())
    {
        lines.append(Tr("These reference panoramas cannot be rendered until the videos are back:"));
        lines += waiting;
    }
    return lines;
}

void MainWindow::reportMissingVideos(const QStringList& more)
{
    using namespace MainWindowDetail;
    QStringList lines = missingVideosReport() + more;
    QMessageBox box(QMessageBox::Critical, Tr("Error message"), lines.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    QPushButton* look = box.addButton(Tr("Look in a folder..."), QMessageBox::ActionRole);
    box.setDefaultButton(look);
    box.exec();
    if (box.clickedButton() == look)
        lookForMissingVideos();
}

bool MainWindow::mayReplaceVideos(const QStringList& sorted, const QString& pano)
{
    using namespace MainWindowDetail;
    const auto names = [](const QStringList& paths) {
        QStringList out;
        for (const QString& p : paths)
            out.append(QFileInfo(p).fileName());
        return out.join(QStringLiteral(", "));
    };
    QStringList lines;
    QStringList gone;
    for (const QString& v : knownVideos())
        if (!sorted.contains(v))
            gone.append(v);
    if (!gone.isEmpty())
        lines.append(Tr("Videos: %1").arg(names(gone)));
    // The project keeps its offsets only for the same set of videos.
    const QMap<QString, int> offsets = project->GetVideoOffsets();
    if (offsets.keys() != sorted)
    {
        QStringList shifted;
        for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
            if (it.value() != 0)
                shifted.append(Tr("%1 (%2 ms)").arg(QFileInfo(it.key()).fileName()).arg(it.value()));
        if (!shifted.isEmpty())
            lines.append(Tr("Synchronisation offsets: %1").arg(shifted.join(QStringLiteral(", "))));
    }
    if (sorted != videos)
    {
        qint64 start = 0, end = 0;
        ui.widgetTimeLine->getRangeTime(start, end);
        if (start > 0 || (end > 0 && end < ui.widgetTimeLine->totalTime()))
            lines.append(Tr("In and Out: %1 s to %2 s")
                             .arg(QLocale().toString(double(start) / 1000.0, 'f', 3))
                             .arg(QLocale().toString(double(end) / 1000.0, 'f', 3)));
    }
    QStringList panos;
    for (auto it = panoItems.cbegin(); it != panoItems.cend(); ++it)
    {
        const QStringList made = panoSources(it.value());
        if (!made.isEmpty() && made != sorted)
            panos.append(it.key());
    }
    if (!panos.isEmpty())
        lines.append(Tr("Reference panoramas: %1").arg(names(panos)));
    if (lines.isEmpty())
        return true;

    if (workerRunning())
    {
        if (QMessageBox::question(this, Tr("Task running"), Tr("A task is running. Abort it?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return false;
        stopWorker();
    }
    // A panorama's videos come with it, unasked for: the question says whose they are.
    QString text = pano.isEmpty()
                       ? Tr("The new videos replace the project's videos. This goes:")
                       : Tr("The reference panorama %1 brings its own videos (%2), which replace the project's videos. "
                            "This goes:")
                             .arg(QFileInfo(pano).fileName(), names(sorted));
    text += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    auto buttons = QMessageBox::Yes | QMessageBox::Cancel;
    if (projectModified)
    {
        text += QStringLiteral("\n\n") + Tr("The project has unsaved changes.");
        buttons |= QMessageBox::Save;
    }
    QMessageBox box(QMessageBox::Question, Tr("Replace the videos"), text, buttons, this);
    box.button(QMessageBox::Yes)->setText(Tr("Replace"));
    if (projectModified)
        box.button(QMessageBox::Save)->setText(Tr("Save, then replace"));
    box.setDefaultButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::Save)
    {
        on_actionSaveProject_triggered();
        // A cancelled file dialog or a failed write keeps the project.
        return !projectModified;
    }
    return answer == QMessageBox::Yes;
}

void MainWindow::loadFileToOpen()
{
    if (fileToOpen.isEmpty())
        return;
    const QString file = fileToOpen;
    fileToOpen.clear();
    openProject(file);
}

bool MainWindow::loadProject(QString filename)
{
    using namespace MainWindowDetail;
    VideoProject read;
    if (!read.Read(filename))
        return false;
    resetProject();
    // What the status bar said was about the project before (a closed project's last
    // render report stays until another is opened).
    statusBar()->clearMessage();
    *project = read;
    projectFile = filename;
    const QStringList panos = project->GetPanos();
    const QStringList projectVideos = project->GetVideos();
    const QMap<QString, int> offsets = project->GetVideoOffsets();
    const qint64 start = project->GetStartTime();
    const qint64 end = project->GetEndTime();
    const qint64 current = project->GetCurrentTime();
    const QString currentPano = project->GetCurrentPano();
    // A video that has gone (a card not mounted) stays in the project with its offset
    // and its panoramas; the others are shown.
    QStringList present;
    QStringList missing;
    for (const QString& v : projectVideos)
        (QFileInfo(v).isFile() ? present : missing).append(v);
    loadingProject = true;
    missingVideos = missing;
    panosLeftOut.clear();
    onDragVideo(present);
    onDragPano(panos);
    loadingProject = false;
    // The panoramas of the file in its order, whatever the import did.
    project->panos.clear();
    for (const QString& p : panos)
        if (panoItems.contains(p))
            project->panos.append(p);
    project->panoOutputs = read.panoOutputs;
    project->SetCurrentPano(currentPano);

    QStringList lines;
    if (!panosLeftOut.isEmpty())
    {
        lines.append(Tr("These reference panoramas were made from other videos and are left out:"));
        for (const QString& p : std::as_const(panosLeftOut))
            lines.append(QDir::toNativeSeparators(p));
    }
    project->SetVideoOffsets(offsets);
    previewSetOffsets(offsets, false);

    ZuiWidgetTimeLineSeeker* t = ui.widgetTimeLine;
    t->setTotalTime(int(std::max<qint64>({qint64(t->totalTime()), end + 1, current + 1})));
    t->setRangeTime(start, end);
    t->setCurrentTime(current);
    project->SetStartTime(start);
    project->SetEndTime(end);
    project->SetCurrentTime(current);
    // Players that already know their length have reported it before these times.
    onPlayerTotal(0);
    if (!currentPano.isEmpty() && panoItems.contains(currentPano))
    {
        project->SetCurrentPano(currentPano);
        panoItems.value(currentPano)->setSelected(true);
    }
    else if (currentPano.isEmpty())
    {
        previewSetPano(QString(), 0);
    }

    for (const QString& v : std::as_const(videos))
    {
        if (ZuiWidgetVideoPlayer* p = players.value(v))
        {
            p->setSeekOffset(offsets.value(v, 0));
            p->seek(current);
        }
    }

    addRecentFile(filename);
    // Panoramas left out are less than the file holds: saving that is the user's choice.
    setModified(!panosLeftOut.isEmpty());
    updateTitle();
    // Videos moved to another folder or disk can be looked for there.
    if (!missingVideos.isEmpty())
        reportMissingVideos(lines);
    else if (!lines.isEmpty())
        onErrorMessage(lines.join(QLatin1Char('\n')));
    return true;
}

void MainWindow::onWakeUp(const QString& argv)
{
    onWakeUpFiles(argv.split(QLatin1Char('"'), Qt::SkipEmptyParts));
}

void MainWindow::onWakeUpFiles(const QStringList& files)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    if (files.isEmpty())
        return;
    // As at the first start: a project whatever its name ends in, and a file that is
    // none is said so.
    openProject(files.first());
}

void MainWindow::on_actionOpenVideos_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/video");
    QStringList patterns;
    for (const QString& type : VideoExtensions())
        patterns << QStringLiteral("*.") + type << QStringLiteral("*.") + type.toUpper();
    const QString name = Tr("Video files") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    QString selected = name;
    const QStringList files = QFileDialog::getOpenFileNames(
        this, Tr("Open video files"), ExistingFolder(store->readString(key, MoviesFolder())),
        name + QStringLiteral(";;") + Tr("All files") + QStringLiteral("(*.*)"), &selected, ZuiKit::FileDialogOptions());
    if (files.isEmpty())
        return;
    store->setValue(key, QFileInfo(files.first()).absolutePath());
    importVideos(files);
}

void MainWindow::on_actionOpenPanoramas_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/pano");
    const QString name = Tr("Panorama files") + QStringLiteral(" (*.pano)");
    QString selected = name;
    const QStringList files = QFileDialog::getOpenFileNames(this, Tr("Open panorama files"),
                                                            ExistingFolder(store->readString(key, DesktopFolder())), name, &selected,
                                                            ZuiKit::FileDialogOptions());
    if (files.isEmpty())
        return;
    store->setValue(key, QFileInfo(files.first()).absolutePath());
    onDragPano(files);
}

void MainWindow::on_actionOpenProject_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/project");
    const QString name = Tr("Project file") + QStringLiteral(" (*.qvid)");
    QString selected = name;
    const QString file = QFileDialog::getOpenFileName(this, Tr("Open project file"),
                                                      ExistingFolder(store->readString(key, DesktopFolder())), name, &selected,
                                                      ZuiKit::FileDialogOptions());
    if (file.isEmpty())
        return;
    store->setValue(key, QFileInfo(file).absolutePath());
    openProject(file);
}

bool MainWindow::writeProject(const QString& file)
{
    QString error;
    if (!project->Write(file, &error))
    {
        setModified(true);
        onErrorMessage(MainWindowDetail::Tr("Can't write project file %1").arg(QDir::toNativeSeparators(file)) +
                       (error.isEmpty() ? QString() : QStringLiteral("\n") + error));
        return false;
    }
    setModified(false);
    addRecentFile(file);
    return true;
}

void MainWindow::on_actionSaveProject_triggered()
{
    if (projectFile.isEmpty())
        on_actionSaveProjectAs_triggered();
    else
        writeProject(projectFile);
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
    using namespace MainWindowDetail;
    const QString key = QStringLiteral("application/folders/project");
    QString start = projectFile;
    if (start.isEmpty())
    {
        const QStringList v = project->GetVideos();
        start = v.isEmpty() ? ExistingFolder(store->readString(key, DesktopFolder())) : QFileInfo(v.first()).absolutePath();
    }
    const QString name = Tr("Project file") + QStringLiteral(" (*.qvid)");
    QString selected = name;
    QString file =
        QFileDialog::getSaveFileName(this, Tr("Save project file"), start, name, &selected, ZuiKit::FileDialogOptions());
    if (file.isEmpty())
        return;
    // A name without an extension gets the project's, so that the Open dialog shows it;
    // the dialog confirmed the name typed, not this one.
    if (QFileInfo(file).suffix().isEmpty())
    {
        file += QStringLiteral(".qvid");
        if (QFileInfo::exists(file) &&
            QMessageBox::question(this, Tr("Save project file"),
                                  Tr("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(file)),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    store->setValue(key, QFileInfo(file).absolutePath());
    projectFile = file;
    writeProject(file);
    updateTitle();
}

void MainWindow::resetProject()
{
    missingVideos.clear();
    onDragVideo(QStringList());
    panoScene->clear();
    panoItems.clear();
    *project = VideoProject();
    projectFile.clear();
    // A shorter next import must not inherit this project's out point.
    ui.widgetTimeLine->setTotalTime(0);
    ui.widgetTimeLine->setRangeTime(0, 0);
    ui.widgetTimeLine->setCurrentTime(0);
    ui.framePixmap->setPixmap(QPixmap());
    labelDropVideos.setVisible(true);
    labelDropPanos.setVisible(true);
    setModified(false);
    updateTitle();
}

void MainWindow::on_actionCloseProject_triggered()
{
    if (!mayDiscardProject())
        return;
    // Nothing of the closed project stays: panoramas, times, rules and file name go too.
    resetProject();
}

void MainWindow::openRecentFile()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString file = action->data().toString();
    // Read before the project is given up: an entry that no longer opens costs nothing.
    if (!IsReadableProject(file) || (mayDiscardProject() && !loadProject(file)))
    {
        reportUnreadable(file);
        QMenu* menu = ui.actionRecentFiles->menu();
        menu->removeAction(action);
        action->deleteLater();
        if (menu->actions().isEmpty())
            ui.actionRecentFiles->setVisible(false);
        storeRecentFiles();
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (data->hasUrls() && QFileInfo(data->urls().first().toLocalFile()).suffix().toLower() == QLatin1String("qvid"))
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (data->hasUrls() && QFileInfo(data->urls().first().toLocalFile()).suffix().toLower() == QLatin1String("qvid"))
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* e)
{
    QMainWindow::dragLeaveEvent(e);
}

void MainWindow::dropEvent(QDropEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (!data->hasUrls())
        return;
    const QString file = data->urls().first().toLocalFile();
    if (QFileInfo(file).suffix().toLower() != QLatin1String("qvid"))
        return;
    e->setDropAction(Qt::CopyAction);
    e->accept();
    openProject(file);
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    if (!mayDiscardProject())
    {
        e->ignore();
        return;
    }
    stopWorker();
    QMainWindow::closeEvent(e);
}

bool MainWindow::mayDiscardProject()
{
    using namespace MainWindowDetail;
    if (workerRunning())
    {
        QMessageBox box(QMessageBox::Question, Tr("Task running"), Tr("A task is running. Abort it?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        // A batch goes whole: the jobs still waiting in it are named.
        const QStringList waiting = runningBatchWaiting();
        if (!waiting.isEmpty())
            box.setInformativeText(Tr("The batch jobs not yet rendered are lost with it: %1")
                                       .arg(waiting.join(QStringLiteral(", "))));
        if (box.exec() != QMessageBox::Yes)
            return false;
        stopWorker();
    }
    const bool jobsWaiting = !batchJobs.isEmpty();
    if (!projectModified && !jobsWaiting)
        return true;
    const QString text = projectModified ? Tr("The project has been modified. Save the changes?")
                                         : Tr("The prepared batch jobs have not been rendered. Close anyway?");
    const auto buttons = projectModified ? QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel
                                         : QMessageBox::Discard | QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, Tr("Unsaved changes"), text, buttons, this);
    box.setDefaultButton(projectModified ? QMessageBox::Save : QMessageBox::Cancel);
    // The jobs are not part of the project file: saving does not keep them either.
    if (jobsWaiting)
        box.setInformativeText(Tr("These batch jobs are lost: %1. Cancel keeps them; render them first with the batch button.")
                                   .arg(JobNames(batchJobs).join(QStringLiteral(", "))));
    const auto answer = box.exec();
    if (answer != QMessageBox::Save && answer != QMessageBox::Discard)
        return false;
    if (answer == QMessageBox::Save)
    {
        on_actionSaveProject_triggered();
        // A cancelled file dialog or a failed write keeps the project.
        if (projectModified)
            return false;
    }
    discardBatchJobs();
    return true;
}

bool MainWindow::IsReadableProject(const QString& file)
{
    VideoProject probe;
    return probe.Read(file);
}

void MainWindow::openProject(const QString& file)
{
    // A file that cannot be read changes nothing: asked about the open project, the
    // running task and the batch jobs only when this one will replace them.
    if (!IsReadableProject(file))
    {
        reportUnreadable(file);
        return;
    }
    if (mayDiscardProject() && !loadProject(file))
        reportUnreadable(file);
}

void MainWindow::reportUnreadable(const QString& file)
{
    VideoProject probe;
    QString why;
    probe.Read(file, &why);
    onErrorMessage(MainWindowDetail::Tr("The project %1 cannot be opened.").arg(QDir::toNativeSeparators(file)) +
                   (why.isEmpty() ? QString() : QStringLiteral("\n") + why));
}

void MainWindow::setModified(bool modified)
{
    projectModified = modified;
    setWindowModified(modified);
}
