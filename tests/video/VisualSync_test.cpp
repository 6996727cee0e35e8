// Visual synchronisation: rotation tracking on rendered videos of a turning rig,
// the lag search and agreement on magnitude signals, and the rotation file.
#include "../kernel/support/SyntheticRig.h"
#include "support/VideoFixtures.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include "DAzido/ToolkitModule.h"
#include "ZImage/ZImage.h"
#include "ZMath/CCamera.h"
#include "kernel/detect/PairModels.h"
#include "kernel/detect/SiftContext.h"
#include "kernel/document/CMatch2D.h"
#include "video/VideoCodec.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoProject.h"
#include "video/workflow/VisualSync.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr double Deg = Pi / 180.0;
constexpr int FrameW = 640;
constexpr int FrameH = 480;
constexpr int Fps = 25;
constexpr int VideoFrames = 300;

using Mat3 = std::array<double, 9>; // row-major

Mat3 Mul(const Mat3& a, const Mat3& b)
{
    Mat3 c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int q = 0; q < 3; ++q)
                c[size_t(r * 3 + k)] += a[size_t(r * 3 + q)] * b[size_t(q * 3 + k)];
    return c;
}

Mat3 AxisAngle(double x, double y, double z, double angle)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    x /= n, y /= n, z /= n;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
            t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

Mat3 Yaw(double a) { return AxisAngle(1, 0, 0, a); }

// A rig that turns irregularly: at rig step T it turns by speed[T] radians about a
// slowly wandering axis. orientation[T] maps world directions into the rig.
struct RigMotion
{
    std::vector<double> speed;
    std::vector<Mat3> orientation;

    explicit RigMotion(int steps, uint32_t seed = 7)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        Mat3 R = AxisAngle(0, 0, 1, 0.0);
        orientation.push_back(R);
        for (int t = 0; t < steps; ++t) {
            const double v = u(gen);
            const double w = (0.2 + 2.2 * v * v) * Deg;
            speed.push_back(w);
            const double axisPhase = 0.02 * t;
            R = Mul(AxisAngle(0.3 + std::sin(axisPhase), 1.0, 0.4 * std::cos(axisPhase), w), R);
            orientation.push_back(R);
        }
    }
};

CCamera TrackingCamera()
{
    CCamera camera;
    camera.Model = LensModel_fisheye;
    camera.cx = FrameW / 2;
    camera.cy = FrameH / 2;
    camera.fisheye_radius = 0.5 * std::sqrt(double(FrameW) * FrameW + double(FrameH) * FrameH);
    camera.F = 170.0 * Deg;
    camera.Update(0);
    return camera;
}

// Grey frames of a fisheye camera (equidistant, 170 degrees across the picture
// diagonal) fixed on the rig, rendered from an equirectangular grey texture.
class FrameRenderer
{
public:
    FrameRenderer() : m_sphere(1.5, 3)
    {
        ZImage rgb;
        m_sphere.TruthPanorama(PanoW, PanoH, rgb, 8);
        m_pano.resize(size_t(PanoW) * PanoH);
        for (int y = 0; y < PanoH; ++y) {
            const uint8_t* p = rgb.Line(y);
            for (int x = 0; x < PanoW; ++x)
                m_pano[size_t(y) * PanoW + size_t(x)] =
                    float(0.3 * p[3 * x] + 0.59 * p[3 * x + 1] + 0.11 * p[3 * x + 2]);
        }
        // The lens the tracking assumes: equidistant fisheye, 170 degrees across
        // an image circle as wide as the picture diagonal.
        CCamera camera = TrackingCamera();
        m_rays.resize(size_t(FrameW) * FrameH * 3);
        for (int y = 0; y < FrameH; ++y)
            for (int x = 0; x < FrameW; ++x) {
                double* p = &m_rays[(size_t(y) * FrameW + size_t(x)) * 3];
                camera.PixelToDirection(x, y, p[0], p[1], p[2]);
                const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                for (int c = 0; c < 3; ++c)
                    p[c] /= n;
            }
    }

