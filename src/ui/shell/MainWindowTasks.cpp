// The tasks of the main window: the render dialog's road, the batch, the progress and
// the end of a task.
#include "ui/shell/MainWindow.h"

#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiPushButtonMenu.h"
#include "ui/settings/UIPanoSettings.h"
#include "ui/settings/UIRenderSettings.h"
#include "ui/settings/UISoundSync.h"
#include "ui/shell/MainWindowDetail.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/PanoVideo.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

bool MainWindow::workerRunning() const
{
    return panoVideo && panoVideo->isRunning();
}

void MainWindow::stopWorker()
{
    if (panoVideo && panoVideo->isRunning())
    {
        // A batch too: the window does not wait for its other jobs.
        panoVideo->Stop();
        panoVideo->wait();
    }
}

void MainWindow::disableStartControls()
{
    ui.pushButtonStitch->setEnabled(false);
    ui.pushButtonProcessPanorama->setEnabled(false);
    soundSync->setEnabled(false);
}

void MainWindow::startTask(const QString& status)
{
    renderReports.clear();
    batchGoesOn = false;
    panoVideo->start();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    statusBar()->showMessage(status, 0);
}

void MainWindow::on_pushButtonProcessPanorama_clicked()
{
    using namespace MainWindowDetail;
    if (panoScene->selectedItems().isEmpty() || workerRunning())
        return;
    ZuiDialogSettings dialog(this, QString());
    dialog.setPages({new UIRenderSettings(project, this), new UIPanoSettings(project->GetCurrentPano(), this)});
    dialog.addApplyButton();
    dialog.addCustomButton(Tr("Add to batch"));
    dialog.resize(0, 0);
    dialog.setWindowTitle(Tr("Render"));
    // What the pages store in the project (Apply too) is saved with it.
    const VideoOutputRules rulesBefore = project->rules;
    const QMap<QString, QString> outputsBefore = project->panoOutputs;
    const int audioBefore = project->GetAudioSource();
    const auto markChanges = [&] {
        if (project->rules != rulesBefore || project->panoOutputs != outputsBefore ||
            project->GetAudioSource() != audioBefore)
            setModified(true);
    };
    // The pages move into the dialog and go with it. No to replacing an earlier render
    // returns to the dialog.
    for (;;)
    {
        const int result = dialog.exec();
        markChanges();
        if (result != QDialog::Accepted)
            return;
        if (dialog.isCustomButtonClicked())
            break;
        const QString output = project->GetPanoOutput(project->GetCurrentPano());
        if (!project->rules.outputMp4 || !QFileInfo::exists(output) ||
            QMessageBox::question(this, Tr("Render"),
                                  Tr("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(output)),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
            break;
    }
    setModified(true);
    disableStartControls();
    if (dialog.isCustomButtonClicked())
    {
        panoVideo->SetTaskBatchPrepare();
        startTask(Tr("Prepare batch rendering task"));
    }
    else
    {
        panoVideo->SetTaskRender();
        startTask(Tr("Stitching videos like reference panorama"));
    }
}

void MainWindow::onBatchJobCreated(PanoVideo* batch)
{
    batchJobs.append(batch);
    ui.pushButtonRunBatch->setEnabled(true);
    ui.pushButtonRunBatch->setText(batchJobs.size() == 1
                                       ? MainWindowDetail::Tr("Render 1 batch job")
                                       : MainWindowDetail::Tr("Render %1 batch jobs").arg(batchJobs.size()));
}

void MainWindow::on_pushButtonRunBatch_clicked()
{
    if (batchJobs.isEmpty() || workerRunning())
        return;
    disableStartControls();
    renderReports.clear();
    batchGoesOn = false;
    panoVideo->SetTaskRunBatch(batchJobs);
    panoVideo->start();
    batchJobs.clear();
    ui.pushButtonRunBatch->setEnabled(false);
    ui.pushButtonRunBatch->setText(MainWindowDetail::Tr("No batch job"));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    statusBar()->showMessage(MainWindowDetail::Tr("Stitching videos like reference panorama"), 0);
}

void MainWindow::on_pushButtonAbort_clicked()
{
    // Abort ends the job that runs; a batch goes on with its next job, and says so.
    batchGoesOn = panoVideo->TaskType() == PanoVideo::TaskRunBatch && panoVideo->PendingJobs() > 1;
    panoVideo->Abort();
}

void MainWindow::onRenderEnded(QStringList written, bool complete)
{
    using namespace MainWindowDetail;
    QStringList places;
    for (const QString& place : std::as_const(written))
        places.append(QDir::toNativeSeparators(place));
    const QString where = places.join(Tr(" and "));
    QString report;
    if (complete)
        report = written.isEmpty() ? Tr("Render finished: no frame was written") : Tr("Render finished: %1").arg(where);
    else
        report = written.isEmpty() ? Tr("Render stopped: no frame was written.")
                                   : Tr("Render stopped: the frames written so far are in %1.").arg(where);
    if (!complete && batchGoesOn)
        report += QLatin1Char(' ') + Tr("The batch goes on with its next job.");
    batchGoesOn = false;
    renderReports.append(report);
}

void MainWindow::statusMsg(QString message, int timeout)
{
    statusBar()->showMessage(message, timeout);
}

void MainWindow::startProgress(int nbSteps)
{
    ui.progressBar->setMaximum(nbSteps);
    ui.progressBar->setValue(0);
    ui.progressBar->show();
    ui.pushButtonAbort->show();
    ui.progressBar->setFormat(QString());
    disableStartControls();
}

void MainWindow::progress(int nbSteps)
{
    ui.progressBar->setValue(ui.progressBar->value() + nbSteps);
}

void MainWindow::progressMessage(QString message)
{
    ui.progressBar->setFormat(message);
}

void MainWindow::endProgress()
{
    QApplication::restoreOverrideCursor();
    ui.progressBar->hide();
    ui.pushButtonAbort->hide();
    statusBar()->showMessage(QString(), 0);
    ui.progressBar->setFormat(QString());
    enableThreadedActions(true);
    // Said where it stays in sight: the status bar, every job of a batch in turn.
    if (!renderReports.isEmpty())
        statusBar()->showMessage(renderReports.join(QLatin1Char(' ')), 0);
}

// The worker's last report can arrive while its thread is still ending: the end of the
// task then found it running and left the start controls off.
void MainWindow::onWorkerFinished()
{
    // Looked at again for a moment while the thread passes from its last signal to its
    // end; a task started meanwhile enables the controls at its own end.
    const auto look = [this](const auto& again, int left) -> void {
        if (!ui.progressBar->isHidden())
            return;
        if (!workerRunning())
            enableThreadedActions(true);
        else if (left > 0)
            QTimer::singleShot(5, this, [again, left] { again(again, left - 1); });
    };
    look(look, 200);
}

void MainWindow::enableThreadedActions(bool enabled)
{
    if (!enabled || workerRunning())
    {
        disableStartControls();
        return;
    }
    ui.pushButtonStitch->setEnabled(videos.size() > 1);
    ui.pushButtonProcessPanorama->setEnabled(!panoScene->selectedItems().isEmpty());
    soundSync->setEnabled(videos.size() > 1);
}

void MainWindow::onErrorMessage(QString message)
{
    QMessageBox::critical(this, MainWindowDetail::Tr("Error message"), message, QMessageBox::Ok);
}
