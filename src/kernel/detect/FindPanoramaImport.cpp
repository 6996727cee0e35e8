// A group made from a PanoTools script: its pictures, lenses, cameras and control
// points come from the script.
#include "kernel/detect/FindPanorama.h"

#include "DAzido/ZException.h"
#include "ZMath/CMatrix.h"
#include "ZMath/PixelGrid.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/document/StackDef.h"
#include "kernel/project/PanoToolsReader.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>
#include <memory>

// Builds the group's single panorama from its PanoTools script instead of from detected keys. The
// pictures are flattened into one list whose order is the index used by stackIndexes, the pair
// tables, the script's image lines and the cameras. The script is read, checked against that list
// and its lenses converted before a picture or pair table is written. Failures close the progress
// display and throw; success emits the panorama and returns the same pointer in the vector.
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
    // Stacks {A, B} and {C} give the pictures A, B, C and the entries {0, 1} and {2}. Null
    // pictures are skipped here as they were above, and a stack left without pictures gets no
    // entry.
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
    if (!reader.Import(group->projectPath)) {
        Q_EMIT ProgressClose();
        const QString why = reader.Connector()->LastError();
        if (why.isEmpty())
            ThrowDetectionError(ReadError);
        throw ZException(why, QStringLiteral(".\\FindPanorama"));
    }
    // The script must still describe the group's pictures one to one; a changed
    // file would index pictures or image lines that are not there.
    bool fits = int(reader.imageParams.size()) == n;
    // Both ends of each match are bounded here because they index pairCounts and pairMatches below
    // without another check.
    for (const auto& m : reader.matches)
        fits = fits && m && m->Image1 >= 0 && m->Image2 >= 0 && m->Image1 < n && m->Image2 < n;
    if (!fits) {
        Q_EMIT ProgressClose();
        ThrowDetectionError(ReadError);
    }

    // Every lens is converted before any picture changes, so that a refused script
    // leaves the pictures as they were. The script's lens holds over the one the
    // picture-loading settings gave the picture.
    std::vector<PanoToolsCamera> lenses(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        const ZIImageDef* z = pictures[size_t(j)];
        QString error;
        if (!PanoToolsReader::Camera(reader.imageParams[size_t(j)], z->GetWidth(), z->GetHeight(), lenses[size_t(j)],
                                     error)) {
            Q_EMIT ProgressClose();
            throw ZException(ZTr("FindPanorama", "Panotools import") + QStringLiteral(": ") +
                                 ZTr("FindPanorama", "Picture %1 (%2): %3")
                                     .arg(j)
                                     .arg(QFileInfo(pictures[size_t(j)]->fullPath).fileName(), error),
                             QStringLiteral(".\\FindPanorama"));
        }
    }
    for (int j = 0; j < n; ++j) {
        const PanoToolsImageParams& r = reader.imageParams[size_t(j)];
        const PanoToolsCamera& lens = lenses[size_t(j)];
        ImageDef* p = pictures[size_t(j)];
        p->lensModel = lens.model;
        if (lens.model == LensModel_fisheye) {
            p->fisheyeRadius = lens.fisheyeRadius;
            p->fisheyeCoffX = lens.offsetX;
            p->fisheyeCoffY = lens.offsetY;
            // With f equal to 3 the focal length becomes 8, and with another f and no crop radius
            // it becomes 15. With another f and a crop radius of, say, 1500, the picture keeps the
            // focal length it had.
            if (r.f == 3 || r.cropRadius == 0.0f) {
                p->exif.focal35 = r.f == 3 ? 8.0 : 15.0;
                p->hasExif = true;
            }
        } else if (lens.model == LensModel_standard) {
            p->exif.focal35 = lens.focal35;
            p->hasExif = true;
        }
    }

    AllocatePairTables(n);
    // The script gives a pair once, but the tables are read by ordered pair, so each match is
    // stored for (a, b) and, with its two point sets swapped, for (b, a). Both entries carry the
    // same count. These are assignments, so a later record for the same pair would replace the
    // earlier one.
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

    // Held by unique_ptr so that an exception while the cameras are filled frees the panorama;
    // release() below gives it up once they are done.
    std::unique_ptr<PanoDef> pano(CreatePanoDef(all));
    pano->GroupID = -2;
    pano->ResizeImageGeometry();
    pano->hdriAvailable = pano->IsHDR();
    // Used as a divisor: a script angle of 90 degrees becomes 90 / 57.296 = 1.571 radians.
    const double toRadians = 180.0 / M_PI;
    for (int j = 0; j < n && j < int(pano->cameras.size()); ++j) {
        const PanoToolsImageParams& r = reader.imageParams[size_t(j)];
        const PanoToolsCamera& lens = lenses[size_t(j)];
        CCamera& cam = pano->cameras[size_t(j)];
        cam.R = CMatrix::RotationFromAngles(r.y / toRadians, r.p / toRadians, r.r / toRadians);
        // The offsets are relative to the camera centre of the pixel conventions.
        const ZIImageDef* z = pictures[size_t(j)];
        cam.cx = PixelGrid::CameraCentre(z->GetWidth());
        cam.cy = PixelGrid::CameraCentre(z->GetHeight());
        cam.Model = lens.model;
        cam.F = lens.F;
        cam.K1 = lens.K1;
        // The converted lens supplies only K1, so the other two coefficients are cleared rather
        // than left at what CreatePanoDef set.
        cam.K2 = cam.K3 = 0.0;
        cam.polynomialForm = false;
        cam.OFFSET_X = lens.offsetX;
        cam.OFFSET_Y = lens.offsetY;
        if (lens.model == LensModel_fisheye)
            cam.fisheye_radius = lens.fisheyeRadius;
        // Comes last so that it works on the complete set of values assigned above.
        cam.Update(0);
    }
    PanoDef* out = pano.release();
    result.push_back(out);
    Q_EMIT PanoramaDetected(out);
    Q_EMIT ProgressClose();
    return result;
}
