#pragma once
// What the editing controller needs of a preview renderer, behind one small
// interface: the controller hands it render requests, runs it once per pass on
// the working copy and reads its results back. The production renderer and the
// test doubles both implement it.

#include "ZImage/ZImage.h"
#include "kernel/preview/PanoUpdate.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QImage>

#include <atomic>
#include <memory>
#include <vector>

class PanoDef;
class QObject;
class ZMessageConnector;

// Preview state of one picture.
struct PreviewImageState
{
    quint8 dirty = 0;
    float centerX = 0.0f;
    float centerY = 0.0f;
    std::shared_ptr<ZImage> image;
};

class PanoPreviewSeam
{
public:
    virtual ~PanoPreviewSeam() = default;

    // The object whose ProgressOpen/NextStage/Step/Close signals the controller
    // forwards, and the renderer's message relay; null when it has none.
    virtual QObject* ProgressSource() { return nullptr; }
    virtual ZMessageConnector* Relay() { return nullptr; }

    // Replaces the pending request.
    virtual void SetRenderSteps(const PanoUpdate& request) = 0;
    // One preview of the working copy; returns early with the abort flag set.
    virtual void Render() = 0;
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
    virtual QString Report() const = 0;
    virtual void ReleasePieces() = 0;
    virtual void SetEditorOpen(bool open) = 0;
    virtual bool EditorOpen() const = 0;
    // 1 = real-time preview.
    virtual int RtpMode() const = 0;
    // The renderer's own per-picture states.
    virtual QVector<PreviewImageState>& ImageStates() = 0;
    virtual QImage PreviewImage() const = 0;
    virtual const ZImage& PreviewBitmap() const = 0;
    virtual void SetViewportRect(int windowWidth, int xMin, int xMax, int yMin, int yMax) = 0;
    // Recomputes the dirty entries of states for the stored viewport.
    virtual void RTPSetViewport(PanoDef* document, QVector<PreviewImageState>* states,
                                int windowWidth, int xMin, int xMax, int yMin, int yMax, int a,
                                int b, int c, bool resize) = 0;
    // The colour constraints kept between passes name pictures by index: after a
    // removal they must go, but not under a pass that is using them. They are
    // dropped when the next pass starts.
    virtual void DiscardColourConstraints() {}
};

// A renderer that keeps the last request and renders nothing: the controller's
// default until a real renderer is given, and a base for test doubles.
class PanoPreviewPassive : public PanoPreviewSeam
{
public:
    explicit PanoPreviewPassive(PanoDef* workingCopy) : workingCopy(workingCopy) {}

    void SetRenderSteps(const PanoUpdate& request) override { pending = request; }
    void Render() override
    {
        aborted = false;
        active = pending;
    }
    void Abort() override { aborted = true; }
    bool Aborted() const override { return aborted; }
    QString Report() const override { return report; }
    void ReleasePieces() override;
    void SetEditorOpen(bool open) override { editorOpen = open; }
    bool EditorOpen() const override { return editorOpen; }
    int RtpMode() const override { return rtpMode; }
    QVector<PreviewImageState>& ImageStates() override { return states; }
    QImage PreviewImage() const override { return image; }
    const ZImage& PreviewBitmap() const override { return bitmap; }
    void SetViewportRect(int windowWidth, int xMin, int xMax, int yMin, int yMax) override
    {
        viewport = {windowWidth, xMin, xMax, yMin, yMax};
    }
    void RTPSetViewport(PanoDef* document, QVector<PreviewImageState>* target, int windowWidth,
                        int xMin, int xMax, int yMin, int yMax, int a, int b, int c,
                        bool resize) override;
    void DiscardColourConstraints() override { ++constraintDiscards; }

    PanoDef* workingCopy;
    PanoUpdate pending;
    PanoUpdate active;
    bool aborted = false;
    bool editorOpen = true;
    int rtpMode = 0;
    QString report;
    QVector<PreviewImageState> states;
    QImage image;
    ZImage bitmap;
    std::vector<int> viewport;
    std::atomic<int> constraintDiscards{0};
};

