// What the detector does with the pictures themselves: their order, the keys
// kept in one picture (fisheye circle, transparency, depth) and the raw decoding
// stage.
#include "kernel/document/PanoDef.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/PictureKeys.h"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "support/DetectRig.h"

#include "TestSupport.h"

#include <QtCore/QMutex>
#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include <cmath>
#include <memory>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

// Fills the fields that the tests vary; whatever else a CameraSpec holds keeps its default. Field
// of view and yaw are in degrees.
CameraSpec Camera(Lens lens, int w, int h, double fov, double yaw)
{
    CameraSpec s;
    s.lens = lens;
    s.width = w;
    s.height = h;
    s.fovDeg = fov;
    s.yawDeg = yaw;
    return s;
}

// Each test gets its own scratch directory and picture holder, while the image module and the
// thread count are set once for the whole suite. The tests reach the detector either through
// Detect(), or one stage at a time through Keys() and RawDecoding().
class DetectPictures : public ::testing::Test
{
protected:
    // GoogleTest runs this once before the first test of the fixture, so the image module is up
    // before a picture is written or loaded.
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        // Several threads are wanted here: the tests that collect log text across threads guard it
        // with a mutex for that reason.
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    // A fatal failure in SetUp keeps the test body from running, so no test writes pictures
    // without a valid directory.
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }

    // Picture i of the rig written with the given pixels and loaded.
    ImageDef* Write(ZImage& picture, const QString& name)
    {
        const QString path = dir.File(name);
        picture.Save(path, QStringLiteral("tif"), -1, QString());
        ImageDef* def = nullptr;
        // EXPECT rather than ASSERT, because the fatal macros need a function that returns void. A
        // failed load is therefore recorded and the function still returns.
        EXPECT_TRUE(ImageDef::GetOrLoad(path, def));
        return def;
    }

    // Runs the extraction of one picture at full size; returns the kept keys.
    int Keys(FindPanorama& detector, ImageDef* p, bool detectCircle, PictureKeys& keys, QString& log,
             int halvings = 0)
    {
        SiftPictureJob job;
        job.picture = p;
        job.logText = QStringLiteral("  Image   0");
        job.pictureIndex = 0;
        // The job takes the size after reduction: a picture 512 wide gives 256 for one halving and
        // 128 for two.
        job.width = p->width >> halvings;
        job.height = p->height >> halvings;
        job.halvings = halvings;
        job.detectCircle = detectCircle;
        // The caller owns the key set, so the keys stay usable after the job is gone.
        job.keys = &keys;
        QString lines;
        // The direct connection runs the lambda inside the emitting call, so the text is complete
        // when SiftPicture returns, with no event loop needed.
        const auto c = QObject::connect(detector.Connector(), &ZMessageConnector::logMessage, detector.Connector(),
                                        [&](QString t, QVariant) { lines += t; }, Qt::DirectConnection);
        EXPECT_EQ(detector.SiftPicture(job), 0);
        // The lambda refers to a local string, while the detector lives on into the caller's next
        // call. Without the disconnect a later message would be appended to a string that no
        // longer exists.
        QObject::disconnect(c);
        // Replaced, not appended: after several calls the caller sees the text of the last one.
        log = lines;
        return keys.Count();
    }

    // Declared before pics and so destroyed after it: the directory outlasts the picture holder.
    ScratchDir dir;
    DetectRig::Pictures pics;
};

