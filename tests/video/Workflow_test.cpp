// The workflow without its window: rig videos in, offsets from their sound, a
// reference panorama detected from their frames.
#include "support/CommonRigs.h"
#include "support/SyntheticRig.h"
#include "support/VideoFixtures.h"
#include "TestSupport.h"

#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZMath/CMatrix.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "ZMath/ZProjection.h"
#include "kernel/project/Cmd.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/VideoFrameRenderer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QMutex>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr int Rate = 48000;
constexpr int Fps = 25;
constexpr double Seconds = 2.0;

struct Camera
{
    const char* file;
    int lateFrames; // the camera was started this many frames after the first
    double gain;
    const char* audioCodec;
};

class WorkflowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        VideoModule::Init();
        ZPoolMemManager::instance()->Init(64, 1, 1);
    }
    static void TearDownTestSuite() { VideoModule::Shutdown(); }

    // One shared noisy sound; every camera records it from its own start, with its own gain and hiss.
    QString Film(const SyntheticRig::Rig& rig, int i, const Camera& c, const std::vector<double>& world)
    {
        ZImage picture;
        rig.Picture(i, picture);
        const QString still = dir.File(QStringLiteral("still%1.tif").arg(i));
        picture.Save(still, QStringLiteral("tif"), -1, QString());
        const QString wav = dir.File(QStringLiteral("sound%1.wav").arg(i));
        EXPECT_TRUE(VideoFixtures::WriteWav(
            wav, VideoFixtures::HeardSound(world, Seconds, Rate, Fps, c.lateFrames, c.gain, unsigned(100 + i)), Rate));
        const QString out = dir.File(c.file);
        QString log;
        EXPECT_TRUE(VideoFixtures::FilmStill(still, Seconds, Fps, out, wav, c.audioCodec, &log)) << log.toStdString();
        return out;
    }

    ScratchDir dir;
};
} // namespace

