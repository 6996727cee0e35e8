/*
 * Turns a rig of known cameras into a panorama document and captures what an optimiser run over it
 * reports. The constructor of RigDocument adds the pictures, builds the tables, then copies in the
 * truth cameras and control points, so a run starts at the solution unless the cameras are changed
 * first. Recorder takes a pointer to that document and stores log text and progress events in the
 * order they arrive, for lookup by prefix.
 */
#pragma once
// A panorama document made from a synthetic optimiser rig (one picture per camera,
// the truth cameras, the rig's control points) and an optimiser over it that records
// its log lines and progress signals.

#include "kernel/optim/OptimizePanorama.h"
#include "OptimRig.h"
#include "PanoDefFixture.h"

#include <QtCore/QStringList>

#include <cmath>

struct RigDocument
{
    PanoFixture fx;
    OptimRig rig;
    explicit RigDocument(OptimRig r, bool exif = true, double focal35 = 35.0) : rig(std::move(r))
    {
        for (size_t i = 0; i < rig.specs.size(); ++i)
        {
            ImageDef* d = fx.Add(rig.specs[i].width, rig.specs[i].height, QStringLiteral("/rig/c%1.jpg").arg(i),
                                 rig.specs[i].model);
            d->hasExif = exif;
            d->exif.focal35 = focal35;
            d->fisheyeRadius = rig.truth[i].fisheye_radius;
        }
        fx.Finish();
        // Must follow Finish, which clears the cameras, resets them from the pictures and
        // allocates the pair tables SetPair writes to.
        fx.pano.cameras = rig.truth;
        for (const RigPair& p : rig.pairs)
            SetPair(p.a, p.b, p.pointsA, p.pointsB);
    }
    // Stores the pair in both directions with the point sets swapped. Points are columns, so pa
    // and pb need equal column counts.
    void SetPair(int a, int b, const CMatrix& pa, const CMatrix& pb)
    {
        CMatch2D ab(pa.cols), ba(pa.cols);
        ab.points1 = pa;
        ab.points2 = pb;
        ba.points1 = pb;
        ba.points2 = pa;
        fx.pano.matches[size_t(a)][size_t(b)] = ab;
        fx.pano.matches[size_t(b)][size_t(a)] = ba;
        fx.pano.NbPoints[size_t(a)][size_t(b)] = pa.cols;
        fx.pano.NbPoints[size_t(b)][size_t(a)] = pa.cols;
    }
    PanoDef& pano() { return fx.pano; }
    // EXIF focals (35 mm equivalent, whole millimetres) of the truth cameras times scale.
    void ExifFocalsFromTruth(double scale = 1.0)
    {
        // For a 1200 x 900 picture the diagonal is 1500 pixels, about 34.67 per mm, so F = 900
        // gives 25.96, rounded to 26.
        for (size_t i = 0; i < rig.truth.size(); ++i)
            fx.pictures[i]->exif.focal35 = std::round(scale * rig.truth[i].F / rig.truth[i].pixelsPerMm);
    }
};

struct Recorder
{
    OptimizePanorama opt;
    QStringList lines;
    QStringList progress;
    explicit Recorder(PanoDef* pano) : opt(pano)
    {
        // With no context object the lambda runs directly in the emitting thread.
        QObject::connect(opt.Connector(), &ZMessageConnector::logMessage,
                         [this](const QString& t, const QVariant&) { lines << t; });
        QObject::connect(&opt, &OptimizePanorama::ProgressOpen,
                         [this](const QString& pr, const QString& s) { progress << QStringLiteral("open %1 %2").arg(pr, s); });
        QObject::connect(&opt, &OptimizePanorama::ProgressNextStage,
                         [this](int, int, const QString& s) { progress << QStringLiteral("stage %1").arg(s); });
        QObject::connect(&opt, &OptimizePanorama::ProgressClose, [this]() { progress << QStringLiteral("close"); });
    }
    QString Line(const QString& prefix) const
    {
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                return l;
        // No match gives a null string, which isNull tells apart from a recorded line.
        return QString();
    }
    int Count(const QString& prefix) const
    {
        int k = 0;
        for (const QString& l : lines)
            k += l.startsWith(prefix) ? 1 : 0;
        return k;
    }
};
