/*
 * Writes small picture files with OpenImageIO, edits their EXIF data with exiv2, loads them as
 * ImageDef objects and checks what was read. Most loads go through GetOrLoad, which shares one
 * definition per path through ImageStore; Load builds a separate one that the test owns. The
 * fixture starts the image module before the first test that uses it and puts the global load
 * settings back after each one. Refusal rules are first checked on bare file information, then on
 * real files.
 */
#include "kernel/document/CameraDatabases.h"
#include "kernel/document/ImageDef.h"
#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ImageModule.h"
#include "ZImage/ImageStore.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "ZImage/gfl/ZGfl.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>

#include <QtCore/QFile>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Writes a picture of one colour (per channel value v[c], 8-bit or float).
bool WritePicture(const QString& path, int w, int h, int channels, TypeDesc type,
                  const std::function<void(ImageSpec&)>& attributes = {}, std::vector<float> colour = {})
{
    const std::string file = QFile::encodeName(path).toStdString();
    // The writer is chosen from the file name's ending. Tests that need another ending therefore
    // write under a known one and rename afterwards.
    auto out = ImageOutput::create(file);
    if (!out)
        return false;
    ImageSpec spec(w, h, channels, type);
    // Runs before open, because the file's layout and attributes are fixed from the spec at that
    // point.
    if (attributes)
        attributes(spec);
    if (!out->open(file, spec))
        return false;
    if (colour.empty())
        colour.assign(size_t(channels), 0.5f);
    std::vector<float> pixels(size_t(w) * size_t(h) * size_t(channels));
    // Channels are interleaved, so the index modulo the channel count picks the channel: with
    // three channels, value 4 belongs to channel 1.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = colour[i % size_t(channels)];
    // The pixels are handed over as float and converted to the file's own type, so 0.9 becomes
    // about 230 in an 8-bit file.
    const bool ok = out->write_image(TypeDesc::FLOAT, pixels.data());
    // close() stands on the left so that it runs even when writing the pixels failed.
    return out->close() && ok;
}

// The default colour is mostly blue, which lets thumbnail tests tell it from the red embedded
// thumbnail even after lossy compression.
bool WriteRgbJpeg(const QString& path, int w, int h, const std::function<void(ImageSpec&)>& attributes = {},
                  std::vector<float> colour = {0.1f, 0.2f, 0.9f})
{
    return WritePicture(path, w, h, 3, TypeDesc::UINT8, attributes, colour);
}

// Sets EXIF values with exiv2 on an existing file.
bool SetExif(const QString& path, const std::function<void(Exiv2::ExifData&)>& edit)
{
    // Turns an exiv2 exception, also one thrown by the edit itself, into false, so the caller's
    // ASSERT reports it.
    try
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        // Existing metadata is read first, so the write puts it back together with the edited
        // values.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        edit(exif);
        image->writeMetadata();
        return true;
    }
    catch (const Exiv2::Error&)
    {
        return false;
    }
}

// Provides a scratch directory and guards the process-wide load settings, which some tests change.
// Without the restore in TearDown, a focal mode or skipped ending set by one test would alter the
// loads of the next.
class PictureDefinition : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Capture times are compared as fixed numbers of seconds, so the local time zone must be
        // UTC. tzset makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        ImageModule::Init(nullptr);
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        ImageLoadSettings* s = ImageLoadSettings::Global();
        ASSERT_NE(s, nullptr);
        // A copy by value, so later changes to the global object do not reach it.
        saved = *s;
    }
    void TearDown() override { *ImageLoadSettings::Global() = saved; }

    QString Path(const QString& name) const { return dir.File(name); }

    ScratchDir dir;
    ImageLoadSettings saved;
};

// Builds the little file information the refusal rule is tested with. The structure is zeroed
// first, and strncpy leaves its last byte alone, so the description ends in a null even when it is
// cut.
GflFileInformation Info(int colourModel, int components, const char* description)
{
    GflFileInformation info;
    std::memset(&info, 0, sizeof(info));
    info.ColorModel = uint16_t(colourModel);
    info.ComponentsPerPixel = uint16_t(components);
    std::strncpy(info.Description, description, sizeof(info.Description) - 1);
    return info;
}
} // namespace

