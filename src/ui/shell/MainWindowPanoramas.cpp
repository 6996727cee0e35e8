// The reference panoramas of the main window: stitch-as, the panorama strip, and the
// edit and remove buttons.
#include "ui/shell/MainWindow.h"

#include "DAzido/ZSettingsManager.h"
#include "ZImage/ImageLoadSettings.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "ui/kit/ZuiFramePixmap.h"
#include "ui/kit/ZuiGroupBoxDrop.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/UICameraSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/MainWindowDetail.h"
#include "ui/widgets/GraphicsItemPano.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/PanoVideo.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <algorithm>
#include <unistd.h>

// Adds the files one after another, asking before the project's videos are replaced. addPano
// returns false only when the user keeps the present videos, and that refusal ends the whole drop,
// so the remaining files are not tried.
void MainWindow::onDragPano(QStringList files)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QString& f : files)
        if (!addPano(f, true))
            break;
    QApplication::restoreOverrideCursor();
}

// Runs the same path as a drop but with asking switched off, so a panorama made from other videos
// brings them in without a question.
void MainWindow::onPanoCreated(QString file)
{
    addPano(file, false);
}

QStringList MainWindow::knownVideos() const
{
    // Missing videos count as known, so a panorama made from them still matches the project. The
    // list is sorted because callers compare it as a whole with the sorted result of panoSources.
    QStringList known = videos + missingVideos;
    known.sort();
    return known;
}

QStringList MainWindow::panoSources(const GraphicsItemPano* item) const
{
    const QStringList known = knownVideos();
    QStringList made;
    for (const QString& picture : item->pictures())
    {
        // A video is kept when the project knows it, even if its file is missing, or when it
        // exists on disk. Several pictures of one video add it once.
        const QString video = PanoVideo::VideoOfPicture(picture, known);
        if (!made.contains(video) && (known.contains(video) || QFileInfo::exists(video)))
            made.append(video);
    }
    made.sort();
    return made;
}

bool MainWindow::addPano(const QString& file, bool ask)
{
    using namespace MainWindowDetail;
    // Done before the duplicate check, so a panorama already in the strip whose file had dropped
    // out of the watcher is watched again when it is added once more.
    if (QFileInfo::exists(file))
        panoWatcher.addPath(file);
    // A duplicate counts as success, so that a drop of several files goes on with the next one.
    if (panoItems.contains(file))
        return true;
    const QColor caption = ui.groupBoxPano->palette().color(QPalette::Text);
    auto* item = new GraphicsItemPano(nullptr, file, caption);
    // The panorama brings the videos its pictures were taken from; the same videos in
    // another order are no new import (their offsets stay).
    const QStringList made = panoSources(item);
    // Both lists are sorted, so this compares the sets of videos. A panorama made from a and b
    // differs from a project holding a, b and c. When no source is known, the panorama is accepted
    // without touching the videos.
    const bool otherVideos = !made.isEmpty() && made != knownVideos();
    // While a project is being read its own videos must stand, so the panorama is only noted as
    // left out. The item is not in a scene yet and has to be deleted here; true tells the caller
    // that nobody refused.
    if (otherVideos && loadingProject)
    {
        panosLeftOut.append(file);
        delete item;
        return true;
    }
    // Other videos replace the project's: asked first, naming what goes.
    if (otherVideos && ask && !mayReplaceVideos(made, file))
    {
        delete item;
        return false;
    }
    panoScene->addItem(item);
    item->setPos(panoItems.size() * PanoStep, 0);
    panoItems.insert(file, item);
    project->AddPano(file);
    setModified(true);
    // The import comes last, when the panorama is already in the strip, the map and the project.
    if (otherVideos)
        onDragVideo(made);
    labelDropPanos.setVisible(project->GetPanos().isEmpty());
    return true;
}