    // worldToCamera maps world directions into the camera (component 0 down,
    // 1 right, 2 forward).
    // Every fourth pixel in each direction is computed, its 4 x 4 block copies it:
    // the tracking samples those pixels only.
    void Render(const Mat3& worldToCamera, std::vector<uint8_t>& out) const
    {
        out.resize(size_t(FrameW) * FrameH);
        const Mat3& M = worldToCamera;
        for (int y = 0; y < FrameH; y += 4)
            for (int x = 0; x < FrameW; x += 4) {
            const size_t i = size_t(y) * FrameW + size_t(x);
            const double* p = &m_rays[i * 3];
            // World direction = M^T p.
            const double d0 = M[0] * p[0] + M[3] * p[1] + M[6] * p[2];
            const double d1 = M[1] * p[0] + M[4] * p[1] + M[7] * p[2];
            const double d2 = M[2] * p[0] + M[5] * p[1] + M[8] * p[2];
            const double lat = std::asin(std::clamp(-d0, -1.0, 1.0));
            const double lon = std::atan2(d1, d2);
            const double fx = (lon + Pi) * (PanoW - 1) / (2 * Pi);
            const double fy = (Pi / 2 - lat) * (PanoH - 1) / Pi;
            const int x0 = std::clamp(int(fx), 0, PanoW - 2), y0 = std::clamp(int(fy), 0, PanoH - 2);
            const double ax = fx - x0, ay = fy - y0;
            const float* a = &m_pano[size_t(y0) * PanoW + size_t(x0)];
            const double v = (1 - ay) * ((1 - ax) * a[0] + ax * a[1]) + ay * ((1 - ax) * a[PanoW] + ax * a[PanoW + 1]);
            const uint8_t value = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
            for (int r = 0; r < 4; ++r)
                std::memset(&out[i + size_t(r) * FrameW], value, 4);
        }
    }

private:
    static constexpr int PanoW = 1440;
    static constexpr int PanoH = 720;
    SyntheticRig::Sphere m_sphere;
    std::vector<float> m_pano;
    std::vector<double> m_rays;
};

// Encodes grey frames as an H.264 video at 25 frames per second.
bool Encode(const QString& path, const std::vector<std::vector<uint8_t>>& frames)
{
    const QString raw = path + ".grey";
    {
        QFile file(raw);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (const auto& f : frames)
            file.write(reinterpret_cast<const char*>(f.data()), qint64(f.size()));
    }
    QString log;
    const bool ok = VideoFixtures::Run(
        "ffmpeg",
        {"-y", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
         QString("%1x%2").arg(FrameW).arg(FrameH), "-r", QString::number(Fps), "-i", raw, "-c:v", "libx264",
         "-preset", "ultrafast", "-crf", "8", "-g", "25", "-pix_fmt", "yuv420p", "-threads", "2", path},
        &log);
    QFile::remove(raw);
    if (!ok)
        ADD_FAILURE() << log.toStdString();
    return ok;
}

// Videos of a three-camera rig whose recordings started at different rig steps:
// frame f of video i shows rig step f + StartStep[i].
struct RigVideos
{
    static constexpr int Count = 3;
    static constexpr int StartStep[Count] = {0, 9, 17};
    ScratchDir dir;
    RigMotion motion{VideoFrames + 20};
    QStringList paths;
    QString still;
    QString blank;
    bool ok = false;

    RigVideos()
    {
        FrameRenderer renderer;
        ok = dir.IsValid();
        for (int i = 0; i < Count && ok; ++i) {
            const Mat3 mount = Yaw((-120.0 + 120.0 * i) * Deg);
            std::vector<std::vector<uint8_t>> frames(VideoFrames);
            std::vector<std::thread> workers;
            for (int w = 0; w < 4; ++w)
                workers.emplace_back([&, w] {
                    for (int f = w; f < VideoFrames; f += 4)
                        renderer.Render(Mul(mount, motion.orientation[size_t(f + StartStep[i])]),
                                        frames[size_t(f)]);
                });
            for (std::thread& t : workers)
                t.join();
            paths << dir.File(QString("cam%1.mp4").arg(i));
            ok = Encode(paths.last(), frames);
        }
        if (ok) {
            std::vector<std::vector<uint8_t>> frames(12);
            for (auto& f : frames)
                renderer.Render(motion.orientation[0], f);
            still = dir.File("still.mp4");
            ok = Encode(still, frames);
        }
        if (ok) {
            std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(size_t(FrameW) * FrameH, 128));
            blank = dir.File("blank.mp4");
            ok = Encode(blank, frames);
        }
    }
};

RigVideos& Videos()
{
    static RigVideos videos;
    return videos;
}