// The table fixes how name, colour model, component count and description combine. Names ending in
// psd or psb, in either case and even without a dot, may be grey, CMYK or three-component Lab. For
// other names, CMYK and Lab are refused whether the model or the description tells of them.
// "tiled" counts at the very end of the description, so a trailing space lets the picture through.
TEST(PictureRefusal, Rules)
{
    const struct
    {
        const char* name;
        int model;
        int components;
        const char* description;
        bool refused;
    } cases[] = {
        {"a.jpg", GFL_CM_RGB, 3, "JPEG", false},
        {"a.tif", GFL_CM_RGB, 4, "TIFF", false},
        {"a.jpg", GFL_CM_GREY, 1, "JPEG", true},
        {"a.tif", GFL_CM_RGB, 2, "TIFF", true},
        {"a.psd", GFL_CM_GREY, 1, "Photoshop", false},
        {"a.PSB", GFL_CM_GREY, 2, "Photoshop", false},
        {"apsd", GFL_CM_GREY, 1, "Photoshop", false},
        {"a.jpg", GFL_CM_CMYK, 4, "JPEG", true},
        {"a.jpg", GFL_CM_RGB, 4, "JPEG CMYK", true},
        {"a.psd", GFL_CM_CMYK, 4, "Photoshop", false},
        {"a.psd", GFL_CM_LAB, 2, "Photoshop", true},
        {"a.psd", GFL_CM_LAB, 3, "Photoshop", false},
        {"a.tif", GFL_CM_LAB, 3, "TIFF", true},
        {"a.tif", GFL_CM_RGB, 3, "TIFF Lab", true},
        {"a.tif", GFL_CM_RGB, 3, "TIFF tiled", true},
        {"a.tif", GFL_CM_RGB, 4, "TIFF tiled", true},
        {"a.tif", GFL_CM_RGB, 3, "TIFF tiled ", false},
        {"a.psd", GFL_CM_RGB, 3, "TIFF tiled", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRefusedPicture(QString::fromLatin1(c.name), Info(c.model, c.components, c.description)), c.refused)
            << c.name << " " << c.description << " " << c.components;
}

// Follows one large picture through loading: size and path, the store key, the reduced copy, the
// centred thumbnail and the absent camera values. It ends with how the store tells paths apart.
TEST_F(PictureDefinition, LoadsAJpegWithThumbnailAndReducedPicture)
{
    const QString path = Path(QStringLiteral("big.jpg"));
    ASSERT_TRUE(WriteRgbJpeg(path, 4000, 3000));
    ImageDef* def = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, def));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->fullPath, path);
    EXPECT_EQ(def->GetWidth(), 4000);
    EXPECT_EQ(def->GetHeight(), 3000);
    EXPECT_EQ(def->GetComponents(), 3);
    EXPECT_EQ(def->GetBitsPerComponent(), 8);
    EXPECT_EQ(def->GetFileName(), QStringLiteral("big.jpg"));
    EXPECT_EQ(def->GetFolder(), dir.Path());
    EXPECT_EQ(def->storeKey, ImageStore::PathKey(path));
    EXPECT_EQ(def->storeKey.size(), 32);
    EXPECT_FALSE(def->isRaw || def->isHdr || def->hasIccProfile);

    // Reduced picture: divisor 16 keeps at least the thumbnail box in one direction.
    ASSERT_NE(def->reduced, nullptr);
    // 4000 / 16 is 250 and 3000 / 16 is 187.5, rounded down. FitThumbnail goes one halving further
    // for the same size and gives 125 x 93, so the two rules must not be mixed up.
    EXPECT_EQ(def->reduced->Width(), 250);
    EXPECT_EQ(def->reduced->Height(), 187);
    EXPECT_EQ(def->reduced->BitsPerComponent(), 8);

    // 128 x 96 thumbnail centred on the 128 x 128 canvas at (0, 16).
    const QImage& thumb = def->GetThumbnail();
    ASSERT_EQ(thumb.size(), QSize(128, 128));
    // The bars above and below are (128 - 96) / 2 = 16 rows each, so the picture fills rows 16 to
    // 111. The four probes sit on both sides of each edge.
    EXPECT_EQ(qAlpha(thumb.pixel(64, 15)), 0);
    EXPECT_EQ(qAlpha(thumb.pixel(64, 16)), 255);
    EXPECT_EQ(qAlpha(thumb.pixel(64, 111)), 255);
    EXPECT_EQ(qAlpha(thumb.pixel(64, 112)), 0);
    EXPECT_GT(qBlue(thumb.pixel(64, 64)), 200);

    // No camera values: the parser's fallback, not reported.
    EXPECT_FALSE(def->HasExif());
    // The getter gives 0 while HasExif is false, whatever focal length the parser filled in.
    EXPECT_EQ(def->GetFocal35mm(), 0.0f);
    EXPECT_EQ(def->GetCaptureTime(), 0);

    // Same path, same object; another spelling of the path, another definition.
    ImageDef* again = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, again));
    EXPECT_EQ(again, def);
    ImageDef* other = nullptr;
    // Both strings lead to the same file, but the key is made from the path as written, so this
    // load makes a second definition with a key of its own.
    const QString otherSpelling = dir.Path() + QStringLiteral("/./big.jpg");
    ASSERT_TRUE(ImageDef::GetOrLoad(otherSpelling, other));
    EXPECT_NE(other, def);
    EXPECT_NE(other->storeKey, def->storeKey);
}