bool MainWindow::FolderWritable(const QString& folder)
{
    // The name is encoded as the file system expects it. A folder that does not exist fails the
    // call too and so counts as not writable.
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// Tries the videos' folder, then the saved project's folder, and asks only when neither can be
// written. There must be at least one video, because the first one's path is read without a check.
QString MainWindow::stitchFolder()
{
    using namespace MainWindowDetail;
    // Beside the videos the panorama finds its videos by itself; from read-only media
    // (a camera card, a share) it finds them among the project's by name.
    const QString beside = QFileInfo(videos.first()).absolutePath();
    if (folderWritable(beside))
        return beside;
    const QString own = projectFile.isEmpty() ? QString() : QFileInfo(projectFile).absolutePath();
    if (!own.isEmpty() && folderWritable(own))
        return own;
    // No project saved yet: the user says where the pictures and the panorama go, so
    // that they can be found (and edited or cleaned up) later.
    const QString chosen = QFileDialog::getExistingDirectory(
        this, Tr("The folder of the videos cannot be written: choose a folder for the reference panorama"),
        own.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : own,
        ZuiKit::FileDialogOptions() | QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return QString();
    // The chosen folder is tested like the others, so the task is never handed one that fails the
    // check.
    if (!folderWritable(chosen))
    {
        onErrorMessage(Tr("The folder cannot be written: %1").arg(QDir::toNativeSeparators(chosen)));
        return QString();
    }
    return QDir(chosen).absolutePath();
}

// Common end of the three stitch commands. Camera settings must be in place before the call;
// templatePath is empty except when a panorama file serves as the model.
void MainWindow::startStitchAs(const QString& templatePath)
{
    QString folder;
    if (!videos.isEmpty())
    {
        // Asked only with videos present, since stitchFolder reads the first one. Without a folder
        // no task starts, so the controls are enabled again.
        folder = stitchFolder();
        if (folder.isEmpty())
        {
            enableThreadedActions(true);
            return;
        }
    }
    // The start controls go off before the worker gets its task, so a second start cannot come in
    // between.
    disableStartControls();
    panoVideo->SetTaskStitchAs(templatePath, folder);
    startTask(MainWindowDetail::Tr("Creating some references panoramas"));
}

void MainWindow::on_actionStitchAsActionCam_triggered()
{
    // Set before the check for a running task, so the button takes over the last chosen command
    // even when nothing is started.
    ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsActionCam);
    if (workerRunning())
        return;
    // These are shared settings, not arguments of the task, so they are written before the start.
    // Either object may be absent and is then skipped.
    if (ImageLoadSettings* load = ImageLoadSettings::Global())
    {
        load->forcedFocal = 15.0;
        load->forcedLens = 1;
    }
    if (PanoDatas* preset = EngineGlobals::DefaultPreset())
        preset->optimOptions.Reset(3);
    startStitchAs(QString());
}

void MainWindow::on_actionStitchAs_triggered()
{
    ui.pushButtonStitch->setDefaultAction(ui.actionStitchAs);
    if (workerRunning())
        return;
    UICameraSettings dialog(store);
    // Cancelling the dialog starts nothing; the new default action of the button stays.
    if (dialog.exec() != QDialog::Accepted)
        return;
    startStitchAs(QString());
}

void MainWindow::on_actionStitchAsPano_triggered()
{
    using namespace MainWindowDetail;
    ui.pushButtonStitch->setDefaultAction(ui.actionStitchAsPano);
    if (workerRunning())
        return;
    const QString key = QStringLiteral("application/folders/panoref");
    const QString name = Tr("Panorama file") + QStringLiteral(" (*.pano)");
    QString selected = name;
    const QString file = QFileDialog::getOpenFileName(this, Tr("Choose reference panorama file"),
                                                      ExistingFolder(store->readString(key, DesktopFolder())), name, &selected,
                                                      ZuiKit::FileDialogOptions());
    if (file.isEmpty())
        return;
    // The folder is remembered only after a file was chosen, so a cancelled dialog leaves the
    // stored one as it was.
    store->setValue(key, QFileInfo(file).absolutePath());
    startStitchAs(file);
}

QImage MainWindow::OpaquePart(const QImage& image)
{
    // Without an alpha channel there is nothing to cut, so the image goes back unchanged, as a
    // null image does.
    if (image.isNull() || !image.hasAlphaChannel())
        return image;
    // This format stores each pixel as one QRgb, which the cast of the scan lines below relies on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The bounds start inside out, so the first visible pixel sets all four. A right edge still at
    // -1 afterwards means that the image is fully transparent, and it is returned whole.
    int left = argb.width(), right = -1, top = argb.height(), bottom = -1;
    for (int y = 0; y < argb.height(); ++y)
    {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0)
        return image;
    // Both corners belong to the rectangle: left 2 and right 5 give a width of 4.
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

bool MainWindow::IsCompletePanoFile(const QString& file)
{
    QFile f(file);
    // A shorter file cannot hold the ending, and the seek below would go to a negative position.
    if (!f.open(QIODevice::ReadOnly) || f.size() < 16)
        return false;
    // A finished panorama file ends with the thumbnail's closing tag and two CR LF.
    f.seek(f.size() - 16);
    // The tag is 12 bytes long and the two line ends take the other 4 of the 16, so it must stand
    // exactly here; one extra byte at the end makes the test fail.
    return f.read(12).contains("</Thumbnail>");
}

void MainWindow::onPanoUpdated(QString file)
{
    // A file saved by replacing it is no longer watched: its next change would go unseen.
    if (panoItems.contains(file) && QFileInfo::exists(file) && !panoWatcher.files().contains(file))
        panoWatcher.addPath(file);
    // A file still being written is left alone; the strip keeps the old state until a later call
    // finds it complete.
    if (!IsCompletePanoFile(file) || !panoItems.contains(file))
        return;
    GraphicsItemPano* item = panoItems.value(file);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    item->LoadPano();
    QApplication::restoreOverrideCursor();
    const QStringList made = panoSources(item);
    if (!made.isEmpty() && made != knownVideos())
    {
        // Rewritten from other videos: they replace the project's only as an import does,
        // after asking. Kept, the project's videos do not fit this panorama any more.
        if (!mayReplaceVideos(made, file))
        {
            // The panorama leaves the map, the project and the scene before it is deleted.
            // removeItem hands ownership to the caller, hence the delete.
            panoItems.remove(file);
            project->RemovePano(file);
            panoScene->removeItem(item);
            delete item;
            setModified(true);
            labelDropPanos.setVisible(project->GetPanos().isEmpty());
            statusBar()->showMessage(
                MainWindowDetail::Tr("The reference panorama %1 is now made from other videos and has been removed.")
                    .arg(QDir::toNativeSeparators(file)));
            // Refreshes buttons and preview, which may still show the removed panorama.
            onPanoSelectionChanged();
            return;
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        onDragVideo(made);
        QApplication::restoreOverrideCursor();
    }
    onPanoSelectionChanged();
}

void MainWindow::on_pushButtonEditPanorama_clicked()
{
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    if (selected.isEmpty())
        return;
    const QString file = selected.first()->data(0).toString();
    // Without a program for ".pano" files nothing would be seen to happen.
    if (!openUrl(QUrl::fromLocalFile(file)))
        onErrorMessage(MainWindowDetail::Tr("The panorama %1 cannot be opened for editing: no program could be "
                                            "started for it.")
                           .arg(QDir::toNativeSeparators(file)));
}

void MainWindow::on_pushButtonRemovePanorama_clicked()
{
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    if (selected.isEmpty())
        return;
    QGraphicsItem* item = selected.first();
    // The path is copied out first, because the map and the project are keyed by it and the item
    // is deleted below.
    const QString path = item->data(0).toString();
    panoItems.remove(path);
    project->RemovePano(path);
    panoScene->removeItem(item);
    delete item;
    setModified(true);
    labelDropPanos.setVisible(project->GetPanos().isEmpty());
}

void MainWindow::onPanoSelectionChanged()
{
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    const bool any = !selected.isEmpty();
    ui.pushButtonEditPanorama->setEnabled(any);
    ui.pushButtonRemovePanorama->setEnabled(any);
    // Rendering needs a selected panorama and an idle worker, while editing and removing need only
    // the selection.
    ui.pushButtonProcessPanorama->setEnabled(any && !workerRunning());
    soundSync->setPreviewEnabled(any);
    labelSelectPano.setVisible(!any);
    const auto* item = any ? dynamic_cast<const GraphicsItemPano*>(selected.first()) : nullptr;
    if (item)
    {
        project->SetCurrentPano(item->path());
        previewSetPano(item->path(), ui.widgetTimeLine->value());
    }
    else
    {
        // With no panorama chosen, the project's current one, the picture in the frame and the
        // preview's source are all cleared, so none of them keeps the previous choice.
        project->SetCurrentPano(QString());
        ui.framePixmap->setPixmap(QPixmap());
        ui.framePixmap->update();
        previewSetPano(QString(), ui.widgetTimeLine->value());
    }
}

bool MainWindow::panoStripKey(const QKeyEvent* key)
{
    // Arrow keys may carry the keypad modifier, so it is let through; combinations with Ctrl,
    // Shift or Alt are left to others.
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return false;
    // The strip as it is seen: left to right.
    QList<GraphicsItemPano*> strip;
    // The scene returns items in stacking order and may hold other kinds, so the panoramas are
    // picked out and then sorted by their x position.
    for (QGraphicsItem* sceneItem : panoScene->items())
        if (auto* item = dynamic_cast<GraphicsItemPano*>(sceneItem))
            strip.append(item);
    std::sort(strip.begin(), strip.end(),
              [](const GraphicsItemPano* a, const GraphicsItemPano* b) { return a->pos().x() < b->pos().x(); });
    if (strip.isEmpty())
        return false;
    const QList<QGraphicsItem*> selected = panoScene->selectedItems();
    // -1 stands for no selection.
    const qsizetype at = selected.isEmpty() ? -1 : strip.indexOf(dynamic_cast<GraphicsItemPano*>(selected.first()));
    qsizetype to = at;
    switch (key->key())
    {
    case Qt::Key_Left:
    case Qt::Key_Up: to = at < 0 ? 0 : std::max<qsizetype>(0, at - 1); break;
    case Qt::Key_Right:
    // Without a selection this gives 0, the first panorama. In a strip of 4 with the last one
    // chosen, min(3, 4) stays at 3.
    case Qt::Key_Down: to = std::min<qsizetype>(strip.size() - 1, at + 1); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = strip.size() - 1; break;
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Return:
    case Qt::Key_Enter: to = at < 0 ? 0 : at; break;
    default: return false;
    }
    if (to != at)
    {
        // One selected at a time, as a click leaves it.
        panoScene->clearSelection();
        strip.at(to)->setSelected(true);
    }
    // Also done when the choice did not change, which brings a selected panorama that was scrolled
    // away back into view.
    ui.graphicsViewPanos->ensureVisible(strip.at(to));
    return true;
}
