/*
 * Feeds hand-made EXIF entries to the parser and checks the fields, the listing text and the flag
 * that says whether camera values were found. The entries go through a small table that mimics the
 * image library's list; the user comment travels separately as raw bytes. The single-value readers
 * for numbers and GPS strings and the lens lookup are also called directly. Capture times need
 * UTC, which the fixture sets before the first test.
 */
#include "kernel/document/CameraDatabases.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/ImageExif.h"
#include "ZImage/gfl/ZGfl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// One tag as text. The flag names the directory the tag comes from: the same tag number under
// another flag is another tag.
struct Entry
{
    uint32_t flag;
    uint32_t tag;
    std::string name;
    std::string value;
};

// An entry list as the image-file layer hands it out, over the test's own strings.
class ExifTable
{
public:
    // The list holds bare pointers into the strings of m_entries, so the entries are moved in
    // first and not changed afterwards. The table must outlive each use of List(), and a copied
    // table would still point into the original.
    explicit ExifTable(std::vector<Entry> entries) : m_entries(std::move(entries))
    {
        for (Entry& e : m_entries)
            m_items.push_back({e.flag, e.tag, e.name.data(), e.value.data()});
        // Set after the loop, because m_items may move its storage while it grows.
        m_list.NumberOfItems = uint32_t(m_items.size());
        m_list.ItemsList = m_items.data();
    }
    const GflExifList* List() const { return &m_list; }

private:
    std::vector<Entry> m_entries;
    std::vector<GflExifItem> m_items;
    GflExifList m_list{};
};

struct Parsed
{
    ImageExif exif;
    QString text;
    // Starts as true so that a false result proves the parser cleared it.
    bool hasExif = true;
};

// Parses one list into fresh results. The table dies on return, so the results must not point into
// it. Without raw data the parser sees no user comment.
Parsed Parse(std::vector<Entry> entries, const GflExifData* raw = nullptr)
{
    ExifTable table(std::move(entries));
    Parsed p;
    ParseExifInto(table.List(), raw, p.exif, p.text, p.hasExif);
    return p;
}

class ExifParser : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
} // namespace

