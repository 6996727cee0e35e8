// Colour-correction, filter, level, exposure and blend-setting slots of the controller.
#include "kernel/controller/Pano.h"

#include "kernel/document/PanoDef.h"

#include <QtCore/QMutexLocker>

#include <cstring>

namespace PanoColourSlotsDetail
{
// Mean colour of the 3 x 3 pixels around (x, y) of a float RGBA preview; false on
// the border, outside, on a transparent centre or without a preview.
bool PreviewColorAt(const ZImage& bitmap, int x, int y, float& R, float& G, float& B)
{
    // The pixel reader below copies four 32-bit floats per pixel, so any other format has to be
    // refused before it runs.
    if (bitmap.IsEmpty() || bitmap.Components() < 4 || bitmap.BitsPerComponent() != 32)
        return false;
    if (x <= 0 || x + 1 >= bitmap.Width() || y <= 0 || y + 1 >= bitmap.Height())
        return false;
    // Copies the bytes instead of casting the pointer, so nothing is assumed about the alignment
    // of a float within the line.
    const auto pixel = [&bitmap](int px, int py, float out[4]) {
        std::memcpy(out, bitmap.Line(py) + std::ptrdiff_t(px) * bitmap.BytesPerPixel(),
                    4 * sizeof(float));
    };
    float r = 0.0f, g = 0.0f, b = 0.0f;
    // The sums take in all nine pixels, but the divisor counts those with a positive alpha. Six
    // covered pixels of red 0.5 and three empty ones holding zeros give 3.0 / 6 = 0.5, so the
    // empty ones do not darken the mean.
    int count = 0;
    for (int cx = x - 1; cx <= x + 1; ++cx)
        for (int cy = y - 1; cy <= y + 1; ++cy)
        {
            float p[4];
            pixel(cx, cy, p);
            r += p[0];
            g += p[1];
            b += p[2];
            if (p[3] > 0.0f)
                ++count;
        }
    float centre[4];
    pixel(x, y, centre);
    // On any failure R, G and B keep the values the caller put in them; the count check also
    // prevents a division by zero.
    if (centre[3] == 0.0f || count == 0)
        return false;
    R = r / static_cast<float>(count);
    G = g / static_cast<float>(count);
    B = b / static_cast<float>(count);
    return true;
}
} // namespace PanoColourSlotsDetail

int Pano::ColorCorrectionGetMode()
{
    return document->colorEqMode;
}

int Pano::ColorCorrectionGetLayerMode()
{
    return document->colorEqPerLayer;
}

// Stores the mode under the lock and posts the request after releasing it. The overload without a
// layer mode passes -1 for it.
void Pano::ColorCorrectionSetMode(int newmode, int layermode)
{
    // The macro marks the texts for the translation tools without translating them; tr() does that
    // at the time of the call, in the language then active.
    static const char* const labels[4] = {
        QT_TRANSLATE_NOOP("Pano", "No color correction"),
        QT_TRANSLATE_NOOP("Pano", "LDR color correction"),
        QT_TRANSLATE_NOOP("Pano", "HDR color correction"),
        QT_TRANSLATE_NOOP("Pano", "GPU LDR color correction"),
    };
    {
        // The range check protects the label table. A mode outside 0 to 3 leaves the pending label
        // as it was but is still handed to the document.
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        if (newmode >= 0 && newmode <= 3)
            pendingLabel = tr(labels[newmode]);
        document->ColorCorrectionSetMode(newmode, layermode);
    }
    // Mode 0 switches the correction off, so the request then asks for no colour step.
    PanoUpdate request;
    request.ColorEq = newmode != 0;
    Request(request);
}

void Pano::ColorCorrectionSetMode(int newmode)
{
    ColorCorrectionSetMode(newmode, -1);
}

// Common end of the anchor slots, called once their lock is released. The colour step is set on
// the preview first, on both routes. With automatic update on, the change goes through Edited();
// otherwise it is noted and announced by the signal.
void Pano::AnchorSlotTail()
{
    PanoUpdate request;
    request.ColorEq = true;
    preview->SetRenderSteps(request);
    if (document->color_autoCCUpdate != 0)
        Edited();
    else
    {
        NoteEdit();
        Q_EMIT Updated();
    }
}

void Pano::ColorCorrectionSetAllAnchorsType(EAnchorType new_type)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Change anchor type");
        document->SetAllAnchorsType(new_type);
    }
    AnchorSlotTail();
}

void Pano::ColorCorrectionSetAnchorType(int i, EAnchorType new_type)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Change Anchor Type");
        // An index out of range is logged, not refused: the document still receives the call and
        // the tail still runs.
        if (i < 0 || i >= static_cast<int>(document->colorTrfs.size()))
            _Log(QStringLiteral("ColorCorrectionSetAnchorType: no picture %1").arg(i), QVariant());
        document->SetAnchorType(i, new_type);
    }
    AnchorSlotTail();
}

void Pano::ColorCorrectionSetAnchorType(std::vector<int> indexes, EAnchorType new_type)
{
    {
        QMutexLocker<QRecursiveMutex> lock(&document->mutex);
        pendingLabel = tr("Change Anchor Type");
        // Writes one log line for each index out of range; the whole list, those included, then
        // goes to the document in one call.
        for (int i : indexes)
            if (i < 0 || i >= static_cast<int>(document->colorTrfs.size()))
                _Log(QStringLiteral("ColorCorrectionSetAnchorType: no picture %1").arg(i),
                     QVariant());
        document->SetAnchorType(indexes, new_type);
    }
    AnchorSlotTail();
}

