// The main road without the window, checked against the truth: a turning rig of
// four cameras filmed to videos with one shared sound, synchronised by that sound,
// stitched by detection, rendered to a panoramic MP4 whose frames are compared with
// the panorama the rig saw at the same instants.
#include "support/SyntheticRig.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZMath/CMatrix.h"
#include "ZMath/ZProjection.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/Cmd.h"
#include "video/VideoCodec.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace WorkflowTruthDetail
{
constexpr int Rate = 48000;
constexpr int Fps = 25;
constexpr int SamplesPerFrame = Rate / Fps;
// The sanitized build films fewer seconds: the render takes the last second either way.
constexpr int Seconds = TestSupport::SizeFor(20, 6);
constexpr int Frames = Seconds * Fps;
constexpr int Width = 640;
constexpr int Height = 480;
constexpr double Fov = 110.0;
constexpr double TurnDegPerSecond = 3.0;
constexpr double Pi = 3.141592653589793;

struct Camera
{
    int lateFrames; // started this many frames after the first camera
    double gain;
};
constexpr std::array<Camera, 4> Cameras{{{0, 1.0}, {3, 0.7}, {7, 1.3}, {5, 0.9}}};
constexpr int LastStart = 7;

struct Variant
{
    const char* name;
    const char* extension;
    const char* audioCodec;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Direction of (lon, lat): component 0 down, 1 right, 2 forward.
std::array<double, 3> Direction(double lon, double lat)
{
    return {-std::sin(lat), std::sin(lon) * std::cos(lat), std::cos(lon) * std::cos(lat)};
}

// The world as an equirectangular picture of the synthetic sphere: the cameras and
// the truth read the same pixels, so that only the workflow stands between them.
class World
{
public:
    World(const SyntheticRig::Sphere& sphere, int width) { sphere.TruthPanorama(width, width / 2, m_texture); }

    // Where (lon, lat) falls in the picture, with the rig not turned.
    struct Spot
    {
        float u = 0.0f; // column, 0 .. width - 1
        int row = 0;
        float fy = 0.0f;
    };
    Spot Locate(double lon, double lat) const
    {
        const int w = m_texture.Width(), h = m_texture.Height();
        double l = std::fmod(lon + Pi, 2.0 * Pi);
        if (l < 0.0)
            l += 2.0 * Pi;
        const double v = std::clamp((Pi / 2.0 - lat) / Pi * double(h - 1), 0.0, double(h - 1));
        Spot s;
        s.u = float(l / (2.0 * Pi) * double(w - 1));
        s.row = std::min(int(v), h - 2);
        s.fy = float(v - s.row);
        return s;
    }
    // Columns the picture moves by when the rig turns by `turn` radians.
    float Shift(double turn) const { return float(turn / (2.0 * Pi) * double(m_texture.Width() - 1)); }

    // Bilinear colour of a spot moved by `shift` columns.
    void At(const Spot& s, float shift, uint8_t rgb[3]) const
    {
        const float span = float(m_texture.Width() - 1);
        float u = std::fmod(s.u + shift, span);
        if (u < 0.0f)
            u += span;
        const int x0 = std::min(int(u), m_texture.Width() - 2);
        const float fx = u - float(x0);
        const uint8_t* a = m_texture.Line(s.row) + 3 * x0;
        const uint8_t* b = m_texture.Line(s.row + 1) + 3 * x0;
        for (int k = 0; k < 3; ++k)
        {
            const float top = float(a[k]) + float(a[k + 3] - a[k]) * fx;
            const float bottom = float(b[k]) + float(b[k + 3] - b[k]) * fx;
            rgb[k] = uint8_t(top + (bottom - top) * s.fy + 0.5f);
        }
    }

private:
    ZImage m_texture;
};

double Turn(int worldFrame)
{
    return TurnDegPerSecond * Pi / 180.0 * double(worldFrame) / Fps;
}

// Noise below about 2 kHz with unit power: the coded sound keeps it.
std::vector<double> SoftNoise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<double> v(n);
    const double a = std::exp(-2.0 * Pi * 2000.0 / Rate);
    double s1 = 0.0, s2 = 0.0, power = 0.0;
    for (double& x : v)
    {
        s1 = a * s1 + (1.0 - a) * unit(gen);
        s2 = a * s2 + (1.0 - a) * s1;
        x = s2;
        power += x * x;
    }
    const double scale = 1.0 / std::sqrt(power / double(n));
    for (double& x : v)
        x *= scale;
    return v;
}

// Correlation of a with b shifted by lag (a[k] against b[k + lag]).
double Correlation(const std::vector<double>& a, const std::vector<int16_t>& b, int64_t start, int lag)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
    {
        const int64_t j = start + int64_t(k) + lag;
        const double y = j >= 0 && j < int64_t(b.size()) ? double(b[size_t(j)]) : 0.0;
        ab += a[k] * y;
        aa += a[k] * a[k];
        bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

class WorkflowTruth : public ::testing::TestWithParam<Variant>
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        ZPoolMemManager::instance()->Init(256, 1, 4);
        s_ownEngine = !EngineGlobals::DefaultGroupOptions();
        if (s_ownEngine)
            EngineGlobals::Init(QStringLiteral("Quillis Video"));
        GroupDatas& group = *EngineGlobals::DefaultGroupOptions();
        s_saved = group;
        // The program's detection settings (the window's): the camera-pair model gives
        // these wide rectilinear cameras (121 degrees across the diagonal) their own ray
        // law. The engine's bare default, a similarity within 10 pixels, cannot follow the
        // perspective of the overlaps at the edges of such wide pictures.
        group.siftQuality = 2;
        group.siftCpNumber = 100;
        group.ransacModel = 2;
        group.singlePanorama = 1;
    }
    static void TearDownTestSuite()
    {
        *EngineGlobals::DefaultGroupOptions() = s_saved;
        if (s_ownEngine)
            EngineGlobals::Release();
        VideoModule::Shutdown();
    }

    // Camera i of the rig filmed while it turns, with its own sound.
    QString Film(const SyntheticRig::Rig& rig, const World& world, int i, const std::vector<int16_t>& sound)
    {
        const QString wav = m_dir.File(QStringLiteral("sound%1.wav").arg(i));
        EXPECT_TRUE(VideoFixtures::WriteWav(wav, sound, Rate));
        const QString out = m_dir.File(QStringLiteral("rig_%1.%2").arg(QChar('a' + i)).arg(GetParam().extension));
        // Where every pixel looks when the rig has not turned.
        std::vector<World::Spot> spots(size_t(Width) * Height);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
            {
                double lon = 0.0, lat = 0.0;
                EXPECT_TRUE(rig.Unproject(i, x, y, lon, lat));
                spots[size_t(y) * Width + size_t(x)] = world.Locate(lon, lat);
            }
        // x264 codes differently with each thread count, which it takes from the
        // machine's cores unless told: a fixed count films the same videos on any machine.
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                      QStringLiteral("%1x%2").arg(Width).arg(Height), "-r", QString::number(Fps), "-i", "-", "-i", wav,
                      "-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-g", "25", "-threads", "6", "-pix_fmt",
                      "yuv420p", "-c:a", GetParam().audioCodec, out});
        if (!ffmpeg.waitForStarted())
        {
            ADD_FAILURE() << "ffmpeg does not start";
            return out;
        }
        QByteArray frame(Width * Height * 3, 0);
        for (int f = 0; f < Frames; ++f)
        {
            const float shift = world.Shift(Turn(f + Cameras[size_t(i)].lateFrames));
            uint8_t* pixels = reinterpret_cast<uint8_t*>(frame.data());
            // Four bands of rows at once (sanitizer builds are slow at this).
            std::vector<std::thread> bands;
            for (int b = 0; b < 4; ++b)
                bands.emplace_back([&, b] {
                    for (size_t k = spots.size() * size_t(b) / 4; k < spots.size() * size_t(b + 1) / 4; ++k)
                        world.At(spots[k], shift, pixels + 3 * k);
                });
            for (std::thread& t : bands)
                t.join();
            ffmpeg.write(frame);
            while (ffmpeg.bytesToWrite() > 0)
                if (!ffmpeg.waitForBytesWritten(60000))
                    break;
        }
        ffmpeg.closeWriteChannel();
        EXPECT_TRUE(ffmpeg.waitForFinished(120000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << out.toStdString();
        return out;
    }

    template <class Fn>
    bool Run(PanoVideo& worker, Fn setTask)
    {
        setTask();
        worker.start();
        const bool ended = worker.wait(600000);
        QCoreApplication::processEvents(); // errors relayed from the worker's thread
        return ended;
    }

    ScratchDir m_dir;
    static inline bool s_ownEngine = false;
    static inline GroupDatas s_saved;
};

