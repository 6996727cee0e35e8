/*
 * Reads camera values out of the image library's EXIF data into an ImageExif, a text listing and a
 * flag that says whether a usable focal was found. ParseExifInto goes through the text items once,
 * collecting some values in locals, then removes impossible numbers, and only then derives 35 mm
 * focal, crop factor and exposure value, because these combine several tags that may come in any
 * order. The raw entries are used last, for a field of view written in the user comment. Among the
 * exposure and focal values 0 stands for absent, among the GPS angles -9999.
 */
#include "kernel/document/ImageExif.h"

#include "kernel/document/CameraDatabases.h"
#include "DAzido/ZException.h"
#include "ZImage/gfl/ZGfl.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace ImageExifDetail
{
// Locale-independent scanning in the manner of sscanf: leading blanks skipped,
// the longest readable prefix taken, p advanced past it on success.
void SkipBlanks(const char*& p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
}

// format: what std::from_chars takes after the value (nothing for integers).
template <typename T, typename... Format>
bool ScanNumber(const char*& p, T& out, Format... format)
{
    SkipBlanks(p);
    const char* s = p;
    // std::from_chars takes no plus sign, so it is stepped over.
    if (*s == '+')
        ++s;
    const char* end = s + std::strlen(s);
    T v = 0;
    auto r = std::from_chars(s, end, v, format...);
    // On failure, including a value too large for T, out keeps its old value; the callers here
    // preset it to 0 and so read 0.
    if (r.ec != std::errc())
        return false;
    out = v;
    p = r.ptr;
    return true;
}

bool ScanInt(const char*& p, int& out)
{
    return ScanNumber(p, out);
}

template <typename T>
bool ScanReal(const char*& p, T& out)
{
    return ScanNumber(p, out, std::chars_format::general);
}

bool ScanLiteral(const char*& p, char c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

// Ignores what follows the number, so "6000 pixels" gives 6000; text that does not start with a
// number gives 0.
int LeadingInt(const char* text)
{
    int v = 0;
    ScanInt(text, v);
    return v;
}

double LeadingReal(const char* text)
{
    double v = 0.0;
    ScanReal(text, v);
    return v;
}

// label: a QT_TRANSLATE_NOOP("ImageDef", ...) literal.
void List(QString& exifText, const char* label, const QString& value)
{
    exifText += ZTr("ImageDef", label) + QStringLiteral(": \"") + value + QStringLiteral("\";");
}

// A number of a GPS text: a decimal with a point, or a fraction a/b.
bool GpsPart(const QString& part, double& out)
{
    const qsizetype slash = part.indexOf(QLatin1Char('/'));
    if (slash < 0)
    {
        bool ok = false;
        out = part.toDouble(&ok);
        if (!ok)
            out = 0.0;
        return true;
    }
    bool okN = false, okD = false;
    double n = part.left(slash).toDouble(&okN);
    double d = part.mid(slash + 1).toDouble(&okD);
    // An unreadable numerator counts as 0, but an unreadable denominator becomes 0 and fails the
    // whole part: "30/2" gives 15, "30/0" gives false.
    if (!okN)
        n = 0.0;
    if (!okD)
        d = 0.0;
    if (d == 0.0)
        return false;
    out = n / d;
    return true;
}

// The text of a user comment, after its 8-byte character code when it has one.
QString UserCommentText(const GflExifEntry* e, bool msbf)
{
    const char* data = reinterpret_cast<const char*>(e->Data);
    qsizetype len = e->DataLength;
    if (!data || len <= 0)
        return QString();
    static const char kAscii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    static const char kUnicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    static const char kUndefined[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (len >= 8 && std::memcmp(data, kUnicode, 8) == 0)
    {
        QString s;
        // Joins two bytes into one UTF-16 unit, high byte first when msbf is set, and stops at a
        // zero unit. The test on i + 1 drops an odd last byte.
        for (qsizetype i = 8; i + 1 < len; i += 2)
        {
            const uchar a = uchar(data[i]), b = uchar(data[i + 1]);
            const char16_t c = msbf ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
            if (c == 0)
                break;
            s += QChar(c);
        }
        return s;
    }
    if (len >= 8 && (std::memcmp(data, kAscii, 8) == 0 || std::memcmp(data, kUndefined, 8) == 0))
    {
        data += 8;
        len -= 8;
    }
    // The data need not end in a zero, so the search is bounded by len, and without a zero the
    // whole rest is the text.
    const void* zero = std::memchr(data, 0, size_t(len));
    if (zero)
        len = static_cast<const char*>(zero) - data;
    return QString::fromLatin1(data, len);
}

void ReadFov(const QString& comment, ImageExif& exif)
{
    const qsizetype at = comment.indexOf(QStringLiteral("FOV:"));
    if (at < 0)
        return;
    // Skips "FOV:" and one separator. "FOV: 120 x 60 ~ 10" splits into 120, x, 60, ~ and 10, so
    // tokens 0 and 2 are the angles and token 4 the centre, which is read only after a "~".
    const QStringList tokens =
        comment.mid(at + 5).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // A missing, unreadable or non-finite token gives 0, so a shortened comment needs no other
    // check.
    auto number = [&](qsizetype i) {
        bool ok = false;
        const double v = i < tokens.size() ? tokens[i].toDouble(&ok) : 0.0;
        return ok && std::isfinite(v) ? v : 0.0;
    };
    exif.fovHorizontal = number(0);
    exif.fovVertical = number(2);
    if (tokens.size() > 3 && tokens[3] == QLatin1String("~"))
        exif.fovCenter = number(4);
}
// A GPS angle within +-limit, else absent (-9999).
double InRange(double degrees, double limit)
{
    // NaN fails the comparison and becomes -9999 as well, and an angle that is already -9999 stays
    // so because it lies outside both limits used.
    return std::fabs(degrees) <= limit ? degrees : -9999.0;
}

// A quantity that cannot be negative: absent (0) when it is, or not finite.
template <typename T>
T NonNegative(T v)
{
    // The finite test matters because the real-number scan also accepts texts such as "inf" and
    // "nan".
    return std::isfinite(double(v)) && v >= T(0) ? v : T(0);
}
} // namespace ImageExifDetail

// Tries a whole-number fraction, then a real fraction, then a decimal, then a leading integer, and
// moves on whenever a step yields zero. "1/250" gives 0.004 at once; "0.5/2" stops the integer
// scan at the point and gives 0.25 in the second step; "2.8" is read as a decimal. Null and
// unreadable text give 0.
float ParseExifNumber(const char* t)
{
    if (!t)
        return 0.0f;
    if (std::strchr(t, '/'))
    {
        int n = 0, d = 0;
        const char* p = t;
        if (ImageExifDetail::ScanInt(p, n) && ImageExifDetail::ScanLiteral(p, '/'))
            ImageExifDetail::ScanInt(p, d);
        if (n != 0 && d != 0)
            return float(n) / float(d);
        float a = 0.0f, b = 0.0f;
        p = t;
        if (ImageExifDetail::ScanReal(p, a) && ImageExifDetail::ScanLiteral(p, '/'))
            ImageExifDetail::ScanReal(p, b);
        if (a != 0.0f && b != 0.0f)
            return a / b;
    }
    if (std::strchr(t, '.') || std::strchr(t, ','))
    {
        float f = 0.0f;
        const char* p = t;
        ImageExifDetail::ScanReal(p, f);
        if (f != 0.0f)
            return f;
    }
    int i = 0;
    const char* p = t;
    ImageExifDetail::ScanInt(p, i);
    return float(i);
}

// Reads the fields as local time. std::mktime normalises its argument, so it works on a copy; -1
// reports a time it cannot represent.
qint64 MakeCaptureTime(const std::tm& time)
{
    std::tm t = time;
    const time_t v = std::mktime(&t);
    if (v == time_t(-1))
        return -1;
    return qint64(v);
}

double ParseGpsDegrees(const QString& text)
{
    // Takes any one character as the degree sign and requires minutes and seconds with their
    // marks. A text of 48 degrees, 51' and 30" gives 48 + 0.85 + 0.0083, about 48.858.
    static const QRegularExpression re(
        QStringLiteral("(-?)(\\d+).\\s+(\\d+(?:[\\.,/]\\d+)?)'\\s+(\\d+(?:[\\.,/]\\d+)?)\\\""));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return -9999.0;
    double deg = 0.0, min = 0.0, sec = 0.0;
    // The sign is taken from the text and not from the number, since "-0" degrees with 30 minutes
    // has to become -0.5.
    if (!ImageExifDetail::GpsPart(m.captured(2), deg) || !ImageExifDetail::GpsPart(m.captured(3), min) || !ImageExifDetail::GpsPart(m.captured(4), sec))
        return -9999.0;
    // The sign of the degrees holds for the minutes and seconds too.
    const double v = (m.captured(1).isEmpty() ? 1.0 : -1.0) * (deg + min / 60.0 + sec / 3600.0);
    return std::isfinite(v) ? v : -9999.0;
}

// A fraction is divided out, so "1234/10" gives 123.4; otherwise the whole text has to be one
// plain number. A zero denominator or unreadable text gives -9999.
double ParseGpsDirection(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("(\\d+)([\\.,/]\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch() && m.captured(2).contains(QLatin1Char('/')))
    {
        const double n = m.captured(1).toDouble();
        const double d = m.captured(2).mid(1).toDouble();
        if (d == 0.0)
            return -9999.0;
        return n / d;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : -9999.0;
}

void ParseExifInto(const GflExifList* list, const GflExifData* raw, ImageExif& exif, QString& exifText,
                   bool& hasExif)
{
    // Values reset here do not survive from an earlier parse. Others, such as lensId and the GPS
    // fields, keep what the caller's record held when their tag is missing.
    hasExif = false;
    exifText.clear();
    exif.maker.clear();
    exif.model.clear();
    exif.cropFactor = 0.0;
    exif.focal35 = 0.0;
    exif.exposureTime = 0.0;
    exif.fNumber = 0.0;
    exif.exposureValue = 0.0;
    exif.iso = 0;
    exif.orientation = 0;
    exif.captureTime = 0;

    float realFocal = 0.0f, focal35 = 0.0f, shutter = 0.0f;
    float pixelW = 0.0f, pixelH = 0.0f;
    float resX = 0.0f, resY = 0.0f, unit = 0.0f;

    // A null list counts as empty but still goes through the steps after the loop, which set the
    // assumed focal of 50 and leave hasExif false.
    const quint32 count = list ? list->NumberOfItems : 0;
    for (quint32 i = 0; i < count && list->ItemsList; ++i)
    {
        const GflExifItem& item = list->ItemsList[i];
        const char* v = item.Value ? item.Value : "";
        const QString value = QString::fromUtf8(v);
        bool handled = true;
        switch (item.Tag)
        {
        case 271:
            exif.maker = value;
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Maker"), value);
            break;
        case 272:
            exif.model = value;
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Model"), value);
            break;
        case 274:
        {
            // "<word> (<n>)"
            const char* p = v;
            ImageExifDetail::SkipBlanks(p);
            if (*p)
            {
                while (*p && !std::strchr(" \t\n\r\f\v", *p))
                    ++p;
                ImageExifDetail::SkipBlanks(p);
                int n = 0;
                // "Right-top (6)" gives 6: the word is skipped up to the blank, then the bracketed
                // number is read. In another form the orientation stays 0.
                if (ImageExifDetail::ScanLiteral(p, '(') && ImageExifDetail::ScanInt(p, n))
                    exif.orientation = n;
            }
            break;
        }
        case 33434:
            exif.exposureTime = ParseExifNumber(v);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Exposure time"), value);
            break;
        case 33437:
        {
            float f = 0.0f;
            const char* p = v;
            ImageExifDetail::ScanReal(p, f);
            exif.fNumber = f;
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "F Number"), value);
            break;
        }
        case 34855:
            exif.iso = ImageExifDetail::LeadingInt(v);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "ISO"), value);
            break;
        case 36867:
        {
            int f[6] = {0, 0, 0, 0, 0, 0};
            const char* p = v;
            const char seps[5] = {':', ':', ' ', ':', ':'};
            // "2015:06:21 14:30:05" fills the six fields in order. The first mismatch ends the
            // scan and leaves the remaining fields at 0.
            for (int k = 0; k < 6; ++k)
            {
                if (!ImageExifDetail::ScanInt(p, f[k]))
                    break;
                if (k < 5)
                {
                    if (seps[k] == ' ')
                        ImageExifDetail::SkipBlanks(p);
                    else if (!ImageExifDetail::ScanLiteral(p, seps[k]))
                        break;
                }
            }
            // A year or month at the edge of int would overflow on the way to the
            // calendar fields: such a date counts as absent.
            const int64_t year = int64_t(f[0]) - 1900, month = int64_t(f[1]) - 1;
            if (year < INT_MIN || year > INT_MAX || month < INT_MIN || month > INT_MAX)
            {
                exif.captureTime = -1;
            }
            else
            {
                std::tm t{};
                t.tm_year = int(year);
                t.tm_mon = int(month);
                t.tm_mday = f[2];
                t.tm_hour = f[3];
                t.tm_min = f[4];
                t.tm_sec = f[5];
                // Clock times are read as standard time all year, so a summer-time switch does not
                // change the gap between two pictures.
                t.tm_isdst = 0;
                exif.captureTime = MakeCaptureTime(t);
            }
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Date Time"), value);
            break;
        }
        case 37377:
            shutter = ParseExifNumber(v);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Shutter speed"), value);
            break;
        case 37380:
            exif.exposureBias = ParseExifNumber(v);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Exposure bias value"), value);
            break;
        case 37386:
            realFocal = float(ImageExifDetail::LeadingReal(v));
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Real focal length"), value);
            break;
        case 40962:
            exif.pixelWidth = ImageExifDetail::LeadingInt(v);
            pixelW = float(exif.pixelWidth);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Width"), value);
            break;
        case 40963:
            exif.pixelHeight = ImageExifDetail::LeadingInt(v);
            pixelH = float(exif.pixelHeight);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Height"), value);
            break;
        case 41486:
            resX = ParseExifNumber(v);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Focal plane res X"), value);
            break;
        case 41487:
            resY = ParseExifNumber(v);
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "Focal plane res Y"), value);
            break;
        case 41488:
        {
            // Millimetres per resolution unit. Unrecognised text counts as millimetres, while a
            // missing tag leaves 0 and so rules out the sensor-size calculation below.
            unit = 1.0f;
            QString name;
            if (std::strncmp(v, "Inch", 4) == 0)
            {
                unit = 25.4f;
                name = ZTr("ImageDef", "inch");
            }
            else if (std::strncmp(v, "cm", 2) == 0)
            {
                unit = 10.0f;
                name = ZTr("ImageDef", "cm");
            }
            else if (std::strncmp(v, "um", 2) == 0)
            {
                unit = 0.001f;
                name = ZTr("ImageDef", "\u00b5m");
            }
            if (!name.isEmpty())
                exifText += ZTr("ImageDef", "Focal plan res. unit") + QLatin1Char(' ') + name + QLatin1Char(';');
            break;
        }
        case 41989:
            focal35 = float(ImageExifDetail::LeadingReal(v));
            ImageExifDetail::List(exifText, QT_TRANSLATE_NOOP("ImageDef", "35mm f.length"), value);
            break;
        default:
            handled = false;
            break;
        }
        // Matches names by their first six characters, and only in the maker notes and for tags
        // the switch did not take.
        if (!handled && item.Flag == GFL_EXIF_MAKERNOTE_IFD && item.Name
            && std::strncmp(item.Name, "LensID", 6) == 0)
            exif.lensId = value.trimmed();

        // Tag numbers this small mean something else in other directories, so the directory flag
        // has to be tested first.
        if (item.Flag == GFL_EXIF_GPS_IFD)
        {
            switch (item.Tag)
            {
            case 1: exif.gpsLatitudeRef = value; break;
            // The reference letter is kept in its own field and is not applied to the sign of the
            // angle.
            case 2: exif.gpsLatitude = ImageExifDetail::InRange(ParseGpsDegrees(value), 90.0); break;
            case 3: exif.gpsLongitudeRef = value; break;
            case 4: exif.gpsLongitude = ImageExifDetail::InRange(ParseGpsDegrees(value), 180.0); break;
            case 6: exif.gpsAltitude = 0.0; break;
            case 16: exif.gpsImgDirectionRef = value; break;
            case 17: exif.gpsImgDirection = ParseGpsDirection(value); break;
            default: break;
            }
        }
    }

    // Must come before the derivations: the tests below take any nonzero value as present, and a
    // negative exposure time would reach the logarithm.
    exif.exposureTime = ImageExifDetail::NonNegative(exif.exposureTime);
    exif.fNumber = ImageExifDetail::NonNegative(exif.fNumber);
    exif.iso = std::max(exif.iso, 0);
    shutter = ImageExifDetail::NonNegative(shutter);
    realFocal = ImageExifDetail::NonNegative(realFocal);
    focal35 = ImageExifDetail::NonNegative(focal35);

    // The shutter speed tag only stands in when the exposure time is absent.
    if (count > 0 && shutter != 0.0f && exif.exposureTime == 0.0)
        exif.exposureTime = shutter;

    // The camera's own 35 mm value comes first: 75 beside a real focal of 50 gives a crop factor
    // of 1.5. Without it the real focal is scaled by the camera database's factor, or failing that
    // by one worked out from the sensor size.
    if (focal35 != 0.0f)
    {
        exif.focal35 = focal35;
        hasExif = true;
        // Without the real focal the crop factor stays unknown (0) rather than infinite.
        if (realFocal != 0.0f)
            exif.cropFactor = double(focal35 / realFocal);
    }
    else if (realFocal != 0.0f)
    {
        hasExif = true;
        const float c = CameraProperties::Global().GetCropFactor(exif.maker, exif.model);
        if (c > 0.0f)
        {
            exif.cropFactor = c;
            exif.focal35 = double(realFocal) * double(c);
        }
        else if (unit != 0.0f && resX != 0.0f && resY != 0.0f && pixelW != 0.0f && pixelH != 0.0f)
        {
            // Pixels times millimetres per unit, divided by pixels per unit, give the side in
            // millimetres. 2400 by 1600 pixels at 1000 per cm make 24 by 16 mm, with a diagonal of
            // about 28.84 and a crop factor of 1.5, so a real focal of 50 becomes 75.
            const float sensorW = pixelW * unit / resX;
            const float sensorH = unit * pixelH / resY;
            exif.cropFactor = 43.266615305567875 / double(std::sqrt(sensorW * sensorW + sensorH * sensorH));
            exif.focal35 = double(realFocal) * exif.cropFactor;
        }
        else
        {
            exif.cropFactor = 1.0;
            exif.focal35 = realFocal;
            // The crop factor of 1 is only assumed, so the focal counts as unusable, and
            // ImageDef::Load in mode 1 puts its fallback in.
            hasExif = false;
        }
    }
    else
    {
        exif.focal35 = 50.0;
        exif.cropFactor = 1.0;
        hasExif = false;
    }

    // A natural logarithm, so one stop is about 0.69 and not 1: f/8 at 1/125 s gives ln(64 * 125),
    // about 8.99.
    if (exif.exposureTime != 0.0 && exif.fNumber != 0.0)
        exif.exposureValue = std::log(exif.fNumber * exif.fNumber / exif.exposureTime);

    // From here on 0 alone means that no capture time is known.
    if (exif.captureTime == -1)
        exif.captureTime = 0;

    if (raw)
    {
        // Walks the whole chain; when several user comments carry a field of view, the last one
        // wins.
        for (const GflExifEntry* e = raw->Root; e; e = e->Next)
        {
            if (e->Tag == 37510)
                ImageExifDetail::ReadFov(ImageExifDetail::UserCommentText(e, raw->UseMsbf != 0), exif);
        }
    }
}
