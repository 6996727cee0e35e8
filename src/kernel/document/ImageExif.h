#pragma once
// Camera values of one source picture, read from its EXIF data.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <ctime>

struct GflExifList;
struct GflExifData;

struct ImageExif
{
    QString maker;
    QString model;
    double cropFactor = 0.0;
    double focal35 = 0.0;
    double exposureTime = 0.0;
    double fNumber = 0.0;
    qint32 iso = 0;
    qint32 orientation = 0;
    float exposureBias = 0.0f;
    double exposureValue = 0.0;
    qint64 captureTime = 0;
    qint32 pixelWidth = 0;
    qint32 pixelHeight = 0;
    QString lensId;
    double fovHorizontal = 0.0;
    double fovVertical = 0.0;
    double fovCenter = 0.0;
    // -9999 marks a GPS value that was not found; the hemisphere is in the texts.
    double gpsLatitude = -9999.0;
    double gpsLongitude = -9999.0;
    double gpsAltitude = -9999.0;
    double gpsImgDirection = -9999.0;
    QString gpsLatitudeRef = QStringLiteral("North");
    QString gpsLongitudeRef = QStringLiteral("East");
    QString gpsImgDirectionRef;
};

// The number in an EXIF value text: a fraction, a decimal or an integer.
float ParseExifNumber(const char* text);

// Seconds since 1970 of a broken-down local time; -1 when it cannot be represented.
qint64 MakeCaptureTime(const std::tm& time);

// Decimal degrees of a GPS position text (48° 51' 29.5"); -9999 when unreadable.
double ParseGpsDegrees(const QString& text);
// Degrees of a GPS direction text (12345/100 or 123.45); -9999 when unreadable.
double ParseGpsDirection(const QString& text);

// Fills exif, exifText and hasExif from the EXIF texts of a picture and, when given,
// the user comments of its raw EXIF block. Never fails.
void ParseExifInto(const GflExifList* list, const GflExifData* raw, ImageExif& exif, QString& exifText,
                   bool& hasExif);