double Magnitude(const CMatrix& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

struct Track
{
    QVector<CMatrix> rotations;
    int progress = 0;
};

Track TrackVideo(const QString& path, int first, int frames)
{
    Track t;
    VisualSync sync;
    std::atomic<int> steps{0};
    QObject::connect(&sync, &VisualSync::progress, &sync, [&](int n) { steps += n; }, Qt::DirectConnection);
    VideoReader reader(VideoFourCC::Y800);
    EXPECT_TRUE(reader.Open(path, 0));
    RansacCameraLensOptions::Global().fixedFovDegrees = 170.0;
    sync.trackRotations(&reader, TrackingCamera(), t.rotations, first, frames, 4);
    RansacCameraLensOptions::Global().fixedFovDegrees = -1.0;
    t.progress = steps;
    return t;
}

// Rotation sequence whose magnitudes follow a signal (angles spread over the three).
QVector<CMatrix> Sequence(const std::vector<double>& magnitudes)
{
    QVector<CMatrix> seq;
    for (double m : magnitudes) {
        CMatrix a(1, 3);
        a.ElementPtr(0) = m * 0.6;
        a.ElementPtr(1) = m * 0.8;
        seq.append(a);
    }
    return seq;
}

std::vector<double> Signal(int length, uint32_t seed = 5)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> s(static_cast<size_t>(length));
    for (double& v : s)
        v = 0.01 + 0.04 * u(gen) * u(gen);
    return s;
}

// The part of a common signal seen by a video whose recording starts `start` steps in.
std::vector<double> Window(const std::vector<double>& s, int start, int length)
{
    return std::vector<double>(s.begin() + start, s.begin() + start + length);
}
} // namespace

// ---------------------------------------------------------------------------
// Lag search and agreement on rotation sequences

