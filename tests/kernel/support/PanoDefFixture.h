#pragma once
// Panorama documents built in code: picture definitions of known size, lens and
// EXIF values (no files), with cameras set from them.

#include "ZMath/CMatrix.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"

#include <cmath>
#include <memory>
#include <vector>

class PanoFixture
{
public:
    explicit PanoFixture(int projection = 0)
    {
        pano.projection = projection;
        pano.projectionObject = ZProjection::Create(projection);
    }

    // A picture appended to the document (tables and cameras are not touched).
    ImageDef* Add(int width, int height, const QString& path = QStringLiteral("/pics/IMG_0001.JPG"),
                  int lensModel = 0)
    {
        pictures.push_back(std::make_unique<ImageDef>());
        ImageDef* def = pictures.back().get();
        def->width = width;
        def->height = height;
        def->fullPath = path;
        def->lensModel = lensModel;
        def->bitsPerComponent = 8;
        def->components = 3;
        pano.images.emplace_back(def);
        return def;
    }

    // Pair tables, cameras reset from the pictures and colour transforms.
    void Finish()
    {
        pano.AllocatePairTables(pano.ImageCount());
        pano.cameras.clear();
        pano.ResizeImageGeometry();
        pano.colorTrfs.resize(pano.images.size());
    }

    // Camera i with a standard lens of the given horizontal field of view (degrees)
    // looking at yaw / pitch (degrees).
    void Aim(int i, double hfovDeg, double yawDeg, double pitchDeg = 0.0, double rollDeg = 0.0)
    {
        CCamera& cam = pano.cameras[size_t(i)];
        const double w = pano.images[size_t(i)]->GetWidth();
        cam.F = (w * 0.5) / std::tan(hfovDeg * M_PI / 360.0);
        cam.R = CMatrix::RotationFromAngles(yawDeg * M_PI / 180.0, pitchDeg * M_PI / 180.0,
                                            rollDeg * M_PI / 180.0);
        cam.Update(0);
    }

    // Four 900 x 700 cameras of 90 degrees around the horizon.
    void FourAround()
    {
        for (int i = 0; i < 4; ++i)
            Add(900, 700, QStringLiteral("/rig/cam%1.jpg").arg(i));
        Finish();
        for (int i = 0; i < 4; ++i)
            Aim(i, 90.0, -180.0 + 90.0 * i + 45.0);
    }

    std::vector<std::unique_ptr<ImageDef>> pictures;
    PanoDef pano{0};
};