// Each lock is paired with an unlock that takes the same arguments, and the locks are undone in
// reverse order. The sized lock gives 8 bits per component although the file has 16; the full
// level with true keeps 16.
TEST_F(PictureDefinition, PixelsThroughTheStore)
{
    const QString path = Path(QStringLiteral("pixels.tif"));
    ASSERT_TRUE(WritePicture(path, 320, 200, 3, TypeDesc::UINT16));
    ImageDef* def = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, def));
    EXPECT_EQ(def->GetBitsPerComponent(), 16);
    // The pixel calls go through the base interface, and the same pointer is later compared with
    // what the store finds.
    ZIImageDef* pic = def;
    ZImage* half = pic->LockImage(160, 100, false);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->Width(), 160);
    EXPECT_EQ(half->Height(), 100);
    EXPECT_EQ(half->BitsPerComponent(), 8);
    ZImage* full = pic->LockImageLevel(true);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->Width(), 320);
    EXPECT_EQ(full->BitsPerComponent(), 16);
    pic->UnlockImageLevel(true);
    pic->UnlockImage(160, 100, false);
    EXPECT_TRUE(def->reducedMade);
    // Releasing the definition does not take it out of the store: the path still finds the same
    // object.
    ImageDef::Release(def);
    EXPECT_EQ(ImageStore::instance()->FindByPath(path), pic);

    // A file that has gone: the store's exception reaches the caller.
    ASSERT_TRUE(QFile::remove(path));
    // This size was not locked before. With the file gone the lock throws instead of returning
    // null, so callers must be ready for an exception.
    EXPECT_THROW(pic->LockImage(32, 20, false), ZException);
}