TEST(VisualSyncLags, CorrectionsBringTheMotionIntoStep)
{
    const std::vector<double> s = Signal(400);
    struct Case
    {
        const char* name;
        std::vector<int> starts; // step at which each video's window begins
    };
    const Case cases[] = {
        {"two videos", {0, 12}},
        {"three videos, second earliest", {7, 0, 20}},
        {"five videos", {3, 0, 25, 11, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<QVector<CMatrix>> rotations;
        for (int st : c.starts)
            rotations.append(Sequence(Window(s, st, 300)));
        QVector<float> v;
        EXPECT_TRUE(VisualSync::findLags(rotations, v));
        ASSERT_EQ(v.size(), qsizetype(c.starts.size()));
        // Video d must move on by v_d frames: starts[d] + v_d is the same for all.
        for (size_t d = 0; d < c.starts.size(); ++d)
            EXPECT_NEAR(c.starts[d] + v[qsizetype(d)], c.starts[0], 0.01) << "video " << d;
    }
}

// Motion whose strength changes a hundredfold along the window (a rig carried off
// from rest, a burst of shaking): each window pair's own energies must enter its
// score, or the strongest windows win whatever their lag.
TEST(VisualSyncLags, MotionOfChangingStrengthStillFindsTheLag)
{
    const std::vector<double> noise = Signal(400, 11);
    struct Case
    {
        const char* name;
        std::function<double(int)> strength; // along the common signal
    };
    const Case cases[] = {
        {"growing", [](int t) { return std::exp(t * std::log(100.0) / 400.0); }},
        {"dying away", [](int t) { return std::exp(-t * std::log(100.0) / 400.0); }},
        {"a burst in the middle", [](int t) { return 1.0 + 99.0 * std::exp(-std::pow((t - 200) / 25.0, 2)); }},
    };
    const std::vector<int> starts = {0, 17, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> s(noise.size());
        for (size_t t = 0; t < s.size(); ++t)
            s[t] = noise[t] * c.strength(int(t));
        QVector<QVector<double>> signals;
        QVector<QVector<CMatrix>> rotations;
        for (int st : starts) {
            const std::vector<double> w = Window(s, st, 320);
            signals.append(QVector<double>(w.begin(), w.end()));
            rotations.append(Sequence(w));
        }
        const QVector<QVector<int>> L = VisualSync::pairLags(signals, 320);
        for (size_t i = 0; i < starts.size(); ++i)
            for (size_t l = 0; l < starts.size(); ++l)
                EXPECT_EQ(L[qsizetype(i)][qsizetype(l)], starts[l] - starts[i]) << i << " against " << l;
        QVector<float> v;
        EXPECT_TRUE(VisualSync::findLags(rotations, v));
        ASSERT_EQ(v.size(), qsizetype(starts.size()));
        for (size_t d = 0; d < starts.size(); ++d)
            EXPECT_NEAR(starts[d] + v[qsizetype(d)], starts[0], 0.01) << "video " << d;
    }
}

TEST(VisualSyncLags, UnreliableCases)
{
    const std::vector<double> s = Signal(400);
    struct Case
    {
        const char* name;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {"one video: a single row never agrees with another", {300}},
        {"shortest sequence below 250 steps", {300, 249}},
        {"no video", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<QVector<CMatrix>> rotations;
        for (int len : c.lengths)
            rotations.append(Sequence(Window(s, 0, len)));
        QVector<float> v;
        EXPECT_FALSE(VisualSync::findLags(rotations, v));
        EXPECT_EQ(v, QVector<float>(qsizetype(c.lengths.size()), 0.0f));
    }
}

TEST(VisualSyncLags, EqualScoresKeepTheFirstPair)
{
    // A still rig: every window pair scores alike; the first (k = 0, m = last) wins
    // for every pair, so all lags agree and nothing moves.
    QVector<QVector<double>> flat(2, QVector<double>(260, 0.0));
    const QVector<QVector<int>> L = VisualSync::pairLags(flat, 260);
    for (const auto& row : L)
        for (int e : row)
            EXPECT_EQ(e, -10);
    QVector<QVector<CMatrix>> rotations(3, Sequence(std::vector<double>(260, 0.0)));
    QVector<float> v;
    EXPECT_TRUE(VisualSync::findLags(rotations, v));
    EXPECT_EQ(v, QVector<float>(3, 0.0f));
}

TEST(VisualSyncLags, ManyThreadsGiveTheLagsOfOne)
{
    // Short signals make every pair quick, so the threads finish pairs of one row at
    // the same moment and write that row together, again and again.
    const std::vector<double> s = Signal(300);
    const int n = 12;
    const int N = VisualSync::LagWindow + 6;
    QVector<QVector<double>> signals;
    for (int i = 0; i < n; ++i) {
        const std::vector<double> w = Window(s, i % 7, N);
        signals.append(QVector<double>(w.begin(), w.end()));
    }
    ToolkitModule::threadCount = 1;
    const QVector<QVector<int>> once = VisualSync::pairLags(signals, N);
    ToolkitModule::threadCount = 8;
    int differing = 0;
    for (int run = 0; run < 300; ++run)
        if (VisualSync::pairLags(signals, N) != once)
            ++differing;
    ToolkitModule::threadCount = 1;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(once[0][3], 3) << "video 0 sees the motion 3 steps later than video 3";
}

TEST(VisualSyncLags, MajorityOutvotesAStrayReference)
{
    // Normalised lags of four videos measured against each: the true lags are
    // 0, 4, 9, 2; reference 3 saw something else.
    const QVector<QVector<int>> L = {{0, 4, 9, 2}, {0, 4, 10, 2}, {0, 4, 9, 2}, {7, 0, 3, 30}};
    QVector<float> v;
    EXPECT_TRUE(VisualSync::consensusShifts(L, v));
    ASSERT_EQ(v.size(), 4);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], -4.0f);
    // Lags 9 and 10 both agree within a frame: their mean is taken.
    EXPECT_NEAR(v[2], -4.0f - 16.0f / 3.0f, 1e-5);
    EXPECT_NEAR(v[3], v[2] + 22.0f / 3.0f, 1e-5);

    // Two of two disagreeing references: no agreement, no correction.
    QVector<float> w;
    EXPECT_FALSE(VisualSync::consensusShifts({{0, 5}, {9, 0}}, w));
    EXPECT_EQ(w, QVector<float>({0.0f, 0.0f}));
}

// ---------------------------------------------------------------------------
// Key matching

TEST(VisualSyncMatching, RatioTestAndDegenerateNeighbours)
{
    const auto slot = [](std::vector<std::array<quint8, 36>> descriptors) {
        VisualSync::KeySlot s;
        s.keys.resize(descriptors.size());
        s.descriptors.resize(descriptors.size() * 36);
        for (size_t i = 0; i < descriptors.size(); ++i) {
            std::memcpy(&s.descriptors[i * 36], descriptors[i].data(), 36);
            s.keys[i] = SiftKey{};
            s.keys[i].row = 10.0 + double(i);
            s.keys[i].column = 100.0 + double(i);
            s.keys[i].descriptor = &s.descriptors[i * 36];
            s.list.append(&s.keys[i]);
        }
        return s;
    };
    std::array<quint8, 36> a{}, b{}, c{}, nearA{}, between{};
    a.fill(10);
    b.fill(200);
    c.fill(60);
    nearA.fill(10);
    nearA[0] = 14;
    between.fill(10);
    between[0] = 12;

    struct Case
    {
        const char* name;
        VisualSync::KeySlot current, previous;
        int expected;
    };
    Case cases[] = {
        {"clear best neighbours", slot({a, b}), slot({b, a}), 2},
        {"a single previous key takes every current key", slot({a, b, c}), slot({c}), 3},
        {"no previous key, no match", slot({a, b}), slot({}), 0},
        {"two close candidates fail the ratio test", slot({between}), slot({a, nearA}), 0},
    };
    for (Case& t : cases) {
        SCOPED_TRACE(t.name);
        CMatch2D matches(16);
        EXPECT_EQ(VisualSync::matchFrameKeys(t.current, t.previous, matches, 1), t.expected);
    }
    // Points: current key in points1, its best previous key in points2 (row, column).
    CMatch2D matches(4);
    ASSERT_EQ(VisualSync::matchFrameKeys(slot({a, b}), slot({b, a}), matches, 1), 2);
    EXPECT_EQ(matches.points1.Get(0, 0), 10.0);
    EXPECT_EQ(matches.points1.Get(1, 0), 100.0);
    EXPECT_EQ(matches.points2.Get(0, 0), 11.0);
    EXPECT_EQ(matches.points2.Get(1, 0), 101.0);
}

TEST(VisualSyncMatching, KeysAreInFullFramePixelsWhateverTheRowLength)
{
    // One frame laid out with a padded row length and once packed: same keys.
    FrameRenderer renderer;
    std::vector<uint8_t> packed;
    renderer.Render(Yaw(0.3), packed);
    const int padded = FrameW + 40;
    std::vector<uint8_t> wide(size_t(padded) * FrameH, 0);
    for (int y = 0; y < FrameH; ++y)
        std::memcpy(&wide[size_t(y) * padded], &packed[size_t(y) * FrameW], FrameW);

    SiftContext context;
    VisualSync::KeySlot one, two;
    const int k1 = VisualSync::extractFrameKeys(context, packed.data(), FrameW, 4, FrameW, FrameH, one);
    const int k2 = VisualSync::extractFrameKeys(context, wide.data(), padded, 4, FrameW, FrameH, two);
    ASSERT_GT(k1, 30);
    ASSERT_EQ(k1, k2);
    ASSERT_EQ(one.list.size(), k1);
    double maxRow = 0, maxCol = 0;
    for (int i = 0; i < k1; ++i) {
        EXPECT_EQ(one.list[i]->row, two.list[i]->row);
        EXPECT_EQ(one.list[i]->column, two.list[i]->column);
        EXPECT_EQ(std::memcmp(one.list[i]->descriptor, two.list[i]->descriptor, 36), 0);
        maxRow = std::max(maxRow, one.list[i]->row);
        maxCol = std::max(maxCol, one.list[i]->column);
    }
    // Quarter-size keys scaled back: they spread over the whole frame.
    EXPECT_GT(maxRow, FrameH / 2);
    EXPECT_GT(maxCol, FrameW / 2);
    EXPECT_LT(maxRow, FrameH);
    EXPECT_LT(maxCol, FrameW);
}

// ---------------------------------------------------------------------------
// Tracking on videos

TEST(VisualSyncTracking, RotationPerFrameFollowsTheRig)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    const int first = 30, frames = 40;
    QElapsedTimer timer;
    timer.start();
    const Track t = TrackVideo(v.paths[1], first, frames);
    const double seconds = timer.elapsed() / 1000.0;
    ASSERT_EQ(t.rotations.size(), frames - 1);
    EXPECT_EQ(t.progress, frames - 1);
    // Turning per step against the truth: the fit with its fixed field of view
    // overstates the turn by some 10 % on this lens, so the shape is checked by
    // correlation and the size by a bound on the error (keys found at a quarter of
    // 640 x 480 are a few pixels apart, so single steps are noisy).
    double worst = 0.0, sum = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    const int steps = frames - 1;
    for (int k = 0; k < steps; ++k) {
        const double truth = v.motion.speed[size_t(first + k + RigVideos::StartStep[1])];
        const double m = Magnitude(t.rotations[k]);
        const double err = std::fabs(m - truth);
        worst = std::max(worst, err);
        sum += err;
        sx += truth, sy += m, sxx += truth * truth, syy += m * m, sxy += truth * m;
    }
    const double corr = (steps * sxy - sx * sy) / std::sqrt((steps * sxx - sx * sx) * (steps * syy - sy * sy));
    std::printf("tracking: %.1f frames/s; turn per step: correlation %.3f, mean error %.3f deg, worst %.3f deg\n",
                frames / seconds, corr, sum / steps / Deg, worst / Deg);
    EXPECT_GT(corr, 0.8);
    EXPECT_LT(sum / steps, 0.3 * Deg);
    EXPECT_LT(worst, 1.5 * Deg);
}