TEST_F(WorkflowTest, RigVideosGiveOffsetsAndADetectedReferencePanorama)
{
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 480, 360, 110.0));
    const Camera cameras[] = {
        {"rig_a.mp4", 0, 1.0, "aac"},
        {"rig_b.mp4", 3, 0.7, "aac"},
        {"rig_c.mp4", 7, 1.3, "aac"},
        {"rig_d.mov", 5, 0.9, "pcm_s16le"},
    };
    std::mt19937 gen(11);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<double> world(size_t((Seconds + 1.0) * Rate));
    for (double& v : world)
        v = unit(gen);

    VideoProject project;
    QStringList videos;
    for (int i = 0; i < 4; ++i)
        videos.append(Film(rig, i, cameras[i], world));
    project.SetVideos(videos);
    project.SetCurrentTime(1000);

    // Sound: a camera started k frames later shows every moment k frames earlier.
    PanoVideo worker(&project);
    QList<int> dt;
    bool reliable = false;
    QStringList errors;
    QMutex mutex;
    QObject::connect(&worker, &PanoVideo::dtComputed, &worker,
                     [&](const QVariant& v, bool ok) {
                         for (const QVariant& x : v.toList())
                             dt.append(x.toInt());
                         reliable = ok;
                     },
                     Qt::DirectConnection);
    QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                     [&](const QString& e) {
                         QMutexLocker lock(&mutex);
                         errors.append(e);
                     },
                     Qt::DirectConnection);
    worker.SetTaskSoundSync();
    worker.start();
    ASSERT_TRUE(worker.wait(120000));
    QCoreApplication::processEvents(); // errors relayed from the worker's thread
    ASSERT_EQ(dt.size(), 4) << errors.join('\n').toStdString();
    EXPECT_TRUE(reliable);
    QMap<QString, int> offsets;
    for (int i = 0; i < 4; ++i)
    {
        const int expected = (7 - cameras[i].lateFrames) * 1000 / Fps;
        EXPECT_NEAR(dt[i], expected, 1000 / Fps) << cameras[i].file;
        offsets.insert(videos[i], dt[i]);
    }
    project.SetVideoOffsets(offsets);

    // The reference panorama from the frames at the current time, by detection.
    QString created;
    QObject::connect(&worker, &PanoVideo::panoCreated, &worker, [&](const QString& p) { created = p; },
                     Qt::DirectConnection);
    worker.SetTaskStitchAs(QString());
    worker.start();
    ASSERT_TRUE(worker.wait(300000));
    QCoreApplication::processEvents(); // errors relayed from the worker's thread
    ASSERT_FALSE(created.isEmpty()) << errors.join('\n').toStdString();

    EXPECT_EQ(QFileInfo(created).fileName(), "000025-rig_.pano");

    CmdDef command;
    command.AddPanoProject(created);
    Cmd importer(&command);
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    importer.Execute(groups, panos);
    ASSERT_EQ(panos.size(), 1u);
    const PanoDef& pano = *panos[0];
    ASSERT_EQ(pano.ImageCount(), 4);
    EXPECT_EQ(pano.ransacModel, 0);
    // The cameras are linked in a chain, and the geometry pass has placed the
    // cameras around the horizon in order (the frames carry no focal length, so the
    // angles are those the optimiser finds from the points alone).
    double total = 0.0;
    int linked = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int j = (i + 1) % 4;
        if (pano.NbPoints[size_t(i)][size_t(j)] + pano.NbPoints[size_t(j)][size_t(i)] > 0)
            ++linked;
        const CMatrix& a = pano.cameras[size_t(i)].R;
        const CMatrix& b = pano.cameras[size_t(j)].R;
        // The angle of the relative rotation a * b^T, from its trace.
        double trace = 0.0;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                trace += a.Get(r, k) * b.Get(r, k);
        const double angle = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
        EXPECT_GT(angle, 45.0) << i;
        EXPECT_LT(angle, 135.0) << i;
        total += angle;
    }
    EXPECT_NEAR(total, 360.0, 5.0);
    EXPECT_GE(linked, 3); // a chain through all four
    for (GroupDef* g : groups)
        delete g;
    for (PanoDef* p : panos)
        delete p;

    if (!VideoFrameRenderer::Create())
        GTEST_SKIP() << "no frame renderer in this build";

    // The panoramic video of the first 10 frames of the common range, with camera c's sound.
    project.AddPano(created);
    project.SetCurrentPano(created);
    project.SetPanoOutput(created, dir.File("panorama.mp4"));
    project.SetStartTime(0);
    project.SetEndTime(400);
    project.SetAudioSource(2);
    project.rules.presets = {3}; // the 4K preset keeps the panorama's size
    int steps = 0;
    QObject::connect(&worker, &PanoVideo::progress, &worker, [&](int n) { steps += n; }, Qt::DirectConnection);
    worker.SetTaskRender();
    worker.start();
    ASSERT_TRUE(worker.wait(300000));
    QCoreApplication::processEvents(); // errors relayed from the worker's thread
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(steps, 10);
    VideoReader output;
    ASSERT_TRUE(output.Open(dir.File("panorama.mp4"), 0));
    EXPECT_EQ(output.FrameCount(0), 10);
    EXPECT_NEAR(output.Framerate(0), 25.0, 0.01);
    EXPECT_TRUE(output.HasAudioStream(0));
    // A still rig: every output frame shows the same panorama, and it is not empty.
    std::unique_ptr<ZImage> first = output.ReadFrame(0);
    std::unique_ptr<ZImage> last = output.ReadFrame(9);
    ASSERT_TRUE(first && !first->IsEmpty() && last && !last->IsEmpty());
    double sum = 0.0, squared = 0.0;
    size_t count = 0;
    for (int y = 0; y < first->Height(); ++y)
        for (int x = 0; x < first->Width() * 3; ++x)
        {
            const double a = first->Line(y)[x], b = last->Line(y)[x];
            sum += a;
            squared += (a - b) * (a - b);
            ++count;
        }
    EXPECT_GT(sum / double(count), 20.0);
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / double(count)));
    EXPECT_GT(psnr, 35.0);
}