// Runs the refusal rules on real files. A refused or unreadable picture must leave a null pointer
// and no entry in the store, since an entry left behind would be found by the next lookup of that
// path.
TEST_F(PictureDefinition, RefusedAndAcceptedKinds)
{
    struct Case
    {
        QString name;
        // Prepares the file and tells whether that worked, which is separate from whether the
        // loader accepts it. The missing.jpg case writes nothing and returns true.
        std::function<bool(const QString&)> write;
        bool accepted;
        int components;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("grey.jpg"), [](const QString& p) { return WritePicture(p, 64, 48, 1, TypeDesc::UINT8); },
         false, 0},
        {QStringLiteral("grey.psd"), [](const QString& p) {
             // A grey picture under a PSD-like name (written as TIFF, found by content).
             const QString tmp = p + QStringLiteral(".tif");
             // The temporary .tif ending selects the TIFF writer. After the rename the name alone
             // earns the exception for grey pictures, while the content still decodes as TIFF.
             return WritePicture(tmp, 64, 48, 1, TypeDesc::UINT8) && QFile::rename(tmp, p);
         }, true, 1},
        {QStringLiteral("two.tif"), [](const QString& p) { return WritePicture(p, 64, 48, 2, TypeDesc::UINT8); },
         false, 0},
        {QStringLiteral("tiled.tif"), [](const QString& p) {
             return WritePicture(p, 64, 48, 3, TypeDesc::UINT8, [](ImageSpec& s) {
                 // TIFF wants tile sides that are multiples of 16; 64 x 48 pixels make 4 x 3
                 // tiles.
                 s.tile_width = 16;
                 s.tile_height = 16;
             });
         }, false, 0},
        {QStringLiteral("cmyk.tif"), [](const QString& p) {
             // The same four channels as in rgba.png, which is accepted, so the colour space is
             // what gets this one refused.
             return WritePicture(p, 64, 48, 4, TypeDesc::UINT8,
                                 [](ImageSpec& s) { s.attribute("tiff:ColorSpace", "CMYK"); });
         }, false, 0},
        {QStringLiteral("rgba.png"), [](const QString& p) { return WritePicture(p, 64, 48, 4, TypeDesc::UINT8); },
         true, 4},
        {QStringLiteral("light.exr"), [](const QString& p) { return WritePicture(p, 64, 48, 4, TypeDesc::FLOAT); },
         true, 4},
        // Camera thumbnails beside their pictures: JPEG files with another ending.
        {QStringLiteral("IMG_0001.THM"), [](const QString& p) {
             // Same content and size as IMG_0001.JPG, which is accepted, so the ending decides.
             // The lower-case twin shows that the case of the ending does not matter.
             return WriteRgbJpeg(p + QStringLiteral(".jpg"), 160, 120) && QFile::rename(p + QStringLiteral(".jpg"), p);
         }, false, 0},
        {QStringLiteral("img_0001.thm"), [](const QString& p) {
             return WriteRgbJpeg(p + QStringLiteral(".jpg"), 160, 120) && QFile::rename(p + QStringLiteral(".jpg"), p);
         }, false, 0},
        {QStringLiteral("IMG_0001.JPG"), [](const QString& p) { return WriteRgbJpeg(p, 160, 120); }, true, 3},
        {QStringLiteral("text.jpg"), [](const QString& p) {
             QFile f(p);
             // The text reaches the disk when the QFile is destroyed on return, before the loader
             // opens the path.
             return f.open(QIODevice::WriteOnly) && f.write("not a picture") > 0;
         }, false, 0},
        {QStringLiteral("missing.jpg"), [](const QString&) { return true; }, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = Path(c.name);
        ASSERT_TRUE(c.write(path));
        // A non-null start value that is not dereferenced. With null here, the check below could
        // not tell whether GetOrLoad had cleared the pointer on refusal.
        ImageDef* def = reinterpret_cast<ImageDef*>(this);
        EXPECT_EQ(ImageDef::GetOrLoad(path, def), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(def, nullptr);
            EXPECT_EQ(ImageStore::instance()->FindByPath(path), nullptr);
            continue;
        }
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->GetComponents(), c.components);
    }
    ImageDef* hdr = nullptr;
    // The loop has already loaded this path, so this fetches the shared definition to look at its
    // float properties.
    ASSERT_TRUE(ImageDef::GetOrLoad(Path(QStringLiteral("light.exr")), hdr));
    EXPECT_TRUE(hdr->isHdr);
    EXPECT_EQ(hdr->GetBitsPerComponent(), 32);
    EXPECT_FALSE(hdr->GetThumbnail().isNull());
}

