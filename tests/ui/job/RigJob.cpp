/*
 * Films a synthetic rig as input videos, operates the main window's controls, and scores the
 * pictures that come out. Cameras share one noise track, so each Film call of a rig needs the same
 * `world`. AnswerRender and AnswerErrors only start a poller and return at once: arm them before
 * the click that blocks in a dialog. WaitForTask then runs the event loop in which those pollers
 * fire.
 */
#include "job/RigJob.h"

#include "ZImage/ZImage.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/shell/MainWindow.h"
#include "ui/widgets/ZuiWidgetTimeLineSeeker.h"

#include "support/UiTestSupport.h"
#include "support/VideoFixtures.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>
#include <random>

namespace RigJob
{
// For 2 seconds this makes (2 + 1) * 48000 = 144000 samples; the spare second covers starts up to
// 25 frames late at 25 fps.
std::vector<double> WorldSound(double seconds, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<double> world(size_t((seconds + 1.0) * Rate));
    for (double& v : world)
        v = unit(gen);
    return world;
}

QString Film(const ScratchDir& dir, const SyntheticRig::Rig& rig, int i, const Camera& c, double seconds,
             const std::vector<double>& world, QString& log)
{
    ZImage picture;
    rig.Picture(i, picture);
    const QString still = dir.File(QStringLiteral("still%1.tif").arg(i));
    picture.Save(still, QStringLiteral("tif"), -1, QString());
    const QString wav = dir.File(QStringLiteral("sound%1.wav").arg(i));
    // Lateness counts in video frames: 10 frames are 10 / 25 = 0.4 s, or 19200 samples. A failure
    // here returns with `log` as the caller passed it, since ffmpeg has not run yet.
    if (!VideoFixtures::WriteWav(
            wav, VideoFixtures::HeardSound(world, seconds, Rate, Fps, c.lateFrames, c.gain, unsigned(100 + i)), Rate))
        return QString();
    QDir().mkpath(dir.File(QStringLiteral("videos")));
    const QString out = dir.File(QStringLiteral("videos/") + QString::fromLatin1(c.file));
    if (!VideoFixtures::FilmStill(still, seconds, Fps, out, wav, QStringLiteral("aac"), &log))
        return QString();
    return out;
}

double Psnr(const ZImage& a, const ZImage& b)
{
    // Pictures that cannot be compared score 0, so a threshold check fails on them. A difference
    // of 5 in every byte gives 10 * log10(65025 / 25), about 34 dB.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Width() == 0)
        return 0.0;
    double squared = 0.0;
    size_t count = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x)
        {
            const double d = double(a.Line(y)[x]) - double(b.Line(y)[x]);
            squared += d * d;
            ++count;
        }
    // The floor of 1e-9 avoids dividing by zero: identical pictures score about 138 dB instead of
    // infinity.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / double(count)));
}

double Mean(const ZImage& a)
{
    double sum = 0.0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x)
            sum += a.Line(y)[x];
    return a.Width() ? sum / (double(a.Width()) * 3.0 * a.Height()) : 0.0;
}

// Averages both pictures in 4 x 4 blocks, then tries every turn of the truth by whole blocks. A
// frame 3840 wide has 960 turns of 0.375 degrees each.
double TruthPsnr(const ZImage& frame, const SyntheticRig::Rig& rig, ZImage& truth, double& worst)
{
    constexpr int Step = 4;
    const int w = frame.Width() / Step;
    const int h = frame.Height() / Step;
    // The cached truth is checked by size only, so pass an empty `truth` when changing to another
    // rig.
    if (truth.IsEmpty() || truth.Width() != frame.Width() || truth.Height() != frame.Height())
        rig.TruthPanorama(frame.Width(), frame.Height(), truth);
    std::vector<double> a(size_t(w) * size_t(h) * 3), b(a.size());
    std::vector<char> shown(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            double sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
            int dark = 0;
            for (int j = 0; j < Step; ++j)
                for (int i = 0; i < Step; ++i)
                {
                    const uint8_t* pa = frame.Line(y * Step + j) + 3 * (x * Step + i);
                    const uint8_t* pb = truth.Line(y * Step + j) + 3 * (x * Step + i);
                    // A pixel is dark when its channels add up to less than 6: (1, 2, 2) is, (2,
                    // 2, 2) is not. One dark pixel drops its whole block, which keeps black
                    // borders out of the averages.
                    dark += pa[0] + pa[1] + pa[2] < 6 ? 1 : 0;
                    for (int c = 0; c < 3; ++c)
                    {
                        sa[c] += pa[c];
                        sb[c] += pb[c];
                    }
                }
            const size_t k = size_t(y) * size_t(w) + size_t(x);
            shown[k] = dark == 0;
            for (int c = 0; c < 3; ++c)
            {
                a[3 * k + size_t(c)] = sa[c] / (Step * Step);
                b[3 * k + size_t(c)] = sb[c] / (Step * Step);
            }
        }
    double best = 0.0;
    worst = 1e9;
    for (int shift = 0; shift < w; ++shift)
    {
        double squared = 0.0;
        size_t count = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const size_t k = size_t(y) * size_t(w) + size_t(x);
                if (!shown[k])
                    continue;
                // Columns wrap round the panorama: with w = 960, column 950 at shift 20 is
                // compared with column 10. The mask belongs to the frame and does not turn.
                const size_t t = size_t(y) * size_t(w) + size_t((x + shift) % w);
                for (int c = 0; c < 3; ++c)
                {
                    const double d = a[3 * k + size_t(c)] - b[3 * t + size_t(c)];
                    squared += d * d;
                }
                count += 3;
            }
        // With no block shown, every turn scores 0, and so do both results.
        const double psnr = count ? 10.0 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / double(count))) : 0.0;
        best = std::max(best, psnr);
        worst = std::min(worst, psnr);
    }
    return best;
}