// The reference panorama detected from a rig's frames (with the settings the application
// installs) is framed on its pictures at their resolution: a narrow field fills a canvas
// of about its own shape, and a rig that sees all around gets the 2:1 frame of the whole
// sphere. Framed on the whole window of the projection chosen for a narrow field, two
// pictures of 320 x 240 made a square panorama of thousands of pixels, nearly all black.
TEST_F(WorkflowTest, DetectedReferencePanoramaIsFramedOnItsPicturesAtTheirResolution)
{
    using CommonRigs::Camera;
    using SyntheticRig::Lens;
    constexpr double Deg = M_PI / 180.0;
    struct Case
    {
        const char* what;
        std::vector<SyntheticRig::CameraSpec> cameras;
        bool allAround;
        double minAspect; // width / height at least, for a field that is wide and short
    };
    std::vector<SyntheticRig::CameraSpec> ringWithUp = SyntheticRig::Rig::Ring(4, Lens::Rectilinear, 480, 360, 100.0);
    ringWithUp.push_back(Camera(Lens::Rectilinear, 480, 360, 100.0, 0.0, 90.0));
    const Case cases[] = {
        {"2 x 50 degrees, half overlapping",
         {Camera(Lens::Rectilinear, 320, 240, 50.0, -12.5, 0.0), Camera(Lens::Rectilinear, 320, 240, 50.0, 12.5, 0.0)},
         false,
         1.5},
        {"3 x 50 degrees in a row",
         {Camera(Lens::Rectilinear, 320, 240, 50.0, -25.0, 0.0), Camera(Lens::Rectilinear, 320, 240, 50.0, 0.0, 0.0),
          Camera(Lens::Rectilinear, 320, 240, 50.0, 25.0, 0.0)},
         false,
         2.0},
        {"ring of 4 x 100 degrees", SyntheticRig::Rig::Ring(4, Lens::Rectilinear, 480, 360, 100.0), true, 2.0},
        {"ring of 4 x 100 degrees with an up camera", ringWithUp, true, 2.0},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SyntheticRig::CameraSpec& lens = c.cameras.front();
        CommonRigs::Shape shape;
        shape.name = c.what;
        shape.cameras = c.cameras;
        shape.focal35 = CommonRigs::Focal35ForRectilinear(lens.fovDeg, lens.width, lens.height);
        const CommonRigs::ApplicationSettings settings(shape);
        const SyntheticRig::Rig rig(c.cameras);

        QStringList videos;
        double picturePixels = 0.0;
        for (int i = 0; i < rig.Count(); ++i)
        {
            ZImage picture;
            rig.Picture(i, picture);
            picturePixels += double(picture.Width()) * picture.Height();
            const QString still = dir.File(QStringLiteral("framed%1-%2.tif").arg(round).arg(i));
            picture.Save(still, QStringLiteral("tif"), -1, QString());
            videos << dir.File(QStringLiteral("framed%1-cam%2.mp4").arg(round).arg(i));
            QString log;
            ASSERT_TRUE(VideoFixtures::FilmStill(still, 0.4, Fps, videos.last(), QString(), QString(), &log))
                << log.toStdString();
        }
        ++round;
        VideoProject project;
        project.SetVideos(videos);
        PanoVideo worker(&project);
        QString created;
        QStringList errors;
        QObject::connect(&worker, &PanoVideo::panoCreated, &worker, [&](const QString& p) { created = p; },
                         Qt::DirectConnection);
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [&](const QString& e) { errors.append(e); }, Qt::DirectConnection);
        worker.SetTaskStitchAs(QString());
        worker.start();
        ASSERT_TRUE(worker.wait(300000));
        QCoreApplication::processEvents();
        ASSERT_FALSE(created.isEmpty()) << errors.join('\n').toStdString();
        ZMessageConnector readErrors;
        std::unique_ptr<PanoDef> pano = PanoVideo::ReadPanorama(created, &readErrors);
        ASSERT_TRUE(pano);
        ASSERT_EQ(pano->ImageCount(), rig.Count());
        const int W = pano->NCols, H = pano->NRows;
        ASSERT_GT(W, 0);
        ASSERT_GT(H, 0);
        pano->FrameWidth = W;
        pano->FrameHeight = H;

        // The canvas' pixel in the middle spans about the angle a picture's middle pixel does.
        const double pictureStep = 2.0 * std::tan(lens.fovDeg * Deg / 2.0) / lens.width;
        double lon0, lat0, lon1, lat1;
        pano->PanoXYtoThetaPhi(0.5 * W, 0.5 * H, lon0, lat0);
        pano->PanoXYtoThetaPhi(0.5 * W + 1.0, 0.5 * H, lon1, lat1);
        const double canvasStep = std::acos(std::clamp(
            std::sin(lat0) * std::sin(lat1) + std::cos(lat0) * std::cos(lat1) * std::cos(lon1 - lon0), -1.0, 1.0));
        EXPECT_GT(canvasStep / pictureStep, 0.6) << W << " x " << H;
        EXPECT_LT(canvasStep / pictureStep, 1.5) << W << " x " << H;
        EXPECT_GE(double(W), c.minAspect * H * 0.999) << W << " x " << H;

        if (c.allAround)
        {
            EXPECT_EQ(pano->GetProjectionType(), ProjectionType_Equirect);
            EXPECT_EQ(W, 2 * H);
            EXPECT_TRUE(pano->XnMin == 0.0 && pano->XnMax == 1.0 && pano->YnMin == 0.0 && pano->YnMax == 1.0);
            continue;
        }
        // A narrow field: the canvas holds little more than the pictures, and they fill most of it.
        EXPECT_LT(double(W) * H, 2.5 * picturePixels) << W << " x " << H;
        int covered = 0, samples = 0;
        for (int gy = 0; gy < 24; ++gy)
            for (int gx = 0; gx < 48; ++gx)
            {
                double lon, lat;
                pano->PanoXYtoThetaPhi((gx + 0.5) * W / 48.0, (gy + 0.5) * H / 24.0, lon, lat);
                ++samples;
                for (int i = 0; i < pano->ImageCount(); ++i)
                {
                    const CCamera& camera = pano->cameras[size_t(i)];
                    double x, y;
                    if (!camera.IsVisible(lon, lat))
                        continue;
                    camera.SphereToPixel(lon, lat, x, y, false);
                    if (x >= 0.0 && y >= 0.0 && x < pano->Image(i)->GetWidth() && y < pano->Image(i)->GetHeight())
                    {
                        ++covered;
                        break;
                    }
                }
            }
        EXPECT_GT(double(covered) / samples, 0.6) << W << " x " << H;
    }
}

