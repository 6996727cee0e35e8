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
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <algorithm>

namespace
{
// The file a prepared job renders to.
QString JobOutput(const PanoVideo* job)
{
    if (!job)
        return QString();
    const VideoProject& p = job->Project();
    return p.GetPanoOutput(p.GetCurrentPano());
}

// A very long name shortened in its middle: a box stays as wide as the screen.
QString ShownName(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    return shown.size() <= 100 ? shown : shown.left(48) + QChar(0x2026) + shown.right(48);
}
} // namespace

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
    // The outputs as they are used: the page may store the default name it showed, which
    // changes nothing the user would save.
    const auto outputs = [this] {
        QStringList names;
        for (const QString& p : project->GetPanos())
            names.append(project->GetPanoOutput(p));
        return names;
    };
    const VideoOutputRules rulesBefore = project->rules;
    const QStringList outputsBefore = outputs();
    const int audioBefore = project->GetAudioSource();
    const auto markChanges = [&] {
        if (project->rules != rulesBefore || outputs() != outputsBefore || project->GetAudioSource() != audioBefore)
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
        const QString output = project->GetPanoOutput(project->GetCurrentPano());
        if (!project->rules.outputMp4)
            break;
        const bool toBatch = dialog.isCustomButtonClicked();
        // A waiting job with the same output would be overwritten by this one, or overwrite it.
        const bool jobHasIt = toBatch && std::any_of(batchJobs.cbegin(), batchJobs.cend(), [&](PanoVideo* job) {
                                  return JobOutput(job) == output;
                              });
        QString question;
        if (jobHasIt)
            question = Tr("A prepared batch job already renders to %1. Replace that job?");
        else if (QFileInfo::exists(output))
            question = Tr("%1 already exists. Replace it?");
        if (question.isEmpty())
            break;
        QMessageBox box(QMessageBox::Question, Tr("Render"), question.arg(ShownName(output)),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (ShownName(output) != QDir::toNativeSeparators(output))
            box.setDetailedText(QDir::toNativeSeparators(output));
        if (box.exec() == QMessageBox::Yes)
            break;
    }
    // The strip shows the size and format the page has just written, whenever the
    // file watcher reports it.
    onPanoUpdated(project->GetCurrentPano());
    disableStartControls();
    if (dialog.isCustomButtonClicked())
    {
        // A job is kept beside the project, not in it: preparing one changes nothing to save.
        panoVideo->SetTaskBatchPrepare();
        startTask(Tr("Prepare batch rendering task"));
    }
    else
    {
        // The render itself changes nothing the project saves.
        panoVideo->SetTaskRender();
        startTask(Tr("Stitching videos like reference panorama"));
    }
}

QStringList MainWindow::JobNames(const QList<PanoVideo*>& jobs)
{
    QStringList names;
    for (PanoVideo* job : jobs)
        names.append(QDir::toNativeSeparators(JobOutput(job)));
    return names;
}

QStringList MainWindow::runningBatchWaiting() const
{
    if (!workerRunning() || panoVideo->TaskType() != PanoVideo::TaskRunBatch)
        return {};
    // The first of the worker's pending jobs is the one under way.
    const qsizetype done = batchRunOutputs.size() - panoVideo->PendingJobs();
    QStringList waiting;
    for (qsizetype i = std::max<qsizetype>(0, done + 1); i < batchRunOutputs.size(); ++i)
        waiting.append(QDir::toNativeSeparators(batchRunOutputs.at(i)));
    return waiting;
}

void MainWindow::discardBatchJobs()
{
    qDeleteAll(batchJobs);
    batchJobs.clear();
    showBatchJobs();
}

void MainWindow::showBatchJobs()
{
    using namespace MainWindowDetail;
    ui.pushButtonRunBatch->setEnabled(!batchJobs.isEmpty());
    if (batchJobs.isEmpty())
        ui.pushButtonRunBatch->setText(Tr("No batch job"));
    else
        ui.pushButtonRunBatch->setText(batchJobs.size() == 1 ? Tr("Render 1 batch job")
                                                             : Tr("Render %1 batch jobs").arg(batchJobs.size()));
    ui.pushButtonRunBatch->setToolTip(JobNames(batchJobs).join(QLatin1Char('\n')));
}