// A zero denominator is ignored, so "1/0" gives 1. Reading stops at the decimal comma, so "0,5"
// gives 0, and text without a number, an empty string and null give 0 too.
TEST_F(ExifParser, Numbers)
{
    const struct
    {
        const char* text;
        float value;
    } cases[] = {
        {"1/250", 0.004f}, {"0.5", 0.5f}, {"2", 2.0f}, {"1/0", 1.0f}, {"0,5", 0.0f},
        {"-2/3", -2.0f / 3.0f}, {"1.5/0.5", 3.0f}, {"", 0.0f}, {"abc", 0.0f}, {"5000/1", 5000.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ParseExifNumber(c.text), c.value) << c.text;
    EXPECT_EQ(ParseExifNumber(nullptr), 0.0f);
}

TEST_F(ExifParser, ExposureValues)
{
    const Parsed a = Parse({{2, 33437, "FNumber", "5.6"}, {2, 33434, "ExposureTime", "1/60"}});
    // ln(5.6 * 5.6 * 60) = ln(1881.6) = 7.5399.
    EXPECT_NEAR(a.exif.exposureValue, 7.5399, 1e-4);
    // Exposure data alone does not count as camera values. The focal length and crop factor then
    // hold the defaults 50 and 1.
    EXPECT_FALSE(a.hasExif);
    EXPECT_EQ(a.exif.focal35, 50.0);
    EXPECT_EQ(a.exif.cropFactor, 1.0);

    const Parsed b = Parse({{2, 33437, "FNumber", "8"}, {2, 37377, "ShutterSpeedValue", "1/125"}});
    // The shutter value is taken as plain seconds, not as a logarithmic exponent: 1/125 gives
    // 0.008.
    EXPECT_NEAR(b.exif.exposureTime, 0.008, 1e-9);
    EXPECT_NEAR(b.exif.exposureValue, std::log(64.0 * 125.0), 1e-5);

    // The exposure time tag wins over the shutter value.
    const Parsed c = Parse({{2, 37377, "ShutterSpeedValue", "1/125"}, {2, 33434, "ExposureTime", "1/250"}});
    EXPECT_NEAR(c.exif.exposureTime, 0.004, 1e-9);
    const Parsed d = Parse({{2, 37380, "ExposureBiasValue", "-2/3"}, {2, 34855, "ISOSpeedRatings", "400"}});
    EXPECT_FLOAT_EQ(d.exif.exposureBias, -2.0f / 3.0f);
    EXPECT_EQ(d.exif.iso, 400);
    // Without an aperture and a time the value stays 0 instead of becoming the logarithm of zero.
    EXPECT_EQ(d.exif.exposureValue, 0.0);
}

// Covers the sources of the crop factor: the ratio of the two focal lengths, the sensor size
// worked out from the focal plane resolution, and the camera database. If none applies, the real
// focal length is taken unchanged and the flag stays false.
TEST_F(ExifParser, FocalAndCropFactor)
{
    const Parsed a = Parse({{2, 41989, "FocalLengthIn35mmFilm", "24"}, {2, 37386, "FocalLength", "16"}});
    EXPECT_EQ(a.exif.focal35, 24.0);
    // 24 / 16 = 1.5.
    EXPECT_DOUBLE_EQ(a.exif.cropFactor, 1.5);
    EXPECT_TRUE(a.hasExif);

    // A 35 mm focal without a real focal: the crop factor stays unknown, not infinite.
    const Parsed b = Parse({{2, 41989, "FocalLengthIn35mmFilm", "28"}});
    EXPECT_EQ(b.exif.focal35, 28.0);
    EXPECT_EQ(b.exif.cropFactor, 0.0);
    EXPECT_TRUE(std::isfinite(b.exif.cropFactor));
    EXPECT_TRUE(b.hasExif);

    const Parsed c = Parse({{1, 271, "Make", "Vantor"},
                            {2, 37386, "FocalLength", "10"},
                            {2, 41488, "FocalPlaneResolutionUnit", "Inch"},
                            {2, 41486, "FocalPlaneXResolution", "5000/1"},
                            {2, 41487, "FocalPlaneYResolution", "5000"},
                            {2, 40962, "PixelXDimension", "4000"},
                            {2, 40963, "PixelYDimension", "3000"}});
    // 4000 and 3000 pixels at 5000 per inch are 20.32 x 15.24 mm, with a diagonal of 25.4 mm. The
    // 36 x 24 mm diagonal, 43.267 mm, divided by that is 1.70341.
    EXPECT_NEAR(c.exif.cropFactor, 1.70341, 1e-5);
    EXPECT_NEAR(c.exif.focal35, 17.0341, 1e-4);
    EXPECT_TRUE(c.hasExif);
    EXPECT_EQ(c.exif.pixelWidth, 4000);
    EXPECT_EQ(c.exif.pixelHeight, 3000);
    // X and Y resolutions that differ: width goes with X, height with Y (20.32 x 19.05 mm).
    const Parsed c2 = Parse({{2, 37386, "FocalLength", "10"},
                             {2, 41488, "FocalPlaneResolutionUnit", "Inch"},
                             {2, 41486, "FocalPlaneXResolution", "5000"},
                             {2, 41487, "FocalPlaneYResolution", "4000"},
                             {2, 40962, "PixelXDimension", "4000"},
                             {2, 40963, "PixelYDimension", "3000"}});
    EXPECT_NEAR(c2.exif.cropFactor, 1.55338, 1e-5);

    const Parsed d = Parse({{1, 271, "Make", "Vantor"}, {2, 37386, "FocalLength", "10"}});
    // With no sensor size and an unknown camera, 10 mm passes through at a factor of 1.
    EXPECT_EQ(d.exif.focal35, 10.0);
    EXPECT_EQ(d.exif.cropFactor, 1.0);
    EXPECT_FALSE(d.hasExif);

    // A camera of the compiled-in database.
    const Parsed e = Parse({{1, 271, "Make", "NIKON CORPORATION"},
                            {1, 272, "Model", "NIKON D40"},
                            {2, 37386, "FocalLength", "10"}});
    // The database gives 1.525 for this camera, so 10 mm becomes 15.25.
    EXPECT_NEAR(e.exif.cropFactor, 1.525, 1e-6);
    EXPECT_NEAR(e.exif.focal35, 15.25, 1e-5);
    EXPECT_TRUE(e.hasExif);
    EXPECT_EQ(e.exif.maker, QStringLiteral("NIKON CORPORATION"));
    EXPECT_EQ(e.exif.model, QStringLiteral("NIKON D40"));

    const Parsed f = Parse({});
    EXPECT_EQ(f.exif.focal35, 50.0);
    EXPECT_FALSE(f.hasExif);
}

TEST_F(ExifParser, UnitsAndListing)
{
    const Parsed a = Parse({{1, 271, "Make", "Vantor"},
                            {1, 274, "Orientation", "Right-top (6)"},
                            {2, 41488, "FocalPlaneResolutionUnit", "cm"},
                            {2, 9999, "Other", "x"}});
    // The orientation is read from the number in brackets, so the bare "6" further down gives 0.
    // Neither the orientation nor the unknown tag appears in the listing.
    EXPECT_EQ(a.exif.orientation, 6);
    EXPECT_EQ(a.text, QStringLiteral("Maker: \"Vantor\";Focal plan res. unit cm;"));

    const Parsed b = Parse({{1, 274, "Orientation", "6"}, {2, 41488, "FocalPlaneResolutionUnit", "mm"}});
    EXPECT_EQ(b.exif.orientation, 0);
    // Millimetres are not among the units the parser knows, so nothing is listed.
    EXPECT_EQ(b.text, QString());

    const Parsed c = Parse({{2, 41488, "FocalPlaneResolutionUnit", "um"}});
    EXPECT_EQ(c.text, QStringLiteral("Focal plan res. unit \u00b5m;"));
}

TEST_F(ExifParser, CaptureTime)
{
    const Parsed a = Parse({{2, 36867, "DateTimeOriginal", "2013:07:31 14:05:09"}});
    EXPECT_EQ(a.exif.captureTime, 1375279509);
    EXPECT_EQ(a.text, QStringLiteral("Date Time: \"2013:07:31 14:05:09\";"));
    const Parsed b = Parse({{2, 36867, "DateTimeOriginal", "2013:07:31"}});
    // A date without a time counts as midnight, 50709 seconds before the value above.
    EXPECT_EQ(b.exif.captureTime, 1375228800);
    const Parsed c = Parse({{2, 36867, "DateTimeOriginal", "    :  :     :  :  "}});
    // The blanks read as zeros. Month 0 becomes -1 and year 0 becomes -1900 in std::tm, which
    // counts months from 0 and years from 1900.
    EXPECT_EQ(c.exif.captureTime, MakeCaptureTime(std::tm{0, 0, 0, 0, -1, -1900, 0, 0, 0, 0, nullptr}));
}

TEST_F(ExifParser, GpsValues)
{
    // 48 + 51 / 60 + 29.5 / 3600 = 48.858194.
    EXPECT_NEAR(ParseGpsDegrees(QStringLiteral("48\u00b0 51' 29.5\"")), 48.858194, 1e-6);
    EXPECT_NEAR(ParseGpsDegrees(QStringLiteral("48\u00b0 30/1' 0\"")), 48.5, 1e-9);
    // The value -9999 stands for absent. Missing unit signs, a zero denominator or a decimal comma
    // reject the whole value here, whereas ParseExifNumber keeps what it could read.
    EXPECT_EQ(ParseGpsDegrees(QStringLiteral("48 51 29.5")), -9999.0);
    EXPECT_EQ(ParseGpsDegrees(QStringLiteral("48\u00b0 30/0' 0\"")), -9999.0);
    EXPECT_NEAR(ParseGpsDirection(QStringLiteral("12345/100")), 123.45, 1e-9);
    EXPECT_NEAR(ParseGpsDirection(QStringLiteral("123.45")), 123.45, 1e-9);
    EXPECT_EQ(ParseGpsDirection(QStringLiteral("123,45")), -9999.0);
    EXPECT_EQ(ParseGpsDirection(QStringLiteral("north")), -9999.0);
    EXPECT_EQ(ParseGpsDirection(QStringLiteral("5/0")), -9999.0);

    const Parsed p = Parse({{0x10, 1, "GPSLatitudeRef", "S"},
                            {0x10, 2, "GPSLatitude", "48\xc2\xb0 51' 29.5\""},
                            {0x10, 3, "GPSLongitudeRef", "W"},
                            {0x10, 4, "GPSLongitude", "2\xc2\xb0 17' 40\""},
                            {0x10, 6, "GPSAltitude", "35/1"},
                            {0x10, 16, "GPSImgDirectionRef", "T"},
                            {0x10, 17, "GPSImgDirection", "12345/100"}});
    EXPECT_EQ(p.exif.gpsLatitudeRef, QStringLiteral("S"));
    // The hemisphere stays in its own field: "S" does not make the latitude negative, so users of
    // the value must apply the sign themselves.
    EXPECT_NEAR(p.exif.gpsLatitude, 48.858194, 1e-6);
    EXPECT_EQ(p.exif.gpsLongitudeRef, QStringLiteral("W"));
    EXPECT_NEAR(p.exif.gpsLongitude, 2.294444, 1e-6);
    EXPECT_EQ(p.exif.gpsAltitude, 0.0);
    EXPECT_EQ(p.exif.gpsImgDirectionRef, QStringLiteral("T"));
    EXPECT_NEAR(p.exif.gpsImgDirection, 123.45, 1e-9);

    // GPS tag numbers outside the GPS directory are not GPS values.
    const Parsed q = Parse({{2, 2, "Other", "48\xc2\xb0 51' 29.5\""}});
    EXPECT_EQ(q.exif.gpsLatitude, -9999.0);
    EXPECT_EQ(q.exif.gpsLatitudeRef, QStringLiteral("North"));
}

// The lens id is trimmed and comes from the entry named LensIDNumber under flag 0x20. A LensID
// under flag 2 and a LensType under 0x20 leave it empty.
TEST_F(ExifParser, LensIdentity)
{
    const Parsed a = Parse({{0x20, 1, "LensIDNumber", "  13 15 15 "}});
    EXPECT_EQ(a.exif.lensId, QStringLiteral("13 15 15"));
    const Parsed b = Parse({{2, 1, "LensID", "13 15 15"}, {0x20, 2, "LensType", "7"}});
    EXPECT_EQ(b.exif.lensId, QString());
    // Fills the database before the lookups. An unknown maker gives -1, even for a lens number
    // that another maker has.
    LensIDProperties::Global().Load();
    EXPECT_EQ(ImageDef::LookupLensType(QStringLiteral("Canon"), QStringLiteral("13 15 15")), 1);
    EXPECT_EQ(ImageDef::LookupLensType(QStringLiteral("Canon"), QStringLiteral("80 50 50")), 2);
    EXPECT_EQ(ImageDef::LookupLensType(QStringLiteral("Vantor"), QStringLiteral("13 15 15")), -1);
}

TEST_F(ExifParser, FieldOfViewFromTheUserComment)
{
    // The entry points into the byte array without copying it, so the array must live until
    // parsing is done. The const_cast is needed because the Data field is not const.
    auto entry = [](const QByteArray& bytes) {
        GflExifEntry e{};
        e.Flag = GFL_EXIF_EXIF_IFD;
        e.Tag = 37510;
        e.Format = GFL_EXIF_UNDEFINED;
        e.DataLength = uint32_t(bytes.size());
        e.Data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.constData()));
        return e;
    };
    // The explicit length keeps the three null bytes of the 8-byte character code. The field of
    // view is found after other text, not just at the start.
    const QByteArray own = QByteArray("ASCII\0\0\0", 8) + "Quillis 4 pictures FOV: 120.5 x 60.25 ~ 0 | x";
    GflExifEntry e1 = entry(own);
    GflExifData raw{&e1, 1};
    const Parsed a = Parse({}, &raw);
    EXPECT_EQ(a.exif.fovHorizontal, 120.5);
    EXPECT_EQ(a.exif.fovVertical, 60.25);
    EXPECT_EQ(a.exif.fovCenter, 0.0);

    // The length of 21 takes in the null and the text behind it. The null ends the comment, and
    // without a "~" part the centre keeps its earlier 7.
    const QByteArray partial("FOV: 90 x 45\0trailing", 21);
    GflExifEntry e2 = entry(partial);
    GflExifData raw2{&e2, 1};
    ImageExif exif;
    exif.fovCenter = 7.0;
    QString text;
    bool has = false;
    ExifTable none({});
    ParseExifInto(none.List(), &raw2, exif, text, has);
    EXPECT_EQ(exif.fovHorizontal, 90.0);
    EXPECT_EQ(exif.fovVertical, 45.0);
    EXPECT_EQ(exif.fovCenter, 7.0);

    // A part that is present but not a number becomes 0 and overwrites the old value, while its
    // neighbour 45 is still read. This differs from the missing centre above.
    const QByteArray bad("FOV: wide x 45 ~ up", 19);
    GflExifEntry e3 = entry(bad);
    GflExifData raw3{&e3, 1};
    ParseExifInto(none.List(), &raw3, exif, text, has);
    EXPECT_EQ(exif.fovHorizontal, 0.0);
    EXPECT_EQ(exif.fovVertical, 45.0);
    EXPECT_EQ(exif.fovCenter, 0.0);
}