TEST(VisualSyncTracking, StillAndFeaturelessVideos)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    // A camera that does not move: angles near zero.
    const Track still = TrackVideo(v.still, 0, 12);
    ASSERT_EQ(still.rotations.size(), 11);
    for (const CMatrix& a : still.rotations)
        EXPECT_LT(Magnitude(a), 0.05 * Deg);
    // A frame without keys matches nothing: identity steps, still one per pair.
    const Track blank = TrackVideo(v.blank, 0, 8);
    ASSERT_EQ(blank.rotations.size(), 7);
    for (const CMatrix& a : blank.rotations)
        EXPECT_EQ(Magnitude(a), 0.0);
    // A window past the end of the video: the sequence stops with the video.
    EXPECT_EQ(TrackVideo(v.blank, 4, 10).rotations.size(), 3);
}

// ---------------------------------------------------------------------------
// Synchronisation of videos

TEST(VisualSyncRun, OffsetsWithinOneFrameOfTheTruth)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    ToolkitModule::threadCount = 3;
    RansacCameraLensOptions& options = RansacCameraLensOptions::Global();
    options.fixedFovDegrees = 33.0;
    options.earlyReject = 0;
    options.collectInliers = true;

    VisualSync sync;
    sync.searchDuration = 5600; // 280 frames at 25 frames per second
    int started = 0;
    std::atomic<int> steps{0};
    QObject::connect(&sync, &VisualSync::startProgress, [&](int n) { started = n; });
    QObject::connect(&sync, &VisualSync::progress, &sync, [&](int n) { steps += n; }, Qt::DirectConnection);
    QVector<int> offsets;
    // The window starts at frame 10 of every video.
    EXPECT_TRUE(sync.sync(5600 + 400, v.paths, &offsets));
    ASSERT_EQ(offsets.size(), RigVideos::Count);
    EXPECT_EQ(started, RigVideos::Count * 279);
    EXPECT_EQ(steps, RigVideos::Count + RigVideos::Count * 279);
    // Time t shows frame t + offset: the video that started latest shows its frames earliest.
    for (int i = 0; i < RigVideos::Count; ++i) {
        const int truth = (RigVideos::StartStep[RigVideos::Count - 1] - RigVideos::StartStep[i]) * 1000 / Fps;
        EXPECT_NEAR(offsets[i], truth, 1000 / Fps) << "video " << i;
    }
    // The fit options the run changed are back.
    EXPECT_EQ(options.fixedFovDegrees.load(), 33.0);
    EXPECT_EQ(options.earlyReject.load(), 0);
    EXPECT_TRUE(options.collectInliers.load());
    options.fixedFovDegrees = -1.0;
    options.collectInliers = false;
    ToolkitModule::threadCount = 1;
}