void MainWindow::onBatchJobCreated(PanoVideo* batch)
{
    // The user agreed to replace a waiting job with the same output.
    const QString output = JobOutput(batch);
    if (batch && batch->Project().rules.outputMp4)
        for (qsizetype i = batchJobs.size() - 1; i >= 0; --i)
            if (batchJobs.at(i) && JobOutput(batchJobs.at(i)) == output)
                delete batchJobs.takeAt(i);
    batchJobs.append(batch);
    showBatchJobs();
}

void MainWindow::on_pushButtonRunBatch_clicked()
{
    if (batchJobs.isEmpty() || workerRunning())
        return;
    disableStartControls();
    renderReports.clear();
    batchGoesOn = false;
    batchRunOutputs.clear();
    for (PanoVideo* job : std::as_const(batchJobs))
        batchRunOutputs.append(JobOutput(job));
    panoVideo->SetTaskRunBatch(batchJobs);
    panoVideo->start();
    batchJobs.clear();
    showBatchJobs();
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
    else if (!written.isEmpty())
        report = Tr("Render stopped: the frames written so far are in %1.").arg(where);
    else
    {
        // Frames may have been written and then dropped (a full disk): what is said is
        // what is left, and the earlier output a stopped render never replaces.
        report = Tr("Render stopped: nothing was kept.");
        const QString output = renderOutput();
        if (!output.isEmpty() && QFileInfo(output).isFile())
            report += QLatin1Char(' ') + Tr("The earlier %1 is left as it was.").arg(QDir::toNativeSeparators(output));
    }
    if (!complete && batchGoesOn)
        report += QLatin1Char(' ') + Tr("The batch goes on with its next job.");
    batchGoesOn = false;
    renderReports.append(report);
}

QString MainWindow::renderOutput() const
{
    // A batch's report may come when its worker has passed on to the next job.
    if (panoVideo->TaskType() == PanoVideo::TaskRunBatch)
        return QString();
    return project->GetPanoOutput(project->GetCurrentPano());
}

void MainWindow::stopForSignal()
{
    // Nobody is at the window to answer a question: the task stops as Abort would stop
    // it, and its temporary files go with it.
    stopWorker();
}

void MainWindow::statusMsg(QString message, int timeout)
{
    statusBar()->showMessage(message, timeout);
}

void MainWindow::startProgress(int nbSteps)
{
    ui.progressBar->setMaximum(nbSteps);
    ui.progressBar->setValue(0);
    keepProgressRoom(true);
    ui.progressBar->show();
    ui.pushButtonAbort->show();
    ui.progressBar->setFormat(QString());
    ui.progressBar->setToolTip(QString());
    batchJobLabel.clear();
    // A batch says which job runs, with the job's own line once it comes.
    if (workerRunning() && panoVideo->TaskType() == PanoVideo::TaskRunBatch && !batchRunOutputs.isEmpty())
    {
        const qsizetype job = batchRunOutputs.size() - panoVideo->PendingJobs() + 1;
        const QString name = QFileInfo(batchRunOutputs.value(job - 1)).fileName();
        batchJobLabel = MainWindowDetail::Tr("Batch job %1 of %2: %3").arg(job).arg(batchRunOutputs.size()).arg(name);
        ui.progressBar->setFormat(batchJobLabel + QStringLiteral(" | %p%"));
    }
    disableStartControls();
}

void MainWindow::progress(int nbSteps)
{
    ui.progressBar->setValue(ui.progressBar->value() + nbSteps);
}

void MainWindow::progressMessage(QString message)
{
    const QString line = batchJobLabel.isEmpty() ? message : batchJobLabel + QStringLiteral(" | ") + message;
    ui.progressBar->setFormat(line);
    ui.progressBar->setToolTip(line);
}