// Three rules compete for the order. Distinct capture times on all pictures sort by time. One
// shared time, or one picture without EXIF, gives up times for the whole group and sorts by path:
// with a and b both at 300 and c at 100 the result is a, b, c, not c, a, b. With resetLocations
// true the stacks' order stands, here c, a, b, although the times would give c, b, a.
TEST_F(DetectPictures, OrderByCaptureTimeOrPathOrStacks)
{
    const Rig rig({Camera(Lens::Rectilinear, 200, 150, 80, 0), Camera(Lens::Rectilinear, 200, 150, 80, 40),
                   Camera(Lens::Rectilinear, 200, 150, 80, 80)});
    ImageDef* a = pics.Add(rig, 0, dir.Path(), QStringLiteral("a"));
    ImageDef* b = pics.Add(rig, 1, dir.Path(), QStringLiteral("b"));
    ImageDef* c = pics.Add(rig, 2, dir.Path(), QStringLiteral("c"));
    struct Case
    {
        const char* name;
        std::vector<ImageDef*> stacks;
        qint64 ta, tb, tc;
        bool exifOnB;
        bool locations;
        std::vector<ImageDef*> order;
    };
    const std::vector<Case> cases = {
        {"capture times against the names", {a, b, c}, 300, 200, 100, true, false, {c, b, a}},
        {"one shared capture time", {a, b, c}, 300, 300, 100, true, false, {a, b, c}},
        {"a picture without EXIF", {c, b, a}, 300, 200, 100, false, false, {a, b, c}},
        {"kept locations", {c, a, b}, 300, 200, 100, true, true, {c, a, b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (auto [p, t] : {std::pair<ImageDef*, qint64>{a, k.ta}, {b, k.tb}, {c, k.tc}}) {
            // The three definitions are shared by all cases, so EXIF state is set anew each time;
            // the flag of b is overridden after this loop and would be lost if set before it.
            p->hasExif = true;
            p->exif.captureTime = t;
        }
        b->hasExif = k.exifOnB;
        std::vector<std::vector<ImageDef*>> stacks;
        for (ImageDef* p : k.stacks)
            stacks.push_back({p});
        auto group = DetectRig::MakeGroup(stacks);
        // Makes one panorama of all pictures whatever the matching finds, so the order can be
        // checked for all three.
        group->singlePanorama = 1;
        group->panoDatas.optimOptions.resetLocations = k.locations;
        FindPanorama detector(group.get());
        QVector<PanoDef*> found = detector.Detect();
        ASSERT_EQ(found.size(), 1);
        // Detect() hands over its results as raw pointers that the caller must delete.
        std::unique_ptr<PanoDef> pano(found[0]);
        ASSERT_EQ(pano->ImageCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pano->images[size_t(i)].data(), k.order[size_t(i)]) << i;
    }
}

// The frame is 320 pixels square, so its centre is (160, 160) and a circle that fills it has
// radius 160. Circle offsets are measured from that centre. The three blocks share one picture, so
// the circle found in the second is still set when the third begins.
TEST_F(DetectPictures, FisheyeCircleBoundsTheKeys)
{
    const Rig rig({Camera(Lens::Fisheye, 320, 320, 180, 0)});
    ImageDef* p = pics.Add(rig, 0, dir.Path(), QStringLiteral("fish"));
    ASSERT_NE(p, nullptr);
    FindPanorama detector(nullptr);
    QString log;

    // No circle and none searched: no key is inside a circle of radius 0.
    {
        PictureKeys keys;
        EXPECT_EQ(Keys(detector, p, false, keys, log), 0);
        EXPECT_TRUE(log.endsWith(QStringLiteral("->0 Keys (d=     0)\n"))) << log.toStdString();
    }
    // Searched: the circle is found and bounds the keys.
    {
        PictureKeys keys;
        EXPECT_GT(Keys(detector, p, true, keys, log), 50);
        EXPECT_NEAR(p->fisheyeRadius, 160.0, 10.0);
        EXPECT_GT(p->fisheyeCircleState, 0.2);
        for (const SiftKey* k : keys.keys)
            EXPECT_LT(std::hypot(k->column - 160.0 - p->fisheyeCoffX, k->row - 160.0 - p->fisheyeCoffY),
                      p->fisheyeRadius);
    }
    // A known circle is not searched again and is used as it is.
    {
        // Replaces the found circle with one that a search of this picture would not give.
        // Detection is still asked for below, so the unchanged radius and state show that the
        // search was skipped.
        p->fisheyeRadius = 60.0;
        p->fisheyeCoffX = 20.0;
        p->fisheyeCoffY = -10.0;
        p->fisheyeCircleState = 0.5;
        PictureKeys keys;
        EXPECT_GT(Keys(detector, p, true, keys, log), 5);
        EXPECT_EQ(p->fisheyeRadius, 60.0);
        EXPECT_EQ(p->fisheyeCircleState, 0.5);
        // The centre is now (160 + 20, 160 - 10) = (180, 150).
        for (const SiftKey* k : keys.keys)
            EXPECT_LT(std::hypot(k->column - 180.0, k->row - 150.0), 60.0);
    }
}

// Keys of a reduced picture meet the circle in full-size pixel centres, the convention
// the circle is stored in: a key that lies inside only when scaled without the centre
// shift (or only with it) tells the two apart.
TEST_F(DetectPictures, TheRimTestOfAReducedPictureUsesPixelCentres)
{
    const Rig rig({Camera(Lens::Fisheye, 512, 512, 180, 0)});
    ImageDef* p = pics.Add(rig, 0, dir.Path(), QStringLiteral("fish"));
    ASSERT_NE(p, nullptr);
    FindPanorama detector(nullptr);
    QString log;
    const float W = float(p->width), H = float(p->height);
    struct Case
    {
        const char* name;
        int halvings;
        bool inside; // the chosen key lies inside the circle in pixel centres
    } cases[] = {
        {"halved once, inside", 1, true},
        {"halved once, outside", 1, false},
        {"halved twice, inside", 2, true},
        {"halved twice, outside", 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every key of the reduced picture, without a circle.
        p->lensModel = 0;
        PictureKeys all;
        ASSERT_GT(Keys(detector, p, false, all, log, c.halvings), 5);
        // Full-size pixels per reduced pixel: 2 for one halving, 4 for two.
        const float d = float(1 << c.halvings);
        // The key whose two distances from the centre differ most the way the case wants,
        // and a radius halfway between them.
        float bestGap = 0.0f, radius = 0.0f, row = 0.0f, column = 0.0f;
        for (const SiftKey* k : all.keys)
        {
            const float centres = std::hypot(float(FullSizeCoordinate(k->column, c.halvings)) - W / 2,
                                             float(FullSizeCoordinate(k->row, c.halvings)) - H / 2);
            const float scaled = std::hypot(float(k->column) * d - W / 2, float(k->row) * d - H / 2);
            // Positive when the two conventions can disagree in the wanted direction. For an
            // inside case with distances 100.0 by centres and 100.6 by plain scaling the gap is
            // 0.6 and the radius 100.3: the key is kept by centres and would be dropped by plain
            // scaling. The outside case swaps the roles.
            const float gap = c.inside ? scaled - centres : centres - scaled;
            if (gap > bestGap)
            {
                bestGap = gap;
                radius = 0.5f * (centres + scaled);
                row = k->row;
                column = k->column;
            }
        }
        // Demands a gap above 0.4 full-size pixels for one halving and 0.8 for two, so that at
        // least half of that lies on either side of the radius and rounding cannot decide the
        // result.
        ASSERT_GT(bestGap, 0.2f * d);
        p->lensModel = 1;
        p->fisheyeRadius = radius;
        // Both distances above were taken from the frame centre, so the circle must be centred
        // there too.
        p->fisheyeCoffX = 0.0;
        p->fisheyeCoffY = 0.0;
        PictureKeys kept;
        // No circle search, which could replace the chosen radius. The count is ignored, since one
        // particular key decides the case.
        Keys(detector, p, false, kept, log, c.halvings);
        bool found = false;
        for (const SiftKey* k : kept.keys)
            found = found || (k->row == row && k->column == column);
        // Exact comparison of row and column works because the same reduced picture is extracted
        // twice.
        EXPECT_EQ(found, c.inside) << "key at row " << row << ", column " << column << ", radius " << radius;
    }
}

TEST_F(DetectPictures, TransparentPixelsDropTheirKeysAndDepthsAreRead)
{
    const Rig rig({Camera(Lens::Rectilinear, 320, 240, 80, 0)});
    ZImage rgb;
    rig.Picture(0, rgb);
    // The same picture with its left half transparent.
    ZImage rgba;
    rgb.ConvertTo(rgba, ZImage::RGBA, 8);
    for (int y = 0; y < rgba.Height(); ++y)
        for (int x = 0; x < rgba.Width(); ++x)
            rgba.Line(y)[x * 4 + 3] = x < 160 ? 0 : (x < 200 ? 1 : 255);
    ImageDef* opaque = Write(rgb, QStringLiteral("opaque.tif"));
    ImageDef* half = Write(rgba, QStringLiteral("half.tif"));
    // Checks that the alpha channel survived writing and loading; without it the comparison below
    // would mean nothing.
    ASSERT_EQ(half->GetComponents(), 4);
    FindPanorama detector(nullptr);
    QString log;
    PictureKeys all, kept;
    const int n = Keys(detector, opaque, false, all, log);
    const int m = Keys(detector, half, false, kept, log);
    int right = 0, faint = 0;
    for (const SiftKey* k : all.keys)
        right += int(k->column + 0.5) >= 160;
    for (const SiftKey* k : kept.keys) {
        EXPECT_GE(int(k->column + 0.5), 160);
        faint += int(k->column + 0.5) < 200;
    }
    EXPECT_GT(n, m);
    EXPECT_GT(faint, 0);
    // The count may differ from the opaque picture's right half by a tenth plus 3: for 100 keys
    // the allowance is 13.
    EXPECT_NEAR(m, right, right / 10 + 3);
    // The line's key density: keys per thousand pixels of the picture read.
    EXPECT_TRUE(log.startsWith(QStringLiteral("  Image   0 320x240 ->%1 Keys (d=%2)\n")
                                   .arg(m)
                                   .arg(double(float(m) * 1000.0f / (320.0f * 240.0f)), 6, 'g', -1)))
        << log.toStdString();

    // Floating-point and 16-bit pictures give keys too.
    for (int bits : {16, 32}) {
        ZImage deep;
        rig.Picture(0, deep, bits);
        ImageDef* p = Write(deep, QStringLiteral("deep%1.tif").arg(bits));
        // Ensures the depth survived the file, so that the extraction really reads 16 or 32 bits.
        ASSERT_EQ(p->GetBitsPerComponent(), bits);
        PictureKeys keys;
        EXPECT_GT(Keys(detector, p, false, keys, log), n / 2) << bits;
    }
}

TEST_F(DetectPictures, RawDecodingReadsEveryPictureAndNamesAMissingOne)
{
    const Rig rig({Camera(Lens::Rectilinear, 200, 150, 80, 0), Camera(Lens::Rectilinear, 200, 150, 80, 40)});
    ImageDef* a = pics.Add(rig, 0, dir.Path(), QStringLiteral("raw"));
    ImageDef* b = pics.Add(rig, 1, dir.Path(), QStringLiteral("raw"));
    // Has no file behind it, so its size and format are filled in by hand instead of being loaded.
    ImageDef missing;
    missing.fullPath = dir.File(QStringLiteral("gone.dng"));
    missing.width = 200;
    missing.height = 150;
    missing.components = 3;
    missing.bitsPerComponent = 8;

    FindPanorama detector(nullptr);
    QMutex logMutex;
    QString log;
    QStringList errors;
    QObject::connect(detector.Connector(), &ZMessageConnector::logMessage, detector.Connector(),
                     [&](QString t, QVariant) {
                         QMutexLocker lock(&logMutex); // pair threads log at the same time
                         log += t;
                     }, Qt::DirectConnection);
    QObject::connect(detector.Connector(), &ZMessageConnector::errorMessage, detector.Connector(),
                     [&](QString t) { errors << t; }, Qt::DirectConnection);
    // With no pictures the stage succeeds and does not even log its heading.
    EXPECT_TRUE(detector.RawDecoding());
    EXPECT_TRUE(log.isEmpty());

    // The missing picture sits in the middle, so the lines for 0 and 2 show that its failure does
    // not stop its neighbours. Threads may finish in either order, so the lines are looked up
    // without regard to position.
    detector.pictures = {a, &missing, b};
    EXPECT_FALSE(detector.RawDecoding());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error reading %1\n").arg(missing.fullPath)));
    EXPECT_TRUE(log.startsWith(QStringLiteral("RAW DECODING\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Image   0\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Image   2\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("  Image   1\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("    Timing TOTAL   : ")));

    // An abort lets every picture be decoded and fails the stage.
    log.clear();
    detector.pictures = {a, b};
    detector.Abort();
    EXPECT_FALSE(detector.RawDecoding());
    EXPECT_TRUE(log.contains(QStringLiteral("  Image   0\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Image   1\n")));
}

TEST_F(DetectPictures, ARawPictureAddsTheDecodingStage)
{
    const Rig rig({Camera(Lens::Rectilinear, 200, 150, 80, 0), Camera(Lens::Rectilinear, 200, 150, 80, 40)});
    ImageDef* a = pics.Add(rig, 0, dir.Path(), QStringLiteral("cam"));
    ImageDef* b = pics.Add(rig, 1, dir.Path(), QStringLiteral("cam"));
    // The flag alone adds the stage; the file is an ordinary rig picture, written like that of a.
    b->isRaw = true;
    auto group = DetectRig::MakeGroup({{a}, {b}});
    FindPanorama detector(group.get());
    QStringList opened;
    QMutex logMutex;
    QString log;
    QObject::connect(&detector, qOverload<QString, QString>(&FindPanorama::ProgressOpen), &detector,
                     [&](QString pr, QString) { opened << pr; }, Qt::DirectConnection);
    QObject::connect(detector.Connector(), &ZMessageConnector::logMessage, detector.Connector(),
                     [&](QString t, QVariant) {
                         QMutexLocker lock(&logMutex); // pair threads log at the same time
                         log += t;
                     }, Qt::DirectConnection);
    qDeleteAll(detector.Detect());
    b->isRaw = false;
    EXPECT_EQ(opened, QStringList{QStringLiteral("100 100 100 100")});
    EXPECT_LT(log.indexOf(QStringLiteral("RAW DECODING\n")), log.indexOf(QStringLiteral("SIFT EXTRACTION\n")));
    // Needed beside the comparison above: indexOf gives -1 for absent text, which would also count
    // as lying before the extraction heading.
    EXPECT_GE(log.indexOf(QStringLiteral("RAW DECODING\n")), 0);
}
} // namespace