// Changes no setting itself; it labels the step and asks for a new colour pass with the present
// ones.
void Pano::ColorCorrectionUpdate()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    pendingLabel = tr("Color optimize");
    PanoUpdate request;
    request.ColorEq = true;
    Request(request);
}

// A value of -1 keeps the flag as it is, which is how the shorter overloads leave out an argument.
// The edit is noted even when both are -1. AnchorSlotTail reads the update flag to choose its
// route.
void Pano::ColorCorrectionFlags(int autoCCAutoLevel, int autoCCUpdate)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    if (autoCCAutoLevel != -1)
        document->color_autoCCAutoLevel = autoCCAutoLevel;
    if (autoCCUpdate != -1)
        document->color_autoCCUpdate = autoCCUpdate;
    NoteEdit();
}

void Pano::ColorCorrectionFlags(int autoCCAutoLevel)
{
    ColorCorrectionFlags(autoCCAutoLevel, -1);
}

void Pano::ColorCorrectionFlags()
{
    ColorCorrectionFlags(-1, -1);
}

void Pano::FilterSetEnable(int filter, bool enabled)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    document->FilterSetEnable(filter, enabled);
    Edited();
}

bool Pano::IsFilterEnabled(int filter)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->IsFilterEnabled(filter);
}

// Posts a request with the blend step turned off. ColorLevelUpdate shares it, so a change here
// affects level edits too.
void Pano::FilterUpdate()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    PanoUpdate request;
    request.Blend = false;
    Request(request);
}

void Pano::FilterValidation()
{
    ValidationStep(QT_TRANSLATE_NOOP("Pano", "Filter"));
}

void Pano::ColorLevelUpdate()
{
    FilterUpdate();
}

// Type and clip values travel in the request and are not written to the document here. The shorter
// overloads fill in 0.0005 for a clip value left out.
void Pano::ColorLevelAuto(int type, float clipW, float clipB)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    PanoUpdate request;
    request.LevelAuto = true;
    request.LevelAutoType = type;
    request.ClipW = clipW;
    request.ClipB = clipB;
    Request(request);
}

void Pano::ColorLevelAuto(int type, float clipW)
{
    ColorLevelAuto(type, clipW, 0.0005f);
}

void Pano::ColorLevelAuto(int type)
{
    ColorLevelAuto(type, 0.0005f, 0.0005f);
}

// Shared by the dark and the white point, so exactly one of the two flags is set in a request.
void Pano::PointRequest(int x, int y, bool dark)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    PanoUpdate request;
    request.HistoDarkPoint = dark;
    request.HistoWhitePoint = !dark;
    request.PointX = x;
    request.PointY = y;
    if (rtpMode == 1 && !previewBitmap.IsEmpty() && previewBitmap.Width() > 0)
    {
        // Converts from frame to preview pixels and rounds to the nearest. A frame 4000 wide and a
        // preview 1000 wide give s = 4, so x = 403 becomes 100.75 + 0.5, cut to 101. Both axes use
        // the ratio of the widths.
        const float s = static_cast<float>(document->FrameWidth) /
                        static_cast<float>(previewBitmap.Width());
        request.PointX = static_cast<int>(static_cast<float>(x) / s + 0.5f);
        request.PointY = static_cast<int>(static_cast<float>(y) / s + 0.5f);
    }
    Request(request);
}

void Pano::SetDarkPointColor(int x, int y)
{
    PointRequest(x, y, true);
}

void Pano::SetWhitePointColor(int x, int y)
{
    PointRequest(x, y, false);
}

bool Pano::IsHDRIAvailable()
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    return document->hdriAvailable;
}

void Pano::ColorlevelValidation()
{
    ValidationStep(QT_TRANSLATE_NOOP("Pano", "Colour levels"));
}

bool Pano::GetColorAtPoint(int x, int y, float& R, float& G, float& B)
{
    QMutexLocker<QRecursiveMutex> lock(&document->mutex);
    int px = x, py = y;
    // The same conversion as in PointRequest, but cut instead of rounded: 403 becomes 100 with a
    // frame of 4000 and a preview of 1000. The frame width is a divisor here and has to be
    // positive.
    if (rtpMode == 1 && !previewBitmap.IsEmpty() && document->FrameWidth > 0)
    {
        const float w = static_cast<float>(previewBitmap.Width());
        const float W = static_cast<float>(document->FrameWidth);
        px = static_cast<int>(static_cast<float>(x) * w / W);
        py = static_cast<int>(static_cast<float>(y) * w / W);
    }
    return PanoColourSlotsDetail::PreviewColorAt(previewBitmap, px, py, R, G, B);
}

void Pano::ExposureWeightsValidation()
{
    ValidationStep(QT_TRANSLATE_NOOP("Pano", "Exposure fusion"));
}

// Sends the signal alone; no request is posted and no edit is noted, which leaves the recording of
// the step to BlendSettingsValidation.
void Pano::BlendSettingsUpdate()
{
    Q_EMIT Updated();
}

void Pano::BlendSettingsValidation()
{
    ValidationStep(QT_TRANSLATE_NOOP("Pano", "Blend settings"));
}