// Parsing into a used object clears the maker and ISO value and replaces the text, but leaves the
// exposure bias and lens id alone. A caller that reuses an object must clear those itself.
TEST_F(ExifParser, ResetKeepsOtherFields)
{
    ImageExif exif;
    exif.maker = QStringLiteral("Old");
    exif.exposureBias = 2.0f;
    exif.lensId = QStringLiteral("1 2 3");
    exif.iso = 800;
    QString text = QStringLiteral("old");
    bool has = true;
    ExifTable table({{2, 33437, "FNumber", "4"}});
    ParseExifInto(table.List(), nullptr, exif, text, has);
    EXPECT_EQ(exif.maker, QString());
    EXPECT_EQ(exif.iso, 0);
    EXPECT_EQ(exif.exposureBias, 2.0f);
    EXPECT_EQ(exif.lensId, QStringLiteral("1 2 3"));
    EXPECT_EQ(text, QStringLiteral("F Number: \"4\";"));
    EXPECT_FALSE(has);
}

// Values no camera writes count as absent: dates at the edge of int, negative
// quantities, positions off the globe, a field of view that is no number.
TEST_F(ExifParser, OutOfRangeValuesCountAsAbsent)
{
    // Subtracting 1900 from the first year or 1 from the second month would leave the range of
    // int. In the third date, carrying 2147483646 months adds 178956970 years to a year already
    // near the limit.
    for (const char* date : {"-2147483648:01:01 00:00:00", "2013:-2147483648:01 00:00:00",
                             "2147483647:2147483647:01 00:00:00"}) {
        const Parsed p = Parse({{2, 36867, "DateTimeOriginal", date}});
        EXPECT_EQ(p.exif.captureTime, 0) << date;
    }

    const Parsed n = Parse({{2, 33434, "ExposureTime", "-1/60"},
                            {2, 33437, "FNumber", "-5.6"},
                            {2, 34855, "ISOSpeedRatings", "-400"},
                            {2, 37386, "FocalLength", "-35"},
                            {2, 41989, "FocalLengthIn35mmFilm", "-50"}});
    EXPECT_EQ(n.exif.exposureTime, 0.0);
    EXPECT_EQ(n.exif.fNumber, 0.0);
    EXPECT_EQ(n.exif.iso, 0);
    EXPECT_EQ(n.exif.exposureValue, 0.0);
    // Negative focal lengths are dropped before use, so the defaults come back as if no tag had
    // been there.
    EXPECT_EQ(n.exif.focal35, 50.0);
    EXPECT_EQ(n.exif.cropFactor, 1.0);
    EXPECT_FALSE(n.hasExif);
    const Parsed s = Parse({{2, 37377, "ShutterSpeedValue", "-1/125"}});
    EXPECT_EQ(s.exif.exposureTime, 0.0);

    const struct
    {
        const char* latitude;
        const char* longitude;
        double lat;
        double lon;
    } places[] = {
        {"91\xc2\xb0 0' 0\"", "181\xc2\xb0 0' 0\"", -9999.0, -9999.0},
        {"90\xc2\xb0 0' 0\"", "180\xc2\xb0 0' 0\"", 90.0, 180.0},
        {"-12\xc2\xb0 30' 0\"", "-2\xc2\xb0 15' 0\"", -12.5, -2.25},
        {"90\xc2\xb0 0' 1\"", "179\xc2\xb0 59' 3600\"", -9999.0, -9999.0},
    };
    for (const auto& c : places) {
        const Parsed p = Parse({{0x10, 2, "GPSLatitude", c.latitude}, {0x10, 4, "GPSLongitude", c.longitude}});
        EXPECT_DOUBLE_EQ(p.exif.gpsLatitude, c.lat) << c.latitude;
        EXPECT_DOUBLE_EQ(p.exif.gpsLongitude, c.lon) << c.longitude;
    }

    GflExifEntry e{};
    e.Flag = GFL_EXIF_EXIF_IFD;
    e.Tag = 37510;
    e.Format = GFL_EXIF_UNDEFINED;
    // Number readers commonly accept "inf" and "nan", and 1e999 overflows a double, so each result
    // has to be tested for being finite before it is stored.
    const QByteArray comment("FOV: inf x nan ~ 1e999");
    e.DataLength = uint32_t(comment.size());
    e.Data = reinterpret_cast<uint8_t*>(const_cast<char*>(comment.constData()));
    GflExifData raw{&e, 1};
    const Parsed f = Parse({}, &raw);
    EXPECT_EQ(f.exif.fovHorizontal, 0.0);
    EXPECT_EQ(f.exif.fovVertical, 0.0);
    EXPECT_EQ(f.exif.fovCenter, 0.0);
}