// Offsets already recorded (a frame or two off) place each video's window: here the
// videos lie 28 to 36 frames apart, beyond what the lag search reaches in a window
// of 255 frames, so only windows placed by each video's own offset meet.
TEST(VisualSyncRun, RecordedOffsetsPlaceEachVideosWindow)
{
    // The lag search needs its full window; the sanitized build runs the same path
    // in the truth test above.
    if (TestSupport::Sanitized())
        GTEST_SKIP() << "a second full-length synchronisation";
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    // Camera 0 from its frame 45 on: frame f shows rig step f + 45.
    const QString late = v.dir.File("cam0late.mp4");
    if (!QFile::exists(late)) {
        QString log;
        ASSERT_TRUE(VideoFixtures::Run("ffmpeg", {"-y", "-nostdin", "-v", "error", "-i", v.paths[0], "-vf",
                                                  "trim=start_frame=45,setpts=PTS-STARTPTS", "-c:v", "libx264",
                                                  "-preset", "ultrafast", "-crf", "8", "-g", "25", "-pix_fmt",
                                                  "yuv420p", "-threads", "2", late},
                                       &log))
            << log.toStdString();
    }
    ToolkitModule::threadCount = 3;
    RansacCameraLensOptions& options = RansacCameraLensOptions::Global();
    options.fixedFovDegrees = 33.0;
    options.earlyReject = 0;
    options.collectInliers = true;

    VisualSync sync;
    sync.searchDuration = 5100; // 255 frames
    // The truth is 0, 36 and 28 frames.
    sync.offsets = {{late, 0}, {v.paths[1], 35 * 1000 / Fps}, {v.paths[2], 29 * 1000 / Fps}};
    QVector<int> offsets;
    EXPECT_TRUE(sync.sync(5100, {late, v.paths[1], v.paths[2]}, &offsets));
    ASSERT_EQ(offsets.size(), 3);
    const int truth[3] = {0, (45 - RigVideos::StartStep[1]) * 1000 / Fps, (45 - RigVideos::StartStep[2]) * 1000 / Fps};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(offsets[i], truth[i], 1000 / Fps) << "video " << i;
    options.fixedFovDegrees = -1.0;
    options.collectInliers = false;
    ToolkitModule::threadCount = 1;
}

