#include "ui/settings/UISoundSync.h"

#include "ui_UISoundSync.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/sync/ZVideoAudioSyncDatas.h"
#include "video/workflow/VideoFrameSchedule.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidgetItem>

#include <algorithm>
#include <cmath>

namespace UISoundSyncDetail
{
// The record keeps half the range in milliseconds; a search over nothing finds
// nothing, so it is at least one second.
constexpr int MinSearchDuration = 1000;

int SearchDurationOf(double rangeSeconds)
{
    return std::max(MinSearchDuration, int(rangeSeconds * 500.0));
}
} // namespace UISoundSyncDetail

UISoundSync::UISoundSync(QWidget* parent) : QDialog(parent), ui(new Ui::UISoundSync)
{
    ui->setupUi(this);
    // Each heading whole, in every language ("Temps de début" too). The names' column is
    // not grown to the longest name: long names are cut in the middle instead.
    QHeaderView* header = ui->tableWidget->horizontalHeader();
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setMinimumSectionSize(ui->tableWidget->fontMetrics().horizontalAdvance(QStringLiteral("0000000 ms")) + 24);
    header->resizeSection(0, std::max(header->sectionSize(0), header->sectionSizeHint(0)));
    ui->pushButtonPlay->hide();
    // Cameras' files differ at their ends (..._cam1, ..._cam2): cut in the middle.
    ui->tableWidget->setTextElideMode(Qt::ElideMiddle);
    if (ZVideoAudioSyncDatas* shared = VideoModule::SyncSettings())
        updateUI(shared);
    else
        ui->doubleSpinBoxMaximumDelay->setValue(2.0 * ZVideoAudioSyncDatas::DefaultSearchDuration / 1000.0);
}

UISoundSync::~UISoundSync() { delete ui; }

void UISoundSync::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A tool window is not given the keyboard by every window manager, and without one by
    // nothing: it takes it, on its first control that can be used.
    raise();
    activateWindow();
    QWidget* first = ui->pushButtonAudioSync->isEnabled() ? static_cast<QWidget*>(ui->pushButtonAudioSync)
                                                           : static_cast<QWidget*>(ui->tableWidget);
    first->setFocus(Qt::ActiveWindowFocusReason);
}

void UISoundSync::setEnabled(bool state)
{
    ui->pushButtonAudioSync->setEnabled(state);
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(state);
}

void UISoundSync::on_buttonBox_clicked(QAbstractButton* button)
{
    switch (ui->buttonBox->buttonRole(button)) {
    case QDialogButtonBox::ResetRole:
        for (int r = 0; r < ui->tableWidget->rowCount(); ++r)
            if (auto* time = qobject_cast<QSpinBox*>(ui->tableWidget->cellWidget(r, 1)))
                time->setValue(0);
        setMessage(QString());
        break;
    case QDialogButtonBox::ApplyRole:
        Q_EMIT accepted();
        setMessage(QString());
        break;
    default:
        break;
    }
}

void UISoundSync::updateUI(ZVideoAudioSyncDatas* datas)
{
    ui->doubleSpinBoxMaximumDelay->setValue(2.0 * datas->searchDuration / 1000.0);
}

void UISoundSync::updateDatas(ZVideoAudioSyncDatas* datas)
{
    datas->searchDuration = UISoundSyncDetail::SearchDurationOf(ui->doubleSpinBoxMaximumDelay->value());
    datas->offsets = getOffsets();
}

void UISoundSync::on_pushButtonAudioSync_clicked()
{
    if (ZVideoAudioSyncDatas* shared = VideoModule::SyncSettings())
        updateDatas(shared);
    Q_EMIT needAudioSync();
}

void UISoundSync::on_pushButtonPlay_clicked() { Q_EMIT needPreview(true); }

void UISoundSync::on_pushButtonUpdate_clicked() { Q_EMIT needPreview(false); }

void UISoundSync::onTimeValueChanged(int value)
{
    auto* time = qobject_cast<QSpinBox*>(sender());
    QSpinBox* frame = timeToFrame.value(time, nullptr);
    if (!frame)
        return;
    const QSignalBlocker block(frame);
    frame->setValue(frameOf(videoOf.value(time), value));
}

void UISoundSync::onFrameValueChanged(int value)
{
    auto* frame = qobject_cast<QSpinBox*>(sender());
    QSpinBox* time = frameToTime.value(frame, nullptr);
    if (!time)
        return;
    const QSignalBlocker block(time);
    time->setValue(timeOf(videoOf.value(frame), value));
}

void UISoundSync::on_pushButtonVisualSync_clicked()
{
    if (ZVideoAudioSyncDatas* shared = VideoModule::SyncSettings())
        updateDatas(shared);
    Q_EMIT needVisualSync();
}

void UISoundSync::accept()
{
    if (ZVideoAudioSyncDatas* shared = VideoModule::SyncSettings())
        updateDatas(shared);
    QDialog::accept();
}

void UISoundSync::reject() { QDialog::reject(); }