// `preset` is written when the dialog is answered, not when this returns, so the string must live
// until then.
std::shared_ptr<ModalSeen> AnswerRender(const QString& button, QString* preset)
{
    return AnswerNextModal<ZuiDialogSettings>([button, preset](ZuiDialogSettings* d, ModalSeen&) {
        if (auto* presets = d->findChild<QComboBox*>(QStringLiteral("comboBoxPresetRule")))
        {
            // The text must match exactly. An unknown name gives index -1, which deselects, so
            // `*preset` shows whether the choice worked.
            presets->setCurrentIndex(presets->findText(QString::fromLatin1(PresetName)));
            if (preset)
                *preset = presets->currentText();
        }
        QAbstractButton* chosen = nullptr;
        if (auto* buttons = d->findChild<QDialogButtonBox*>())
        {
            if (button.isEmpty())
                chosen = buttons->button(QDialogButtonBox::Ok);
            else
                for (QAbstractButton* b : buttons->buttons())
                    if (b->text() == button)
                        chosen = b;
        }
        // Rejecting when the button is not found ends the modal loop; otherwise the test would
        // hang in it.
        if (chosen)
            chosen->click();
        else
            d->reject();
    });
}

// Waits up to 15 minutes instead of the default ten seconds, as a render can fail late. One call
// answers one box.
std::shared_ptr<ModalSeen> AnswerErrors()
{
    return AnswerNextModal<QMessageBox>(
        [](QMessageBox* box, ModalSeen& seen) {
            seen.text = box->text();
            // Still waiting when the window asks about the unsaved project at exit: Discard.
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            (ok ? ok : box->button(QMessageBox::Discard))->click();
        },
        900000);
}

bool MarkRange(MainWindow& w, int toMs)
{
    ZuiWidgetTimeLineSeeker* line = w.form().widgetTimeLine;
    auto* slider = line->findChild<QSlider*>(QStringLiteral("horizontalSlider"));
    auto* setIn = line->findChild<QToolButton*>(QStringLiteral("toolButtonSetIn"));
    auto* setOut = line->findChild<QToolButton*>(QStringLiteral("toolButtonSetOut"));
    // All controls are looked up before the first is touched, so false means nothing was changed.
    if (!slider || !setIn || !setOut)
        return false;
    // The slider limits the value to its range, so a `toMs` past its maximum lands on the maximum.
    slider->setValue(toMs);
    setOut->click();
    slider->setValue(0);
    setIn->click();
    return true;
}

bool Busy(MainWindow& w)
{
    // isHidden() looks at the bar's own state, so it works even if a parent is not shown. The
    // override cursor is the application's, whoever set it.
    return !w.form().progressBar->isHidden() || QApplication::overrideCursor() != nullptr;
}

bool WaitForTask(MainWindow& w, int timeoutMs)
{
    // A task disables the start controls from its start to its end; its progress bar
    // shows only once it reports a first step, which a loaded machine may take seconds
    // to reach.
    WaitFor([&] { return !w.form().progressBar->isHidden(); }, 5000);
    // The first wait's result is ignored because a short task may end without its bar being seen.
    // The enabled button is what tells a finished task from one that has not reported yet. In all
    // this can take 5 s more than `timeoutMs`.
    return WaitFor([&] { return !Busy(w) && w.form().pushButtonStitch->isEnabled(); }, timeoutMs);
}
}