// Loads two files that differ in their 35 mm focal length alone, on either side of the fisheye
// limit: 15 gives lens model 1 and 16 gives 0, so the limit itself is not a fisheye.
TEST_F(PictureDefinition, CameraValuesAndLensModel)
{
    // A lens missing from the database: a 35 mm focal below 16 means a fisheye.
    const struct
    {
        const char* name;
        int focal35;
        int lensModel;
    } focals[] = {{"f15.jpg", 15, 1}, {"f16.jpg", 16, 0}};
    for (const auto& f : focals)
    {
        const QString path = Path(QString::fromLatin1(f.name));
        ASSERT_TRUE(WriteRgbJpeg(path, 300, 200));
        ASSERT_TRUE(SetExif(path, [&](Exiv2::ExifData& e) {
            e["Exif.Image.Make"] = "Vantor";
            e["Exif.Image.Model"] = "VX-200";
            e["Exif.Photo.FocalLength"] = Exiv2::URational(10, 1);
            // exiv2 picks the stored EXIF type from the C++ type, so the cast makes this an
            // unsigned short.
            e["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(f.focal35);
            e["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
            e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
            e["Exif.Photo.DateTimeOriginal"] = "2013:07:31 14:05:09";
            e["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
        }));
        ImageDef* def = nullptr;
        ASSERT_TRUE(ImageDef::GetOrLoad(path, def));
        EXPECT_TRUE(def->HasExif());
        EXPECT_EQ(def->exif.maker, QStringLiteral("Vantor"));
        EXPECT_EQ(def->GetFocal35mm(), float(f.focal35));
        // The crop factor is the 35 mm focal length over the real one: 15 / 10 = 1.5 and 16 / 10 =
        // 1.6.
        EXPECT_NEAR(def->exif.cropFactor, f.focal35 / 10.0, 1e-6);
        // The exposure value is a natural logarithm of the squared aperture over the time: ln(8 *
        // 8 * 125) = ln(8000) = 8.9872. It is not the base-2 value photographers use.
        EXPECT_NEAR(def->GetExposureValue(), 8.9872, 1e-4);
        // 2013-07-31 14:05:09 read as UTC, which holds because the suite sets the time zone.
        EXPECT_EQ(def->GetCaptureTime(), 1375279509);
        EXPECT_FLOAT_EQ(def->exif.exposureBias, -2.0f / 3.0f);
        EXPECT_EQ(def->lensModel, f.lensModel);
        EXPECT_TRUE(def->exifText.contains(QStringLiteral("Maker: \"Vantor\";")));
        EXPECT_NE(def->metadata.EXIF(), nullptr);
    }
}

// The sensor's size from the focal plane resolution in each unit a camera may give:
// 6000 x 4000 pixels on 18 x 12 mm, a crop factor of 2.
TEST_F(PictureDefinition, FocalPlaneResolutionInEachUnit)
{
    const struct
    {
        const char* name;
        uint16_t unit;
        Exiv2::URational perUnit; // pixels per unit
    } units[] = {
        {"inch.jpg", 2, {25400, 3}},
        {"cm.jpg", 3, {10000, 3}},
        {"um.jpg", 5, {1, 3}},
    };
    for (const auto& u : units)
    {
        SCOPED_TRACE(u.name);
        const QString path = Path(QString::fromLatin1(u.name));
        ASSERT_TRUE(WriteRgbJpeg(path, 300, 200));
        ASSERT_TRUE(SetExif(path, [&](Exiv2::ExifData& e) {
            e["Exif.Image.Make"] = "Vantor";
            e["Exif.Photo.FocalLength"] = Exiv2::URational(10, 1);
            e["Exif.Photo.FocalPlaneResolutionUnit"] = u.unit;
            e["Exif.Photo.FocalPlaneXResolution"] = u.perUnit;
            e["Exif.Photo.FocalPlaneYResolution"] = u.perUnit;
            // The file itself is 300 x 200, so a factor of 2 can come out only if these EXIF sizes
            // are used. The file's own 300 pixels would make a sensor 0.9 mm wide.
            e["Exif.Photo.PixelXDimension"] = uint32_t(6000);
            e["Exif.Photo.PixelYDimension"] = uint32_t(4000);
        }));
        ImageDef* def = nullptr;
        ASSERT_TRUE(ImageDef::GetOrLoad(path, def));
        EXPECT_TRUE(def->HasExif());
        EXPECT_NEAR(def->exif.cropFactor, 2.0, 1e-3);
        // The real focal length of 10 mm times the crop factor of 2.
        EXPECT_NEAR(def->GetFocal35mm(), 20.0f, 1e-2f);
    }
}

// The lens found in the database decides before the focal length does. The fisheye has a 35 mm
// focal of 24 and still gives 1, while the tilt and wide lenses lie below 16 and still give 0. The
// short-focal rule applies to the lens the database does not know.
TEST_F(PictureDefinition, LensTypeFromTheMakerNotes)
{
    // Canon maker notes: lens type and focal range name the lens in the lens database.
    const struct
    {
        const char* name;
        uint16_t lensType;
        uint16_t shortFocal;
        uint16_t longFocal;
        uint16_t focal35;
        int lensModel;
    } cases[] = {
        {"fisheye.jpg", 13, 15, 15, 24, 1},  // fisheye in the database, whatever the focal
        {"tilt.jpg", 94, 17, 17, 10, 0},     // tilt/shift: the model stays as it was
        {"wide.jpg", 235, 10, 22, 14, 0},    // a rectilinear wide angle
        {"unknown.jpg", 999, 10, 22, 14, 1}, // not in the database: short focal means fisheye
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(WriteRgbJpeg(path, 300, 200));
        ASSERT_TRUE(SetExif(path, [&](Exiv2::ExifData& e) {
            // Lens numbers are looked up per maker, so the maker has to match the database for the
            // first three rows.
            e["Exif.Image.Make"] = "Canon";
            e["Exif.Image.Model"] = "Canon EOS 5D";
            e["Exif.Photo.FocalLength"] = Exiv2::URational(c.shortFocal, 1);
            e["Exif.Photo.FocalLengthIn35mmFilm"] = c.focal35;
            e["Exif.CanonCs.LensType"] = c.lensType;
            Exiv2::UShortValue lens;
            // The maker note stores the long focal length first, then the short one, then the
            // units per millimetre. The lens id checked below has them the other way round, so 22
            // and 10 in the file become "235 10 22".
            lens.read(std::to_string(c.longFocal) + " " + std::to_string(c.shortFocal) + " 1");
            e["Exif.CanonCs.Lens"] = lens;
        }));
        ImageDef* def = nullptr;
        ASSERT_TRUE(ImageDef::GetOrLoad(path, def));
        EXPECT_EQ(def->exif.lensId, QStringLiteral("%1 %2 %3").arg(c.lensType).arg(c.shortFocal).arg(c.longFocal));
        EXPECT_EQ(def->lensModel, c.lensModel);
    }
}

// Mode 1 supplies a focal length and lens model where the file has none; mode 2 replaces even
// those the file gives. Load is used instead of GetOrLoad because the store would hand back the
// definition made under the earlier settings.
TEST_F(PictureDefinition, DefaultFocalModes)
{
    ImageLoadSettings* s = ImageLoadSettings::Global();
    const QString plain = Path(QStringLiteral("plain.jpg"));
    const QString withExif = Path(QStringLiteral("exif.jpg"));
    ASSERT_TRUE(WriteRgbJpeg(plain, 80, 60));
    ASSERT_TRUE(WriteRgbJpeg(withExif, 80, 60));
    ASSERT_TRUE(SetExif(withExif, [](Exiv2::ExifData& e) {
        e["Exif.Photo.FocalLength"] = Exiv2::URational(20, 1);
        e["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(30);
    }));

    s->focalMode = 1;
    s->fallbackFocal = 35.0;
    s->fallbackLens = 1;
    {
        // The constructor already applies the fallback, before any file is read.
        const ImageDef fresh;
        EXPECT_TRUE(fresh.HasExif());
        EXPECT_EQ(fresh.GetFocal35mm(), 35.0f);
        EXPECT_EQ(fresh.exif.cropFactor, 1.0);
        EXPECT_EQ(fresh.lensModel, 1);
    }
    ImageDef* a = nullptr;
    ASSERT_TRUE(ImageDef::Load(plain, a));
    // What Load returns is not shared, so the test owns and deletes it.
    std::unique_ptr<ImageDef> ownA(a);
    EXPECT_TRUE(a->HasExif());
    EXPECT_EQ(a->GetFocal35mm(), 35.0f);
    EXPECT_EQ(a->exif.cropFactor, 1.0);
    EXPECT_EQ(a->lensModel, 1);
    ImageDef* b = nullptr;
    ASSERT_TRUE(ImageDef::Load(withExif, b));
    std::unique_ptr<ImageDef> ownB(b);
    // The file's own 30 mm wins over the 35 mm fallback, and the fallback lens model is not used
    // either.
    EXPECT_EQ(b->GetFocal35mm(), 30.0f);
    EXPECT_EQ(b->lensModel, 0);

    s->focalMode = 2;
    s->forcedFocal = 15.0;
    s->forcedLens = 1;
    ImageDef* c = nullptr;
    ASSERT_TRUE(ImageDef::Load(withExif, c));
    std::unique_ptr<ImageDef> ownC(c);
    // The forced 15 mm hides the file's 30 mm, and the crop factor becomes 1 instead of 30 / 20 =
    // 1.5.
    EXPECT_EQ(c->GetFocal35mm(), 15.0f);
    EXPECT_EQ(c->exif.cropFactor, 1.0);
    EXPECT_EQ(c->lensModel, 1);

    // Skipped endings come from the settings.
    s->focalMode = 0;
    // The same file loaded a moment ago is now refused because of its ending.
    s->skippedSuffixes = {QStringLiteral(".jpg")};
    ImageDef* d = reinterpret_cast<ImageDef*>(this);
    EXPECT_FALSE(ImageDef::Load(plain, d));
    EXPECT_EQ(d, nullptr);
}

TEST_F(PictureDefinition, TakesTheEmbeddedThumbnail)
{
    // A blue picture whose EXIF thumbnail is red: the loader shows the file's own thumbnail.
    const QString path = Path(QStringLiteral("embedded.jpg"));
    const QString small = Path(QStringLiteral("small.jpg"));
    ASSERT_TRUE(WriteRgbJpeg(path, 1600, 1200));
    // Mostly red, and with the picture's 4:3 shape. A red pixel in the result can therefore come
    // only from the embedded thumbnail.
    ASSERT_TRUE(WriteRgbJpeg(small, 160, 120, {}, {0.9f, 0.1f, 0.1f}));
    ASSERT_TRUE(SetExif(path, [&](Exiv2::ExifData& e) {
        e["Exif.Image.Make"] = "Vantor";
        Exiv2::ExifThumb thumb(e);
        // exiv2 takes the JPEG from the small file and puts it into the EXIF data, which SetExif
        // then writes into the large one.
        thumb.setJpegThumbnail(QFile::encodeName(small).toStdString());
    }));
    ImageDef* def = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, def));
    EXPECT_EQ(def->GetWidth(), 1600);
    EXPECT_EQ(def->GetHeight(), 1200);
    EXPECT_EQ(def->exif.maker, QStringLiteral("Vantor"));
    const QImage& thumb = def->GetThumbnail();
    ASSERT_EQ(thumb.size(), QSize(128, 128));
    EXPECT_GT(qRed(thumb.pixel(64, 64)), 200);
    EXPECT_LT(qBlue(thumb.pixel(64, 64)), 60);
    ASSERT_NE(def->reduced, nullptr);
    // 1600 / 8 and 1200 / 8: the reduced picture is made from the full picture, as the 160 x 120
    // thumbnail is smaller than this.
    EXPECT_EQ(def->reduced->Width(), 200);
    EXPECT_EQ(def->reduced->Height(), 150);
}

// Copies a changed definition, then an empty one, then a definition onto itself. The reduced
// picture is duplicated, so the two objects can be destroyed in either order, and the store key
// stays empty because the copy is not the store's object.
TEST_F(PictureDefinition, CopyFrom)
{
    const QString path = Path(QStringLiteral("copy.jpg"));
    ASSERT_TRUE(WriteRgbJpeg(path, 300, 200));
    ImageDef* src = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, src));
    src->fisheyeRadius = 900;
    src->fisheyeCoffX = 3;
    src->fisheyeCircleState = 1.0;
    src->fisheyeCircleFlag = 2;
    src->lensModel = 1;
    src->exif.focal35 = 12;
    // Needed for the focal check below, since GetFocal35mm gives 0 while there is no EXIF data.
    src->hasExif = true;

    ImageDef copy;
    copy.CopyFrom(*src);
    EXPECT_EQ(copy.fullPath, path);
    EXPECT_EQ(copy.GetWidth(), 300);
    EXPECT_EQ(copy.fisheyeRadius, 900.0);
    EXPECT_EQ(copy.fisheyeCoffX, 3.0);
    EXPECT_EQ(copy.fisheyeCircleState, 1.0);
    EXPECT_EQ(copy.fisheyeCircleFlag, 2);
    EXPECT_EQ(copy.lensModel, 1);
    EXPECT_EQ(copy.GetFocal35mm(), 12.0f);
    EXPECT_EQ(copy.GetThumbnail().size(), src->GetThumbnail().size());
    ASSERT_NE(copy.reduced, nullptr);
    EXPECT_NE(copy.reduced, src->reduced);
    EXPECT_EQ(copy.reduced->Width(), src->reduced->Width());
    EXPECT_TRUE(copy.storeKey.isEmpty());

    ImageDef blank;
    // The target is already filled here, so old values must be cleared, not just left where the
    // source has none.
    copy.CopyFrom(blank);
    EXPECT_EQ(copy.reduced, nullptr);
    EXPECT_TRUE(copy.fullPath.isEmpty());
    EXPECT_EQ(copy.fisheyeRadius, 0.0);

    // Releasing the old reduced picture before copying would destroy the source as well, so
    // copying onto itself must leave everything in place.
    src->CopyFrom(*src);
    EXPECT_EQ(src->fisheyeRadius, 900.0);
    EXPECT_NE(src->reduced, nullptr);
}

