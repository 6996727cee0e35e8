#pragma once
// Editing controllers over synthetic-rig documents, with a recording preview
// renderer in place of the real one.

#include "kernel/controller/Pano.h"
#include "kernel/controller/PreviewSeam.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"
#include "kernel/project/PanoProjectWriter.h"

#include "support/SyntheticRig.h"

#include <QtCore/QMutexLocker>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

// Keeps every request it is handed and counts its renders; a hook may run inside
// Render (on the pass's thread).
class RecordingPreview : public PanoPreviewPassive
{
public:
    using PanoPreviewPassive::PanoPreviewPassive;

    void SetRenderSteps(const PanoUpdate& request) override
    {
        std::lock_guard<std::mutex> lock(guard);
        pending = request;
        requests.push_back(request);
    }
    void Render() override
    {
        {
            std::lock_guard<std::mutex> lock(guard);
            aborted = false;
            active = pending;
            rendered.push_back(pending);
        }
        if (states.size() != workingCopy->ImageCount())
            states.resize(workingCopy->ImageCount());
        ++renders;
        if (onRender)
            onRender(*this);
    }
    void Abort() override { aborted = true; }
    bool Aborted() const override { return aborted.load(); }

    PanoUpdate Last()
    {
        std::lock_guard<std::mutex> lock(guard);
        return requests.empty() ? PanoUpdate() : requests.back();
    }
    size_t RequestCount()
    {
        std::lock_guard<std::mutex> lock(guard);
        return requests.size();
    }

    std::mutex guard;
    std::vector<PanoUpdate> requests;
    std::vector<PanoUpdate> rendered;
    std::atomic<int> renders{0};
    std::atomic<bool> aborted{false};
    std::function<void(RecordingPreview&)> onRender;
};

// A ring of rectilinear cameras with control points, one visible layer of every
// picture, and a controller that owns a copy of the document.
struct ControllerRig
{
    explicit ControllerRig(const QString& projectPath = QStringLiteral("/tmp/rig.pano"),
                           int cameras = 4, int pointsPerPair = 40)
    {
        SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(cameras, SyntheticRig::Lens::Rectilinear,
                                                      320, 240, 120.0));
        source = rig.Document(720, 360, {}, pointsPerPair);
        PanoDef& pano = source->pano;
        BlendedLayerDef layer;
        for (int i = 0; i < pano.ImageCount(); ++i)
            layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
        pano.BlendedLayers = {layer};
        pano.projectPath = projectPath;
        pano.totalRMS = 0.5;
        pano.needsOptimization = false;
    }

    // The controller over a copy of the document; the rig keeps the pictures.
    Pano& Start(std::function<void(PanoDef&)> adjust = {})
    {
        PanoDef* doc = source->pano.Clone().release();
        if (adjust)
            adjust(*doc);
        controller = std::make_unique<Pano>(doc, 0, [this](PanoDef* working) {
            auto p = std::make_unique<RecordingPreview>(working);
            preview = p.get();
            return p;
        });
        return *controller;
    }

    PanoDef& Doc() { return *controller->Document(); }

    // The project text of the controller's document.
    QByteArray Project()
    {
        QMutexLocker<QRecursiveMutex> lock(&Doc().mutex);
        return PanoProjectWriter::ProjectText(Doc(), QStringLiteral("/tmp"));
    }

    std::unique_ptr<SyntheticRig::RigDocument> source;
    RecordingPreview* preview = nullptr;
    std::unique_ptr<Pano> controller;
};

// Counts the emissions of one controller signal (the last text argument is kept).
struct SignalCount
{
    template <typename... Args>
    SignalCount(Pano* pano, void (Pano::*signal)(Args...))
    {
        QObject::connect(pano, signal, pano, [this](Args... args) {
            ++n;
            if constexpr (sizeof...(Args) == 1)
                Keep(args...);
        }, Qt::DirectConnection);
    }
    template <typename T>
    void Keep(const T& value)
    {
        if constexpr (std::is_same_v<T, QString>)
            last = value;
    }
    int count() const { return n; }
    int n = 0;
    QString last;
};

// An optimiser run that does nothing (the pass then only previews); like every run
// function it clears the abort flag first.
inline double NoOptimisation(OptimizePanorama* optimizer)
{
    optimizer->abortFlag.store(false);
    return 0.0;
}