TEST(VisualSyncRun, ShortWindowKeepsTheRecordOffsets)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    VisualSync sync;
    // 2 x 1000 ms at 25 frames per second: 50 frames, too few for a lag search.
    sync.searchDuration = 1000;
    sync.offsets = {{v.paths[0], 440}, {v.paths[1], 200}};
    QVector<int> offsets;
    // Near the start of the videos: start frames come out negative and are raised together.
    EXPECT_FALSE(sync.sync(500, {v.paths[0], v.paths[1]}, &offsets));
    EXPECT_EQ(offsets, QVector<int>({240, 0}));
}

TEST(VisualSyncRun, AWindowLongerThanTheVideosEndsWithThemWithoutAnError)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    // The default 2 x 15 s window over videos of 12 and 8 frames, at the start and inside.
    for (const qint64 time : {0, 5000}) {
        SCOPED_TRACE(time);
        VisualSync sync;
        sync.searchDuration = 15000;
        sync.offsets = {{v.still, 40}};
        QStringList errors;
        QObject::connect(sync.Connector(), &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
        int announced = -1;
        std::atomic<int> steps{0};
        QObject::connect(&sync, &VisualSync::startProgress, [&](int n) { announced = n; });
        QObject::connect(&sync, &VisualSync::progress, &sync, [&](int n) { steps += n; }, Qt::DirectConnection);
        QVector<int> offsets;
        EXPECT_FALSE(sync.sync(time, {v.still, v.blank}, &offsets)); // too short for a lag search
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(offsets, QVector<int>({40, 0}));
        // Every step announced is made (after the two openings).
        EXPECT_EQ(steps, 2 + announced);
    }
}

TEST(VisualSyncRun, FailuresLeaveTheRecordOffsets)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    // The fit options changed for tracking are put back on failure too.
    RansacCameraLensOptions::Global().fixedFovDegrees = 33.0;
    {
        VisualSync sync;
        QVector<int> offsets{1, 2, 3};
        EXPECT_FALSE(sync.sync(0, {}, &offsets));
        EXPECT_TRUE(offsets.isEmpty());
    }
    {
        VisualSync sync;
        sync.offsets = {{v.paths[0], 120}};
        QStringList errors;
        QObject::connect(sync.Connector(), &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
        QVector<int> offsets;
        EXPECT_FALSE(sync.sync(8000, {v.paths[0], v.dir.File("missing.mp4")}, &offsets));
        EXPECT_EQ(offsets, QVector<int>({120, 0}));
        EXPECT_FALSE(errors.isEmpty());
    }
    EXPECT_EQ(RansacCameraLensOptions::Global().fixedFovDegrees.load(), 33.0);
    RansacCameraLensOptions::Global().fixedFovDegrees = -1.0;
}

TEST(VisualSyncRun, RotationFileOfAWholeVideo)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    ToolkitModule::threadCount = 3; // three chunks sharing their end frames
    VisualSync sync;
    sync.stabilize({v.still, v.blank});
    ToolkitModule::threadCount = 1;
    QFile file(v.still + ".rotations");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11); // every step between the 12 frames, once
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(' ');
        ASSERT_EQ(f.size(), 4) << lines[i].toStdString();
        EXPECT_EQ(f[0].toInt(), i + 1);
        for (int c = 1; c < 4; ++c) {
            EXPECT_EQ(f[c].section('.', 1).size(), 6) << lines[i].toStdString();
            EXPECT_LT(std::fabs(f[c].toDouble()), 0.01);
        }
    }
    EXPECT_FALSE(QFile::exists(v.blank + ".rotations"));
}

TEST(VisualSyncRun, RotationFileOnAFullDiskIsReported)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    ScratchDir dir;
    const QString folder = dir.File("disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallDisk disk(folder, "8m");
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    const QString video = folder + "/still.mp4";
    ASSERT_TRUE(QFile::copy(v.still, video));
    const QByteArray old = "old rotations\n";
    {
        QFile f(video + ".rotations");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    ASSERT_TRUE(disk.Fill(1024));
    VisualSync sync;
    QStringList errors;
    QObject::connect(sync.Connector(), &ZMessageConnector::errorMessage, [&](const QString& e) { errors << e; });
    sync.stabilize({video});
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(video + ".rotations")) << errors[0].toStdString();
    QFile f(video + ".rotations");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
}

// ---------------------------------------------------------------------------
// The worker's visual-synchronisation task