std::vector<SyntheticRig::CameraSpec> Specs()
{
    std::vector<SyntheticRig::CameraSpec> specs(4);
    for (int i = 0; i < 4; ++i)
    {
        specs[size_t(i)].width = Width;
        specs[size_t(i)].height = Height;
        specs[size_t(i)].fovDeg = Fov;
        specs[size_t(i)].yawDeg = 90.0 * i;
    }
    return specs;
}
} // namespace WorkflowTruthDetail

using WorkflowTruthDetail::WorkflowTruth;

TEST_P(WorkflowTruth, TurningRigToAPanoramicVideoThatMatchesTheTruth)
{
    using namespace WorkflowTruthDetail;
    const SyntheticRig::Rig rig(Specs(), SyntheticRig::Sphere(1.5, 7));
    const World world(rig.Texture(), 2048);

    // One sound heard by every camera from its own start, with its gain and its own hiss.
    const std::vector<double> shared = SoftNoise(size_t(Frames + LastStart + 1) * SamplesPerFrame, 11);
    std::vector<std::vector<int16_t>> sounds;
    VideoProject project;
    QStringList videos;
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<double> hiss = SoftNoise(size_t(Frames) * SamplesPerFrame, unsigned(100 + i));
        std::vector<int16_t> sound(hiss.size());
        const size_t shift = size_t(Cameras[size_t(i)].lateFrames) * SamplesPerFrame;
        for (size_t k = 0; k < sound.size(); ++k)
            sound[k] = int16_t(std::clamp((shared[k + shift] * Cameras[size_t(i)].gain + 0.5 * hiss[k]) * 5000.0,
                                          -32000.0, 32000.0));
        sounds.push_back(sound);
        videos.append(Film(rig, world, i, sound));
    }
    project.SetVideos(videos);
    project.SetCurrentTime(2000);

    PanoVideo worker(&project);
    QStringList errors;
    QMutex mutex;
    QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                     [&](const QString& e) {
                         QMutexLocker lock(&mutex);
                         errors.append(e);
                     },
                     Qt::DirectConnection);

    // Sound: a camera started k frames later shows every moment k frames earlier.
    QList<int> dt;
    bool reliable = false;
    QObject::connect(&worker, &PanoVideo::dtComputed, &worker,
                     [&](const QVariant& v, bool ok) {
                         for (const QVariant& x : v.toList())
                             dt.append(x.toInt());
                         reliable = ok;
                     },
                     Qt::DirectConnection);
    ASSERT_TRUE(Run(worker, [&] { worker.SetTaskSoundSync(); }));
    ASSERT_EQ(dt.size(), 4) << errors.join('\n').toStdString();
    EXPECT_TRUE(reliable);
    QMap<QString, int> offsets;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(dt[i], (LastStart - Cameras[size_t(i)].lateFrames) * 1000 / Fps, 1000 / Fps) << i;
        offsets.insert(videos[i], dt[i]);
    }
    project.SetVideoOffsets(offsets);

    // The reference panorama from the frames at the current time, by detection.
    QString created;
    QObject::connect(&worker, &PanoVideo::panoCreated, &worker, [&](const QString& p) { created = p; },
                     Qt::DirectConnection);
    ASSERT_TRUE(Run(worker, [&] { worker.SetTaskStitchAs(QString()); }));
    ASSERT_FALSE(created.isEmpty()) << errors.join('\n').toStdString();

    CmdDef command;
    command.AddPanoProject(created);
    Cmd importer(&command);
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    importer.Execute(groups, panos);
    ASSERT_EQ(panos.size(), 1u);
    std::unique_ptr<PanoDef> pano(panos[0]);
    for (GroupDef* g : groups)
        delete g;
    ASSERT_EQ(pano->ImageCount(), 4);
    // The rig's frame seen from the panorama's: d_rig = truth_i^T * detected_i * d_pano,
    // the same for every camera when the geometry is right.
    const auto truthDoc = rig.Document(720, 360);
    std::array<double, 9> G{};
    std::vector<std::array<double, 9>> each(4);
    for (int i = 0; i < 4; ++i)
    {
        const CMatrix& t = truthDoc->pano.cameras[size_t(i)].R;
        const CMatrix& p = pano->cameras[size_t(i)].R;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
            {
                double v = 0.0;
                for (int k = 0; k < 3; ++k)
                    v += t.Get(k, r) * p.Get(k, c);
                each[size_t(i)][size_t(3 * r + c)] = v;
                G[size_t(3 * r + c)] += v / 4.0;
            }
    }
    for (int i = 0; i < 4; ++i)
    {
        // Angle between camera i's view of the rig frame and the mean one.
        double trace = 0.0;
        for (int k = 0; k < 9; ++k)
            trace += each[size_t(i)][size_t(k)] * G[size_t(k)];
        const double angle = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / Pi;
        const size_t next = size_t((i + 1) % 4);
        const int points = pano->NbPoints[size_t(i)][next] + pano->NbPoints[next][size_t(i)];
        std::cout << "camera " << i << ": " << angle << " degrees off the common rig frame, " << points
                  << " points with the next\n";
        EXPECT_LT(angle, 0.5) << i;
        EXPECT_GT(points, 0) << i;
    }

    if (!VideoFrameRenderer::Create())
        GTEST_SKIP() << "no frame renderer in this build";

    // The end of the common range: from the last second on, only 18 frames remain after
    // the latest camera's offset of 7 frames, whatever end time is asked.
    project.AddPano(created);
    project.SetCurrentPano(created);
    const QString output = m_dir.File("panorama.mp4");
    project.SetPanoOutput(created, output);
    const int startMs = (Seconds - 1) * 1000;
    project.SetStartTime(startMs);
    project.SetEndTime(startMs + 11000);
    project.SetAudioSource(2);
    int steps = 0;
    QObject::connect(&worker, &PanoVideo::progress, &worker, [&](int n) { steps += n; }, Qt::DirectConnection);
    ASSERT_TRUE(Run(worker, [&] { worker.SetTaskRender(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const int S = startMs * Fps / 1000;
    const int N = Frames - LastStart - S;
    EXPECT_EQ(steps, N);

    VideoReader out;
    ASSERT_TRUE(out.Open(output, 0));
    EXPECT_EQ(out.FrameCount(0), N);
    EXPECT_NEAR(out.Framerate(0), 25.0, 0.01);

    // Every pixel within 35 degrees of the horizon against the world at the same instant.
    std::unique_ptr<ZImage> first = out.ReadFrame(0);
    ASSERT_TRUE(first && !first->IsEmpty());
    const int W = first->Width(), H = first->Height();
    // A rig that sees all around gives the 360-degree frame: the whole sphere at 2:1.
    EXPECT_EQ(pano->GetProjectionType(), ProjectionType_Equirect);
    EXPECT_EQ(W, 2 * H);
    pano->FrameWidth = W;
    pano->FrameHeight = H;
    std::vector<World::Spot> spots(size_t(W) * H);
    std::vector<char> compared(spots.size(), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            double theta = 0.0, phi = 0.0;
            pano->PanoXYtoThetaPhi(x, y, theta, phi);
            if (theta > 10.0)
                continue;
            const std::array<double, 3> d = Direction(theta, phi);
            double r[3];
            for (int k = 0; k < 3; ++k)
                r[k] = G[size_t(3 * k)] * d[0] + G[size_t(3 * k + 1)] * d[1] + G[size_t(3 * k + 2)] * d[2];
            const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            const double lat = std::asin(std::clamp(-r[0] / n, -1.0, 1.0));
            spots[size_t(y) * W + size_t(x)] = world.Locate(std::atan2(r[1], r[2]), lat);
            compared[size_t(y) * W + size_t(x)] = std::abs(lat) <= 35.0 * Pi / 180.0;
        }
    for (const int k : {0, N / 2, N - 1})
    {
        std::unique_ptr<ZImage> frame = out.ReadFrame(k);
        ASSERT_TRUE(frame && frame->Width() == W && frame->Height() == H) << k;
        const float shift = world.Shift(Turn(S + k + LastStart));
        double squared = 0.0;
        size_t count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const size_t i = size_t(y) * W + size_t(x);
                if (!compared[i])
                    continue;
                uint8_t truth[3];
                world.At(spots[i], shift, truth);
                const uint8_t* p = frame->Line(y) + 3 * x;
                for (int c = 0; c < 3; ++c)
                    squared += (double(p[c]) - truth[c]) * (double(p[c]) - truth[c]);
                count += 3;
            }
        ASSERT_GT(count, size_t(W) * H / 3);
        const double psnr = 10.0 * std::log10(255.0 * 255.0 * double(count) / std::max(squared, 1e-9));
        std::cout << "frame " << k << ": PSNR " << psnr << " dB against the truth\n";
        EXPECT_GT(psnr, 27.0) << k;
    }

    // The sound is the chosen camera's, from the same instant as the pictures.
    ASSERT_TRUE(out.HasAudioStream(0));
    out.SeekAudio(0, 0, 0);
    const int channels = out.Pipe()->OutputChannels();
    ASSERT_EQ(out.Pipe()->OutputSampleRate(), Rate);
    std::vector<double> heard;
    for (int got; (got = out.Pipe()->ReadAudio(4096)) > 0;)
        for (int i = 0; i < got; ++i)
            heard.push_back(out.Pipe()->PcmData()[size_t(i) * size_t(channels)]);
    EXPECT_NEAR(double(heard.size()), double(N) * SamplesPerFrame, 2048.0);
    heard.resize(std::min(heard.size(), size_t(N - 1) * SamplesPerFrame));
    const int chosen = 2;
    const int chosenStart = S + PanoVideo::OffsetFrames(dt[chosen], float(Fps));
    std::array<double, 4> best{};
    std::array<int, 4> bestLag{};
    for (int i = 0; i < 4; ++i)
    {
        // Camera i's sample at the same instant as the chosen camera's.
        const int64_t start = int64_t(chosenStart + Cameras[chosen].lateFrames - Cameras[size_t(i)].lateFrames)
            * SamplesPerFrame;
        for (int lag = -Rate / 100; lag <= Rate / 100; ++lag)
        {
            const double c = Correlation(heard, sounds[size_t(i)], start, lag);
            if (c > best[size_t(i)])
            {
                best[size_t(i)] = c;
                bestLag[size_t(i)] = lag;
            }
        }
        std::cout << "sound of camera " << i << ": correlation " << best[size_t(i)] << " at " << bestLag[size_t(i)]
                  << " samples\n";
    }
    EXPECT_GT(best[chosen], 0.9);
    EXPECT_LE(std::abs(bestLag[chosen]), 48); // within a millisecond
    for (int i = 0; i < 4; ++i)
    {
        if (i != chosen)
        {
            EXPECT_LT(best[size_t(i)], best[chosen] - 0.05) << i;
        }
    }
}

// Under the sanitizers one container is enough to check memory use (the run takes minutes
// there); the MOV + PCM reading path has its own sanitized tests.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLIS_WORKFLOW_TRUTH_VARIANTS WorkflowTruthDetail::Variant{"Mp4Aac", "mp4", "aac"}
#else
#define QUILLIS_WORKFLOW_TRUTH_VARIANTS                                                                     \
    WorkflowTruthDetail::Variant{"Mp4Aac", "mp4", "aac"}, WorkflowTruthDetail::Variant{"MovPcm", "mov", "pcm_s16le"}
#endif

INSTANTIATE_TEST_SUITE_P(Containers, WorkflowTruth, ::testing::Values(QUILLIS_WORKFLOW_TRUTH_VARIANTS),
                         [](const ::testing::TestParamInfo<WorkflowTruthDetail::Variant>& info) {
                             return std::string(info.param.name);
                         });
