// The blend and write stage.
#include "kernel/render/RenderFinalZic.h"

#include "DAzido/ZException.h"
#include "kernel/compositing/ZICRenderLinear.h"
#include "kernel/compositing/ZICRenderMultiband.h"
#include "kernel/compositing/ZICRenderPoisson.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

#include <QtCore/QFileInfo>

namespace RenderFinalZicBlendDetail
{
struct Output
{
    // Borrowed from m_layerRecords or m_records, which keep the records until the frame is
    // released.
    BlendPieces* records;
    // Index in BlendedLayers, or -1 for the panorama.
    int layer;
};

// Field-by-field copies with their own images, for a blender that changes its records.
struct CopiedRecords
{
    // Owned: the destructor deletes them, also when the blender throws.
    BlendPieces list;
    ~CopiedRecords()
    {
        for (BlendPiece* r : list)
            delete r;
    }
};
} // namespace RenderFinalZicBlendDetail

// Blends each requested output on a canvas of full size, layers first and the panorama last, and
// hands it over: by swapping it into m_target, by saving a file, or by adding a layer to
// m_layerFile. Returns 1 when aborted; failures leave as exceptions for Render to report.
int RenderFinalZic::RenderBlend()
{
    using namespace RenderFinalZicBlendDetail;
    PanoDef& pano = m_pano;
    std::vector<Output> outputs;
    if (pano.render_outputLayers)
        for (int i = 0; i < int(pano.BlendedLayers.size()) && i < int(m_layerRecords.size()); ++i)
            if (pano.BlendedLayers[size_t(i)].fileOutput)
                outputs.push_back({&m_layerRecords[size_t(i)], i});
    // Render turned the file outputs off for a target, so a target gives exactly one output here,
    // the panorama.
    if (pano.render_outputPanorama || m_target)
        outputs.push_back({&m_records, -1});

    // A blended layer goes into the layered file under its whole expanded name, the panorama under
    // the base name alone.
    auto layerName = [&](int layer) {
        const QString name = pano.ExpandRenderFilename(layer, -1, pano.render_overwrite, false, false);
        return layer == -1 ? QFileInfo(name).baseName() : name;
    };

    for (const Output& out : outputs)
    {
        // Nothing to blend, yet both progress stages are still emitted to match the weights of
        // RenderFinalInit. A layered file gets a blank layer, because its layer count was fixed
        // when it was created; a separate file is not written, and a target keeps its former
        // picture.
        if (out.records->isEmpty())
        {
            Q_EMIT ProgressNextStage(0, 0, tr("Blending"));
            if (m_layerFile)
            {
                Q_EMIT ProgressNextStage(0, 2, tr("Writing file"));
                const QString name = layerName(out.layer);
                Q_EMIT ProgressStep();
                std::unique_ptr<ZImageCached> blank(NewImage(m_outWidth, m_outHeight));
                FinishWriter();
                blank->SaveLayer(m_layerFile.get(), name, pano.render_removeAlpha, 0, 0, FileDpi(), nullptr);
            }
            else
                Q_EMIT ProgressNextStage(0, 0, tr("Writing file"));
            continue;
        }

        std::unique_ptr<ZImageCached> canvas(NewImage(m_outWidth, m_outHeight));
        StartTimer(QStringLiteral("RenderBlend"));
        // 1 is linear, 2 multiband, 0 and 3 Poisson, where 3 also sets labelFlag.
        const int algo = pano.render_blendAlgo;
        if (algo == 0 || algo == 1 || algo == 3)
        {
            std::unique_ptr<ZICRenderAlgorithm> blender;
            if (algo == 1)
                blender = std::make_unique<ZICRenderLinear>(out.records, canvas.get(), &m_abort, &m_pause);
            else
            {
                auto poisson = std::make_unique<ZICRenderPoisson>(out.records, canvas.get(), &m_abort, &m_pause);
                poisson->labelFlag = algo == 3;
                blender = std::move(poisson);
            }
            connect(blender.get(), &ZICRenderAlgorithm::progressStep, this, &RenderFinalZic::ProgressStep,
                    Qt::DirectConnection);
            Q_EMIT ProgressNextStage(0, blender->stepCount(), tr("Blending"));
            blender->run();
        }
        else if (algo == 2)
        {
            CopiedRecords copies;
            BlendPieces* list = out.records;
            // The multiband blender changes its records, and a layer and the panorama can use the
            // same ones. With a single output it may work on them directly; one layer plus the
            // panorama makes two outputs, so each blends copies.
            if (outputs.size() > 1)
            {
                for (const BlendPiece* r : *out.records)
                {
                    // The unique_ptr frees a half-filled record if an image copy throws. The
                    // preview image and the column runs are not copied.
                    auto c = std::make_unique<BlendPiece>();
                    c->label = r->label;
                    c->picture = r->picture;
                    c->x = r->x;
                    c->y = r->y;
                    c->image = new ZImageCached(*r->image, 0, 0, -1);
                    if (r->weightMask)
                        c->weightMask = new ZImageCached(*r->weightMask, 0, 0, -1);
                    c->previewScale = r->previewScale;
                    c->previewX = r->previewX;
                    c->previewY = r->previewY;
                    c->pictureValue = r->pictureValue;
                    copies.list.append(c.release());
                }
                list = &copies.list;
            }
            ZICRenderMultiband blender(list, canvas.get(), pano.render_multiband_level, pano.IsFull360(), &m_abort,
                                       &m_pause);
            if (m_warpCache)
                m_warpCache->multibandLevels = blender.Levels();
            // Later frames take the seams of the cache: their masks change only with coverage.
            if (m_warpCache && m_warpCache->filled && outputs.size() == 1)
                blender.KeepMasks(&m_warpCache->multibandMasks);
            connect(&blender, &ZICRenderAlgorithm::progressStep, this, &RenderFinalZic::ProgressStep,
                    Qt::DirectConnection);
            Q_EMIT ProgressNextStage(0, blender.stepCount(), tr("Blending"));
            blender.run();
        }
        StopTimer(QStringLiteral("RenderBlend"));

        // An aborted blend is swapped in as well; the check after the loop then returns 1, so the
        // caller must go by the result, not by the target's content.
        if (m_target)
        {
            // The canvas becomes the target; the target's former picture leaves with it.
            m_target->Swap(*canvas);
            continue;
        }
        // Checked before saving, so a blend cut short by an abort is not written. Outputs saved
        // earlier in the loop stay.
        if (!CanContinue())
            return 1;
        StartTimer(QStringLiteral("RenderSave"));
        const ImageMetadata metadata = OutputMetadata(*out.records);
        Q_EMIT ProgressNextStage(0, 2, tr("Writing file"));
        if (!m_layerFile)
        {
            Q_EMIT ProgressStep();
            const QString name = pano.ExpandRenderFilename(out.layer, -1, pano.render_overwrite, false, false);
            canvas->Save(name, pano.render_fileType, pano.render_fileCompression, pano.render_removeAlpha, 0, 0,
                         FileDpi(), &metadata);
        }
        else
        {
            const QString name = layerName(out.layer);
            Q_EMIT ProgressStep();
            // The writer may still be adding warped pictures to the same file.
            FinishWriter();
            canvas->SaveLayer(m_layerFile.get(), name, pano.render_removeAlpha, 0, 0, FileDpi(), &metadata);
        }
        Q_EMIT ProgressStep();
        StopTimer(QStringLiteral("RenderSave"));
    }
    return CanContinue() ? 0 : 1;
}