namespace
{
// Signals of a worker as "name:value" lines, recorded on the emitting threads.
struct WorkerRecord
{
    explicit WorkerRecord(PanoVideo& worker)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(&worker, &PanoVideo::startProgress, &worker, [this](int n) { Add(QString("start:%1").arg(n)); },
                         direct);
        QObject::connect(&worker, &PanoVideo::progress, &worker, [this](int n) { steps += n; }, direct);
        QObject::connect(&worker, &PanoVideo::endProgress, &worker, [this]() { Add("end"); }, direct);
        QObject::connect(&worker, &PanoVideo::dtComputed, &worker,
                         [this](const QVariant& v, bool ok) {
                             for (const QVariant& x : v.toList())
                                 dt.append(x.toInt());
                             reliable = ok;
                             Add("dt");
                         },
                         direct);
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [this](const QString& e) { Add("error:" + e); }, direct);
    }
    void Add(const QString& line)
    {
        QMutexLocker lock(&mutex);
        lines.append(line);
    }
    QMutex mutex;
    QStringList lines;
    std::atomic<int> steps{0};
    QList<int> dt;
    bool reliable = false;
};

class WorkerVisualSync : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { VideoModule::Init(); }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }
    void SetUp() override
    {
        ASSERT_TRUE(VideoModule::SyncSettings());
        m_saved = *VideoModule::SyncSettings();
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 3;
    }
    void TearDown() override
    {
        *VideoModule::SyncSettings() = m_saved;
        ToolkitModule::threadCount = m_threads;
    }
    ZVideoAudioSyncDatas m_saved;
    int m_threads = 1;
};
} // namespace

TEST_F(WorkerVisualSync, OffsetsFromTheCamerasMotionInPathOrder)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    VideoModule::SyncSettings()->searchDuration = 5600; // 280 frames at 25 frames per second
    VideoProject project;
    // Added in another order than their paths: the offsets follow the paths.
    project.SetVideos({v.paths[2], v.paths[0], v.paths[1]});
    project.SetCurrentTime(5600 + 400);
    PanoVideo worker(&project);
    WorkerRecord record(worker);
    worker.SetTaskVisualSync();
    worker.start();
    ASSERT_TRUE(worker.wait(600000));
    EXPECT_EQ(record.lines, (QStringList{"start:3", "start:837", "dt", "end"}));
    EXPECT_EQ(record.steps, 3 + 837);
    EXPECT_TRUE(record.reliable);
    ASSERT_EQ(record.dt.size(), RigVideos::Count);
    for (int i = 0; i < RigVideos::Count; ++i) {
        const int truth = (RigVideos::StartStep[RigVideos::Count - 1] - RigVideos::StartStep[i]) * 1000 / Fps;
        EXPECT_NEAR(record.dt[i], truth, 1000 / Fps) << "video " << i;
    }
}

TEST_F(WorkerVisualSync, AbortMissingVideoAndEmptyProject)
{
    RigVideos& v = Videos();
    ASSERT_TRUE(v.ok);
    VideoModule::SyncSettings()->searchDuration = 5600;
    VideoModule::SyncSettings()->offsets = {{v.paths[0], 120}};
    struct Case
    {
        const char* what;
        QStringList videos;
        int abortAfter;       // progress steps before Abort; -1 never
        bool result;          // dtComputed emitted
        QList<int> offsets;   // when emitted
    };
    const Case cases[] = {
        {"aborted while tracking: no result, tracking stops early", {v.paths[0], v.paths[1]}, 20, false, {}},
        // A video that does not open: its message, and the record's offsets marked unreliable.
        {"missing video", {v.paths[0], v.dir.File("missing.mp4")}, -1, true, {120, 0}},
        {"no video: nothing but the end", {}, -1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoProject project;
        project.SetVideos(c.videos);
        project.SetCurrentTime(8000);
        PanoVideo worker(&project);
        WorkerRecord record(worker);
        if (c.abortAfter >= 0)
            QObject::connect(&worker, &PanoVideo::progress, &worker,
                             [&](int) {
                                 if (record.steps >= c.abortAfter)
                                     worker.Abort();
                             },
                             Qt::DirectConnection);
        worker.SetTaskVisualSync();
        worker.start();
        ASSERT_TRUE(worker.wait(600000));
        QCoreApplication::processEvents(); // errors relayed from the worker's thread
        EXPECT_EQ(record.lines.count("dt"), c.result ? 1 : 0) << record.lines.join('\n').toStdString();
        EXPECT_EQ(record.lines.count("end"), 1);
        if (c.result) {
            EXPECT_EQ(record.dt, c.offsets);
            EXPECT_FALSE(record.reliable);
            EXPECT_FALSE(record.lines.filter(QRegularExpression("^error:")).isEmpty())
                << record.lines.join('\n').toStdString();
        }
        if (c.abortAfter >= 0) { // each tracking thread stops at its next frame
            EXPECT_LT(record.steps, c.abortAfter + 10);
        }
        if (c.videos.isEmpty()) {
            EXPECT_EQ(record.lines, QStringList{"end"});
        }
    }
}
