#pragma once
// Renders one panorama definition at full resolution, into the caller's cached image
// (one video frame) or into picture files (the panorama, its blended layers and its
// warped pictures, or all of them as layers of one multi-picture file).
//
// A render is a chain of stages on the caller's thread, each calling the next:
// RenderFinalInit (settings, read scales, pieces, cut scale, checks), RenderAll
// (read and warp every picture into compositing records; warped pictures go to the
// writer thread), RenderFinalCut (seams, or the seams of the warp cache) and
// RenderBlend (blend and save). Render waits for the writer, releases the frame's
// records and returns 0 (done), 1 (aborted, or a picture could not be read) or 2
// (failed: the error went out through the connector).
//
// The stages' algorithms emit their steps from the threads of their parallel loops; the
// renderer passes them on there (ProgressStep comes from those threads too) rather than
// posting them to its own thread, whose queue nobody reads while it renders: a video's
// render would otherwise keep every step of every frame until it ends.
//
// Abort and Pause may come from any thread. A paused render waits at its next
// check; Abort wakes it. The warp cache is lent by the caller and outlives the
// renderer; the renderer only reads and extends it.

#include "DAzido/ZMessageConnector.h"
#include "kernel/compositing/ZICRenderAlgorithm.h"
#include "kernel/render/ImagePieces.h"
#include "kernel/render/ZicWriter.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ImageMetadata;
class WarpCache;
class ZImageCached;
class ZImageVirtualLayer;
struct GflExifData;

// Marks a class as an algorithm over a panorama definition; no data.
class PanoDefAlgorithms
{
};

// Marks a renderer over a panorama definition; no data.
class CRenderAlgorithms : public PanoDefAlgorithms
{
};

class RenderFinalZic : public QObject, public CRenderAlgorithms, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    // Output box and weight of one picture.
    struct PictureExtent
    {
        int width = 0;
        int height = 0;
        int offsetX = 0;
        int offsetY = 0;
        float weight = 0.0f;
    };

    explicit RenderFinalZic(bool timing = false);
    ~RenderFinalZic() override;

    // Renders the caller's definition (whose output name and render statistics it
    // updates) into target, or into files when target is null.
    int Render(PanoDef& pano, ZImageCached* target);

    // Lent by the caller before a render; null for none.
    void SetWarpCache(WarpCache* cache) { m_warpCache = cache; }
    WarpCache* GetWarpCache() const { return m_warpCache; }

    // Blocks while paused; false once the render is aborted.
    bool CanContinue();
    void StartTimer(const QString& name);
    void StopTimer(const QString& name);

    // Free bytes and total bytes of the disk holding a folder; the system's answer by
    // default. Tests replace it.
    using DiskSpaceQuery = std::function<void(const QString& folder, uint64_t& free, uint64_t& total)>;
    void SetDiskSpaceQuery(DiskSpaceQuery query) { m_diskQuery = std::move(query); }

    // True when the destination folder holds enough space; throws ZException otherwise.
    bool CheckDestinationSpace();

    // Metadata of one output file from the records that went into it.
    ImageMetadata OutputMetadata(const BlendPieces& records);
    void MergeOutputMetadata(ImageMetadata& metadata, const std::vector<const ImageDef*>& pictures);
    void StampOutputExif(const std::vector<const ImageDef*>& pictures, GflExifData* exif);

    // Reduced copy of a record at the cut scale s.
    static void CreateCutPreview(BlendPiece* record, int s);

    // What the last render planned (read by tests and the preview).
    int CutScale() const { return m_cutScale; }
    const std::vector<PictureExtent>& Extents() const { return m_extents; }
    const std::vector<int>& ProfileSides() const { return m_profileSide; }
    const PanoDef& WorkingDefinition() const { return m_pano; }

public Q_SLOTS:
    void Abort();
    void Pause(bool enable);

Q_SIGNALS:
    void ProgressOpen(QString pr, QString str = QString());
    void ProgressNextStage(int mini, int maxi, QString str = QString());
    void ProgressStep();
    void ProgressClose();
    void CanBePausedAborted(bool b);

private:
    int RenderFinalInit();
    int RenderAll();
    int RenderFinalCut();
    int RenderBlend();

    void ReleaseFrame();
    void ReportTiming(PanoDef& caller);
    // Waits for the writer and throws its first failure.
    void FinishWriter();
    void WriteWarpedPicture(int g, const ImagePieces& clipped, const BlendPieces& records, bool& firstPicture);
    void FillCacheMasks();
    // The seam cut of every layer and the anti-ghost pass, as the settings ask.
    void RunSeamStages();
    void RunSeamCuts();
    ZImageCached* NewImage(int width, int height) const;
    int FileDpi() const { return int(m_pano.render_fileDPI); }

    PanoDef m_pano{0};
    int m_outWidth = 0;
    int m_outHeight = 0;
    ZImageCached* m_target = nullptr;
    QMutex m_abortMutex;
    std::atomic<bool> m_abort{false};
    ZICPauseGate m_pause;
    bool m_timing = false;
    int m_pictureCount = 0;
    // Every picture warped by this frame had three components (no alpha).
    bool m_opaqueSources = true;
    std::vector<ImagePieces> m_pieces;
    BlendPieces m_records;
    std::vector<BlendPieces> m_layerRecords;
    std::vector<uint8_t> m_active;
    std::vector<int> m_layerIndex;
    std::vector<int> m_profileSide;
    std::vector<PictureExtent> m_extents;
    std::unique_ptr<ZImageVirtualLayer> m_layerFile;
    int m_cutScale = 2;
    WarpCache* m_warpCache = nullptr;
    ZicWriter m_writer;
    DiskSpaceQuery m_diskQuery;
};
