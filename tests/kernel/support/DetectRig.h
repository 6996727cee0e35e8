#pragma once
// Groups of pictures of synthetic rigs for detection tests: the rig's pictures
// written to files, loaded as picture definitions and gathered into stacks, and
// the truth check of detected control points.

#include "kernel/document/CMatch2D.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/StackDef.h"
#include "support/SyntheticRig.h"
#include "ZImage/ZImage.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace DetectRig
{
// Which rig camera a picture shows.
struct Source
{
    const SyntheticRig::Rig* rig = nullptr;
    int camera = -1;
};

class Pictures
{
public:
    // Writes camera i of the rig as <folder>/<prefix><i>.tif, its components scaled
    // by gain (a darker bracket below 1), and loads it. lensModel is set on the
    // definition (the loader takes it from the settings).
    ImageDef* Add(const SyntheticRig::Rig& rig, int camera, const QString& folder, const QString& prefix,
                  double gain = 1.0)
    {
        ZImage picture;
        rig.Picture(camera, picture);
        if (gain != 1.0)
            for (int y = 0; y < picture.Height(); ++y) {
                uint8_t* line = picture.Line(y);
                for (int x = 0; x < picture.Width() * picture.BytesPerPixel(); ++x)
                    line[x] = uint8_t(std::min(255.0, std::round(line[x] * gain)));
            }
        const QString path = QStringLiteral("%1/%2%3.tif").arg(folder, prefix).arg(camera);
        picture.Save(path, QStringLiteral("tif"), -1, QString());
        ImageDef* def = nullptr;
        if (!ImageDef::GetOrLoad(path, def) || !def)
            return nullptr;
        def->lensModel = rig.Spec(camera).lens == SyntheticRig::Lens::Fisheye ? 1 : 0;
        def->fisheyeRadius = 0.0;
        def->fisheyeCoffX = def->fisheyeCoffY = 0.0;
        def->fisheyeCircleState = 0.0;
        def->fisheyeCircleFlag = 0;
        sources.insert(def, Source{&rig, camera});
        return def;
    }

    QHash<const ImageDef*, Source> sources;
};

// A group whose stacks hold the given pictures (one list per stack).
inline std::unique_ptr<GroupDef> MakeGroup(const std::vector<std::vector<ImageDef*>>& stacks, int id = 0)
{
    auto g = std::make_unique<GroupDef>(id);
    for (const auto& s : stacks) {
        QList<QPointer<ImageDef>> list;
        for (ImageDef* p : s)
            list.push_back(QPointer<ImageDef>(p));
        g->stacks.push_back(new StackDef(list));
    }
    g->groupType = 0;
    g->siftQuality = 1;
    g->templateMode = 0;
    g->stackOption = 1;
    g->templateOption = 0;
    g->siftCpNumber = 50;
    g->ransacModel = 1;
    g->singlePanorama = 0;
    g->panoDatas.optimOptions.resetLocations = false;
    return g;
}

struct TruthFit
{
    int points = 0;
    int within = 0; // points whose truth partner lies within the tolerance
    double worst = 0.0;
    double mean = 0.0;
};

// Each point of picture a carried through the truth cameras into picture b,
// compared with its partner.
inline TruthFit Fit(const Source& a, const Source& b, const CMatch2D& m, double tolerance)
{
    TruthFit f;
    double sum = 0.0;
    for (int c = 0; c < m.Count(); ++c) {
        double lon, lat, x, y;
        double e = 1e9;
        if (a.rig == b.rig && a.rig->Unproject(a.camera, m.points1.Get(1, c), m.points1.Get(0, c), lon, lat) &&
            b.rig->Project(b.camera, lon, lat, x, y))
            e = std::hypot(x - m.points2.Get(1, c), y - m.points2.Get(0, c));
        ++f.points;
        f.within += e < tolerance;
        f.worst = std::max(f.worst, e);
        sum += std::min(e, 1e3);
    }
    f.mean = f.points ? sum / f.points : 0.0;
    return f;
}

// True when the two cameras of one rig see a common part of the sphere.
inline bool Overlap(const Source& a, const Source& b, int atLeast = 40)
{
    return a.rig == b.rig && a.rig->ControlPoints(a.camera, b.camera, atLeast).Count() >= atLeast;
}
} // namespace DetectRig