void MainWindow::endProgress()
{
    QApplication::restoreOverrideCursor();
    ui.progressBar->hide();
    ui.pushButtonAbort->hide();
    statusBar()->showMessage(QString(), 0);
    ui.progressBar->setFormat(QString());
    enableThreadedActions(true);
    // Said where it stays in sight: the status bar, every job of a batch in turn, on the
    // bar's whole width (the progress gives back its room) and wrapped where it is longer.
    if (!renderReports.isEmpty())
    {
        keepProgressRoom(false);
        statusBar()->showMessage(renderReports.join(QLatin1Char(' ')), 0);
    }
}

void MainWindow::keepProgressRoom(bool keep)
{
    for (QWidget* w : {static_cast<QWidget*>(ui.progressBar), static_cast<QWidget*>(ui.pushButtonAbort)})
    {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(keep);
        w->setSizePolicy(policy);
    }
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

QString MainWindow::UserMessage(const QString& message, QString* details)
{
    using namespace MainWindowDetail;
    // Where in the sources it was thrown means nothing to the user.
    static const QRegularExpression location(QStringLiteral("\\s*(\\bin )?File: \"[^\"]*\" Line: \\d+"));
    QString text = message;
    text.remove(location);
    if (text.startsWith(QLatin1String("Exception ")))
        text.remove(0, 10);
    text = text.trimmed();
    if (details)
        *details = text;
    static const QRegularExpression gfl(QStringLiteral("Error GFL : \"(\\w+)\"(?:\\s*File : \"([^\"]*)\")?"));
    static const QRegularExpression cannotWrite(QStringLiteral("Cannot write into file \"([^\"]*)\""));
    static const QRegularExpression noRoom(QStringLiteral("Not enough free space on \"([^\"]*)\" to finish operation"));
    // A very long name is shortened in its middle (the details keep it whole).
    const auto name = &ShownName;
    const QString writeAdvice = Tr("Check that the folder exists and that you may write in it, that the disk has room, "
                                   "and that the file name is not too long (at most 255 characters).");
    if (const QRegularExpressionMatch m = gfl.match(text); m.hasMatch())
    {
        const QString code = m.captured(1);
        const QString file = name(m.captured(2));
        if (code == QLatin1String("GFL_ERROR_FILE_WRITE") || code == QLatin1String("GFL_ERROR_FILE_CREATE"))
            return Tr("The picture %1 could not be written.").arg(file) + QLatin1Char(' ') + writeAdvice;
        if (code == QLatin1String("GFL_ERROR_FILE_OPEN") || code == QLatin1String("GFL_ERROR_FILE_READ"))
            return Tr("The picture %1 could not be read.").arg(file) + QLatin1Char(' ') +
                   Tr("Check that the file exists, that you may read it and that it is a picture.");
        if (code == QLatin1String("GFL_ERROR_NO_MEMORY"))
            return Tr("There was not enough memory for the picture %1.").arg(file) + QLatin1Char(' ') +
                   Tr("Close other programs or render a smaller size.");
        return Tr("The picture %1 could not be processed.").arg(file) + QLatin1Char(' ') +
               Tr("Check that the file is a picture in a format the program knows.");
    }
    if (const QRegularExpressionMatch m = cannotWrite.match(text); m.hasMatch())
        return Tr("The file %1 cannot be written.").arg(name(m.captured(1))) + QLatin1Char(' ') + writeAdvice;
    if (const QRegularExpressionMatch m = noRoom.match(text); m.hasMatch())
        return Tr("There is not enough free space on %1.").arg(name(m.captured(1))) + QLatin1Char(' ') +
               Tr("Free some space or choose another folder.");
    if (text.startsWith(QLatin1String("Unknown exception")))
        return Tr("An unexpected error stopped the task.");
    return text;
}

void MainWindow::onErrorMessage(QString message)
{
    QString details;
    const QString text = UserMessage(message, &details);
    QMessageBox box(QMessageBox::Critical, MainWindowDetail::Tr("Error message"), text, QMessageBox::Ok, this);
    if (details != text)
        box.setDetailedText(details);
    box.exec();
}