// Stitch-as makes no panorama of cameras that nothing links (placed by guess, they
// would all look the same way) and says so; in a larger rig a camera that nothing
// links is named and left out, and the others make the panorama.
TEST_F(WorkflowTest, CamerasThatNothingLinksMakeNoPanorama)
{
    using CommonRigs::Camera;
    using SyntheticRig::Lens;
    struct Case
    {
        const char* what;
        std::vector<SyntheticRig::CameraSpec> cameras;
        bool made;
    };
    const Case cases[] = {
        {"two fisheyes back to back",
         {Camera(Lens::Fisheye, 320, 320, 150.0, -90.0, 0.0), Camera(Lens::Fisheye, 320, 320, 150.0, 90.0, 0.0)},
         false},
        {"a pair and a camera looking back",
         {Camera(Lens::Rectilinear, 320, 240, 50.0, -12.5, 0.0), Camera(Lens::Rectilinear, 320, 240, 50.0, 12.5, 0.0),
          Camera(Lens::Rectilinear, 320, 240, 50.0, 180.0, 0.0)},
         true},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CommonRigs::Shape shape;
        shape.name = c.what;
        shape.cameras = c.cameras;
        shape.focal35 = c.cameras.front().lens == Lens::Fisheye
                            ? 8.0
                            : CommonRigs::Focal35ForRectilinear(50.0, 320, 240);
        const CommonRigs::ApplicationSettings settings(shape);
        const SyntheticRig::Rig rig(c.cameras);
        QStringList videos;
        for (int i = 0; i < rig.Count(); ++i)
        {
            ZImage picture;
            rig.Picture(i, picture);
            const QString still = dir.File(QStringLiteral("apart%1-%2.tif").arg(round).arg(i));
            picture.Save(still, QStringLiteral("tif"), -1, QString());
            videos << dir.File(QStringLiteral("apart%1-cam%2.mp4").arg(round).arg(i));
            QString log;
            ASSERT_TRUE(VideoFixtures::FilmStill(still, 0.2, Fps, videos.last(), QString(), QString(), &log))
                << log.toStdString();
        }
        ++round;
        VideoProject project;
        project.SetVideos(videos);
        PanoVideo worker(&project);
        QString created;
        QStringList errors;
        QObject::connect(&worker, &PanoVideo::panoCreated, &worker, [&](const QString& p) { created = p; },
                         Qt::DirectConnection);
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [&](const QString& e) { errors.append(e); }, Qt::DirectConnection);
        worker.SetTaskStitchAs(QString());
        worker.start();
        ASSERT_TRUE(worker.wait(300000));
        QCoreApplication::processEvents();
        EXPECT_EQ(!created.isEmpty(), c.made) << errors.join('\n').toStdString();
        ASSERT_FALSE(errors.isEmpty());
        if (c.made)
            EXPECT_TRUE(errors.join('\n').contains(QStringLiteral("apart%1-cam2").arg(round - 1)))
                << errors.join('\n').toStdString();
        else
            EXPECT_TRUE(errors.last().contains(QStringLiteral("no panorama"))) << errors.join('\n').toStdString();
    }
}
