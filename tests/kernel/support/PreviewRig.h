#pragma once
// Preview renderers over synthetic rig documents, with their log lines and
// progress signals recorded, and the checks the viewpoint tests share.
#include "support/SyntheticRig.h"

#include "kernel/preview/CRenderPreview.h"

#include <QtCore/QStringList>

#include <cmath>
#include <memory>
#include <vector>

namespace PreviewRig
{
inline SyntheticRig::CameraSpec Camera(double yawDeg, double pitchDeg = 0.0, double rollDeg = 0.0,
                                       double fovDeg = 90.0, int width = 160, int height = 120)
{
    SyntheticRig::CameraSpec s;
    s.width = width;
    s.height = height;
    s.fovDeg = fovDeg;
    s.yawDeg = yawDeg;
    s.pitchDeg = pitchDeg;
    s.rollDeg = rollDeg;
    return s;
}

// n rectilinear cameras around the horizon.
inline std::vector<SyntheticRig::CameraSpec> Ring(int n, double fovDeg = 90.0, int width = 160, int height = 120)
{
    std::vector<SyntheticRig::CameraSpec> specs;
    for (int i = 0; i < n; ++i)
        specs.push_back(Camera(-180.0 + 360.0 * (i + 0.5) / n, 0.0, 0.0, fovDeg, width, height));
    return specs;
}

struct Fixture
{
    SyntheticRig::Rig rig;
    std::unique_ptr<SyntheticRig::RigDocument> doc;
    std::vector<CMatrix> truth; // the cameras as built, before any turn of the test
    CRenderPreview preview;
    QStringList lines;
    QStringList progress;

    explicit Fixture(std::vector<SyntheticRig::CameraSpec> specs, int panoW = 720, int panoH = 360)
        : rig(std::move(specs)), doc(rig.Document(panoW, panoH)), preview(&doc->pano)
    {
        for (const CCamera& c : doc->pano.cameras)
            truth.push_back(c.R);
        doc->pano.autoFlags = 0;
        QObject::connect(preview.Connector(), &ZMessageConnector::logMessage,
                         [this](const QString& t, const QVariant&) { lines << t; });
        QObject::connect(&preview, &CRenderPreview::ProgressOpen,
                         [this](const QString& pr, const QString&) { progress << "open " + pr; });
        QObject::connect(&preview, &CRenderPreview::ProgressNextStage,
                         [this](int a, int b, const QString&) { progress << QStringLiteral("stage %1 %2").arg(a).arg(b); });
        QObject::connect(&preview, &CRenderPreview::ProgressStep, [this] { progress << "step"; });
        QObject::connect(&preview, &CRenderPreview::ProgressClose, [this] { progress << "close"; });
    }
    PanoDef& pano() { return doc->pano; }
    QString Log() const { return lines.join(QString()); }

    // Turn of the panorama relative to the truth, measured on camera i: Ri0^T Ri.
    CMatrix Turn(int i = 0) const { return truth[size_t(i)].Transpose() * doc->pano.cameras[size_t(i)].R; }
    // Angle in degrees between the truth's vertical and the panorama's: 0 when the
    // panorama is level (turned about the vertical axis only).
    double TiltDeg(int i = 0) const
    {
        const double c = std::max(-1.0, std::min(1.0, Turn(i).Get(0, 0)));
        return std::acos(c) * 180.0 / M_PI;
    }
};

inline double Deg(double d) { return d * M_PI / 180.0; }
} // namespace PreviewRig
