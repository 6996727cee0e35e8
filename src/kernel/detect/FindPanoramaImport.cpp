// A group made from a PanoTools script: its pictures, lenses, cameras and control
// points come from the script.
#include "kernel/detect/FindPanorama.h"

#include "DAzido/ZException.h"
#include "ZMath/CMatrix.h"
#include "kernel/GroupDef.h"
#include "kernel/ImageDef.h"
#include "kernel/PanoDef.h"
#include "kernel/StackDef.h"
#include "kernel/project/PanoToolsReader.h"

#include <algorithm>
#include <cmath>
#include <memory>

QVector<PanoDef*> FindPanorama::ImportPanoToolsProject()
{
    QVector<PanoDef*> result;
    Q_EMIT ProgressOpen(QStringLiteral("100 100 100 100"), ZTr("FindPanorama", "PanoTools project import"));

    pictures.clear();
    for (StackDef* stack : group->stacks)
        if (stack)
            for (const QPointer<ImageDef>& p : stack->pictures)
                if (p)
                    pictures.push_back(p.data());
    const int n = int(pictures.size());
    stackIndexes.clear();
    for (StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        QVector<qint32> entry;
        for (const QPointer<ImageDef>& p : stack->pictures) {
            const auto it = std::find(pictures.begin(), pictures.end(), p.data());
            if (p && it != pictures.end())
                entry.push_back(qint32(it - pictures.begin()));
        }
        if (!entry.isEmpty())
            stackIndexes.push_back(entry);
    }

    abortRequested.store(false, std::memory_order_relaxed);
    PanoToolsReader reader;
    reader.Import(group->projectPath);
    // The script must still describe the group's pictures one to one; a changed
    // file would index pictures or image lines that are not there.
    bool fits = int(reader.imageParams.size()) == n;
    for (const auto& m : reader.matches)
        fits = fits && m && m->Image1 >= 0 && m->Image2 >= 0 && m->Image1 < n && m->Image2 < n;
    if (!fits) {
        Q_EMIT ProgressClose();
        ThrowDetectionError(ReadError);
    }

    for (int j = 0; j < n; ++j) {
        const PanoToolsImageParams& r = reader.imageParams[size_t(j)];
        ImageDef* p = pictures[size_t(j)];
        const ZIImageDef* z = p;
        const float W = float(z->GetWidth()), H = float(z->GetHeight());
        const float diagonal = std::sqrt(W * W + H * H) / 2.0f;
        if (r.f == 2) {
            p->lensModel = 1;
            if (r.cropRadius != 0.0f) {
                p->fisheyeRadius = r.cropRadius;
                p->fisheyeCoffX = r.cropCentreX - W * 0.5f;
                p->fisheyeCoffY = r.cropCentreY - H * 0.5f;
            } else {
                p->fisheyeRadius = diagonal;
                p->fisheyeCoffX = p->fisheyeCoffY = 0.0;
                p->exif.focal35 = 15.0;
                p->hasExif = true;
            }
        } else if (r.f == 3) {
            p->lensModel = 1;
            p->fisheyeRadius = diagonal;
            p->fisheyeCoffX = p->fisheyeCoffY = 0.0;
            p->exif.focal35 = 8.0;
            p->hasExif = true;
        }
    }

    AllocatePairTables(n);
    for (const auto& m : reader.matches) {
        const int a = m->Image1, b = m->Image2;
        const CMatch2D& M = m->points;
        const int c = M.Count();
        pairCounts[size_t(a)][size_t(b)] = c;
        pairMatches[size_t(a)][size_t(b)] = M;
        pairCounts[size_t(b)][size_t(a)] = c;
        CMatch2D mirrored(M);
        mirrored.points1 = M.points2;
        mirrored.points2 = M.points1;
        pairMatches[size_t(b)][size_t(a)] = mirrored;
    }

    panoramas.clear();
    std::vector<qint32> all(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        all[size_t(i)] = i;
    panoramas.push_back(all);

    std::unique_ptr<PanoDef> pano(CreatePanoDef(all));
    pano->GroupID = -2;
    pano->ResizeImageGeometry();
    pano->hdriAvailable = pano->IsHDR();
    const double toRadians = 180.0 / M_PI;
    for (int j = 0; j < n && j < int(pano->cameras.size()); ++j) {
        const PanoToolsImageParams& r = reader.imageParams[size_t(j)];
        CCamera& cam = pano->cameras[size_t(j)];
        cam.R = CMatrix::RotationFromAngles(r.y / toRadians, r.p / toRadians, r.r / toRadians);
        cam.K1 = double(r.b);
        const double v = double(r.v) / toRadians;
        if (r.f == 0)
            cam.F = double(static_cast<const ZIImageDef*>(pictures[size_t(j)])->GetWidth()) / (2.0 * std::tan(v / 2.0));
        else if (r.f == 2 || r.f == 3)
            cam.F = v;
    }
    PanoDef* out = pano.release();
    result.push_back(out);
    Q_EMIT PanoramaDetected(out);
    Q_EMIT ProgressClose();
    return result;
}