// Two threads ask for the same unseen path at once and must get the same object. Each round uses a
// fresh copy of the file, because a path already in the store would no longer exercise the first
// load.
TEST_F(PictureDefinition, ConcurrentFirstLoadsShareOneDefinition)
{
    const QString first = Path(QStringLiteral("race-0.jpg"));
    ASSERT_TRUE(WriteRgbJpeg(first, 200, 150));
    for (int round = 0; round < 12; ++round)
    {
        const QString path = Path(QStringLiteral("race-%1.jpg").arg(round + 1));
        ASSERT_TRUE(QFile::copy(first, path));
        std::atomic<int> ready{0};
        ImageDef* got[2] = {nullptr, nullptr};
        bool ok[2] = {false, false};
        auto run = [&](int k) {
            ready.fetch_add(1);
            // Holds each thread until the other has started, so the two loads overlap as far as
            // possible.
            while (ready.load() < 2)
                std::this_thread::yield();
            // Each thread writes to its own slot, and the slots are read after both joins, so the
            // results need no lock.
            ok[k] = ImageDef::GetOrLoad(path, got[k]);
        };
        std::thread t0(run, 0), t1(run, 1);
        t0.join();
        t1.join();
        ASSERT_TRUE(ok[0] && ok[1]);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(ImageStore::instance()->FindByPath(path), got[0]);
    }
}

TEST_F(PictureDefinition, StoreEntryWithoutItsDefinition)
{
    // A shared definition destroyed behind the store's back: the path still loads.
    const QString path = Path(QStringLiteral("orphan.jpg"));
    ASSERT_TRUE(WriteRgbJpeg(path, 120, 90));
    ImageDef* first = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, first));
    // Destroying the definition makes the store's lookup by path give null, though the store keeps
    // an entry for it.
    delete first;
    EXPECT_EQ(ImageStore::instance()->FindByPath(path), nullptr);
    ImageDef* again = nullptr;
    ASSERT_TRUE(ImageDef::GetOrLoad(path, again));
    ASSERT_NE(again, nullptr);
    std::unique_ptr<ImageDef> owned(again); // not shared: the store keeps its empty entry
    EXPECT_EQ(again->GetWidth(), 120);
    EXPECT_EQ(again->fullPath, path);
}
