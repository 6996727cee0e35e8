#pragma once
// A rig's job through the main window, shared by the window tests that render: the rig's
// cameras filmed as still videos with a common sound, the window's render dialog
// answered, its tasks waited for, and the rendered frames compared.
#include "support/ModalAnswers.h"
#include "support/SyntheticRig.h"
#include "TestSupport.h"

#include <QtCore/QString>

#include <memory>
#include <vector>

class MainWindow;
class ZImage;

namespace RigJob
{
constexpr int Rate = 48000;
constexpr int Fps = 25;
// The preset that keeps the panorama's size.
inline const char* const PresetName = "H.264 4K";

struct Camera
{
    const char* file;
    int lateFrames; // started this many frames after the first camera
    double gain;
};

// Unit noise heard by the whole rig, long enough for `seconds` plus one second of starts.
std::vector<double> WorldSound(double seconds, unsigned seed);

// Camera i of the rig filmed as a still video of `seconds` under dir/videos, hearing
// `world` from the moment it was started. Empty (with ffmpeg's output in log) on failure.
QString Film(const ScratchDir& dir, const SyntheticRig::Rig& rig, int i, const Camera& camera, double seconds,
             const std::vector<double>& world, QString& log);

double Psnr(const ZImage& a, const ZImage& b);
double Mean(const ZImage& a);
// The frame against the truth panorama at a quarter of the size (where the detected
// geometry's small errors average out), at the best turn about the vertical axis: the
// detected panorama's longitude origin is its own. Only where the frame shows pictures.
// Returns the PSNR at that turn; `worst` gets the PSNR at the worst turn. `truth` keeps the
// truth panorama between frames of one size (the rig is still: making it is most of the cost).
double TruthPsnr(const ZImage& frame, const SyntheticRig::Rig& rig, ZImage& truth, double& worst);

// Answers the render dialog (window title "Render") with the preset that keeps the
// panorama's size and then OK, or the button of that text ("Add to batch").
// `preset` gets the preset chosen.
std::shared_ptr<ModalSeen> AnswerRender(const QString& button, QString* preset = nullptr);
// Answers an error box of the task under way with Ok, however late it comes.
std::shared_ptr<ModalSeen> AnswerErrors();

// Marks 0 .. toMs on the window's time line with its In and Out buttons, as a user does:
// the slider to the end, Out, the slider back to the start, In. False when a control is missing.
bool MarkRange(MainWindow& w, int toMs);

// The window's task under way: its progress bar shows or the cursor is busy.
bool Busy(MainWindow& w);
// Waits for the task the window started to end: its progress bar gone, the cursor back
// and the start controls enabled again (the worker's end of task).
bool WaitForTask(MainWindow& w, int timeoutMs);
}