const std::vector<double>& UISoundSync::frameTimes(const QString& video) const
{
    static const std::vector<double> none;
    const QFileInfo info(video);
    if (video.isEmpty() || !info.isFile())
        return none;
    FrameTimes& known = timesRead[video];
    if (known.size == info.size() && known.modified == info.lastModified())
        return known.ms;
    known.size = info.size();
    known.modified = info.lastModified();
    known.ms.clear();
    VideoReader reader;
    if (reader.Open(video, 0))
    {
        VideoFrameSource source;
        VideoFrameSchedule::TakeFrameTimes(reader, source);
        if (source.times && source.timeDen > 0)
            for (int64_t t : *source.times)
                known.ms.push_back(double(t) * 1000.0 * double(source.timeNum) / double(source.timeDen));
    }
    return known.ms;
}

int UISoundSync::frameOf(const QString& video, int ms) const
{
    const std::vector<double>& times = frameTimes(video);
    if (times.empty())
        return int((ms * framerate + 500.0) / 1000.0);
    // The frame shown at ms is the latest that starts at or before it (a thousandth of a
    // millisecond allowed for the time base's rounding).
    const auto after = std::upper_bound(times.begin(), times.end(), double(ms) + 1e-3);
    if (after == times.begin())
        return 0;
    const int shown = int(after - times.begin()) - 1;
    if (after != times.end() || !(framerate > 0.0))
        return shown;
    // Beyond the last frame: on at the frame rate.
    return shown + int((double(ms) - times.back()) * framerate / 1000.0 + 1e-6);
}

int UISoundSync::timeOf(const QString& video, int frame) const
{
    const std::vector<double>& times = frameTimes(video);
    if (times.empty())
        return framerate > 0.0 ? int(frame * 1000.0 / framerate) : 0;
    if (frame < 0)
        return 0;
    const int last = int(times.size()) - 1;
    double t = times[size_t(std::min(frame, last))];
    if (frame > last && framerate > 0.0)
        t += (frame - last) * 1000.0 / framerate;
    // The first whole millisecond at which that frame is shown.
    return int(std::ceil(t - 1e-3));
}

void UISoundSync::setVideos(const QMap<QString, int>& videos)
{
    offsets = videos;
    alignOffsetsToFrames();

    timeToFrame.clear();
    frameToTime.clear();
    videoOf.clear();
    QTableWidget* table = ui->tableWidget;
    table->clearContents();
    table->setRowCount(int(offsets.size()));
    int r = 0;
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it, ++r) {
        auto* name = new QTableWidgetItem(QFileInfo(it.key()).baseName());
        name->setFlags(Qt::ItemIsEnabled);
        name->setToolTip(QDir::toNativeSeparators(it.key()));
        table->setItem(r, 0, name);

        auto* time = new QSpinBox;
        time->setRange(0, 3600000);
        time->setSingleStep(1);
        time->setValue(it.value());
        time->setSuffix(tr(" ms"));
        time->setAlignment(Qt::AlignCenter);
        table->setCellWidget(r, 1, time);

        auto* frame = new QSpinBox;
        frame->setRange(0, int(3600.0 * framerate));
        frame->setSingleStep(1);
        frame->setValue(frameOf(it.key(), it.value()));
        frame->setAlignment(Qt::AlignCenter);
        table->setCellWidget(r, 2, frame);

        connect(time, &QSpinBox::valueChanged, this, &UISoundSync::onTimeValueChanged);
        connect(frame, &QSpinBox::valueChanged, this, &UISoundSync::onFrameValueChanged);
        timeToFrame.insert(time, frame);
        frameToTime.insert(frame, time);
        videoOf.insert(time, it.key());
        videoOf.insert(frame, it.key());
    }
}

QMap<QString, int> UISoundSync::getOffsets()
{
    int r = 0;
    for (auto it = offsets.begin(); it != offsets.end(); ++it, ++r)
        if (auto* time = qobject_cast<QSpinBox*>(ui->tableWidget->cellWidget(r, 1)))
            it.value() = time->value();
    return offsets;
}

void UISoundSync::setMessage(const QString& text)
{
    if (text.isEmpty()) {
        ui->label->hide();
        return;
    }
    ui->label->setText(text);
    ui->label->setVisible(true);
}

void UISoundSync::setFramerate(double fps) { framerate = fps; }

void UISoundSync::setPreviewEnabled(bool enabled) { ui->groupBoxPreview->setEnabled(enabled); }

void UISoundSync::alignOffsetsToFrames()
{
    if (!(framerate > 0.0))
        return;
    const int count = int(1000.0 / framerate);
    if (count <= 0)
        return;
    // A shift is taken only when it is really nearer to the frames: among equal costs
    // the rounding noise of single precision chose one at random, and the next showing
    // of the shifted offsets shifted them again (half-frame offsets at 25 fps moved by
    // 21 ms at each OK, and their nearest frames changed).
    constexpr double Tolerance = 1e-6;
    int shift = 0;
    double best = 0.0;
    for (int i = 0; i < count; ++i) {
        double cost = 0.0;
        for (int v : std::as_const(offsets)) {
            const double e = double(i + v) * framerate / 1000.0;
            cost += std::fabs(e - std::floor(e + 0.5));
        }
        if (i == 0 || cost < best - Tolerance) {
            best = cost;
            shift = i;
        }
    }
    for (int& v : offsets)
        v += shift;
}
