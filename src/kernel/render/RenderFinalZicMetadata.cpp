// Metadata of the output files: the source pictures' blocks and the output's own EXIF facts.
#include "kernel/render/RenderFinalZic.h"

#include "kernel/document/EngineGlobals.h"
#include "kernel/document/ImageDef.h"
#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ImageMetadata.h"
#include "ZMath/CMatrix.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>

#include <cmath>
#include <limits>

namespace RenderFinalZicMetadataDetail
{
// Tag numbers as the EXIF standard assigns them. A number has meaning only together with its
// directory, so the callers pass the matching IFD: the two GPS tags belong to the GPS directory.
enum : uint16_t
{
    kOrientation = 274,
    kSoftware = 305,
    kDateTime = 306,
    kUserComment = 37510,
    kPixelXDimension = 40962,
    kPixelYDimension = 40963,
    kGpsImgDirectionRef = 16,
    kGpsImgDirection = 17,
};

// The byte array is a named local because constData points into it and must stay valid through the
// call. Characters that the local 8-bit encoding lacks are lost here.
void SetText(GflExifData* exif, uint16_t ifd, uint16_t tag, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    gflBitmapSetEXIFValueString2(exif, ifd, tag, bytes.constData());
}

// SHORT holds sizes up to 65535; wider outputs need LONG.
void SetDimension(GflExifData* exif, uint16_t tag, int value)
{
    // Clamping comes before the cast: -1 turned straight into uint32_t would be 4294967295 and be
    // stored as a LONG.
    const uint32_t v = uint32_t(std::max(0, value));
    gflBitmapSetEXIFValueInt2(exif, GFL_EXIF_EXIF_IFD, tag, v > 65535u ? GFL_EXIF_ULONG : GFL_EXIF_USHORT, v);
}
} // namespace RenderFinalZicMetadataDetail

// The order of the records decides which picture's blocks win in the merge. A picture with several
// records is listed several times, which changes nothing because the merge takes the first block
// it finds.
ImageMetadata RenderFinalZic::OutputMetadata(const BlendPieces& records)
{
    std::vector<const ImageDef*> pictures;
    for (const BlendPiece* r : records)
        if (const ImageDef* p = m_pano.Image(r->picture))
            pictures.push_back(p);
    ImageMetadata metadata;
    MergeOutputMetadata(metadata, pictures);
    return metadata;
}

// Each of the three blocks comes from the first picture that carries it, so ICC, IPTC and EXIF may
// stem from different pictures. If none gives EXIF, a block is built so that the output facts
// still have a place.
void RenderFinalZic::MergeOutputMetadata(ImageMetadata& metadata, const std::vector<const ImageDef*>& pictures)
{
    metadata.Clear();
    for (const ImageDef* p : pictures)
    {
        if (!metadata.ICC() && p->HasIccProfile() && p->metadata.ICC())
            metadata.SetICC(p->metadata.ICC());
        if (!metadata.IPTC() && p->hasIptc && p->metadata.IPTC())
            metadata.SetIPTC(p->metadata.IPTC());
        if (!metadata.EXIF() && p->HasExif() && p->metadata.EXIF())
        {
            metadata.SetEXIF(p->metadata.EXIF());
            // Runs once per merge, since the test above fails as soon as EXIF is held.
            StampOutputExif(pictures, metadata.EXIF());
        }
        if (metadata.EXIF() && metadata.IPTC() && metadata.ICC())
            return;
    }
    if (metadata.EXIF())
        return;
    // Second source: the file of the first picture, read again with its metadata. Third source:
    // the block of a blank bitmap.
    GflExifData* exif = nullptr;
    if (!pictures.empty())
    {
        GflLoadParams params;
        gflGetDefaultLoadParams(&params);
        ApplyGflLoadParams(&params);
        params.Flags |= GFL_LOAD_METADATA;
        GflBitmap* bitmap = nullptr;
        const QByteArray path = pictures.front()->GetFullPath().toUtf8();
        GflFileInformation info{};
        if (gflLoadBitmapUTF8(path.constData(), &bitmap, &params, &info) == GFL_NO_ERROR)
        {
            if (bitmap && gflBitmapHasEXIF(bitmap))
                exif = gflBitmapGetEXIF2(bitmap);
            gflFreeFileInformation(&info);
        }
        if (bitmap)
            gflFreeBitmap(bitmap);
    }
    if (!exif)
    {
        // The blank bitmap serves just to obtain an EXIF block and its pixels are never used. The
        // block is stamped after the bitmap is freed and has its own release call below.
        GflBitmap* blank = gflAllocBitmap(GFL_RGB, 10, 10, 4, true);
        if (blank)
        {
            exif = gflBitmapGetEXIF2(blank);
            gflFreeBitmap(blank);
        }
    }
    if (!exif)
        return;
    StampOutputExif(pictures, exif);
    metadata.SetEXIF(exif);
    gflFreeEXIF2(exif);
}

void RenderFinalZic::StampOutputExif(const std::vector<const ImageDef*>& pictures, GflExifData* exif)
{
    using namespace RenderFinalZicMetadataDetail;
    if (!exif)
        return;
    // Orientation 1 means upright. A turned value carried over from a source picture would make
    // viewers rotate the finished output.
    gflBitmapSetEXIFValueInt2(exif, GFL_EXIF_MAIN_IFD, kOrientation, GFL_EXIF_USHORT, 1);
    SetText(exif, GFL_EXIF_MAIN_IFD, kSoftware, EngineGlobals::ApplicationName());
    SetText(exif, GFL_EXIF_MAIN_IFD, kDateTime,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy:MM:dd hh:mm:ss")));
    QString description = m_pano.Description();
    // The pair is replaced before the single line feed. In the other order "a\r\nb" would keep its
    // carriage return instead of becoming "a, b".
    description.replace(QLatin1String("\r\n"), QLatin1String(", "));
    description.replace(QLatin1Char('\n'), QLatin1String(", "));
    // ASCII and three spaces fill the eight bytes that UserComment reserves for its character
    // code.
    SetText(exif, GFL_EXIF_EXIF_IFD, kUserComment, QStringLiteral("ASCII   %1").arg(description));
    SetDimension(exif, kPixelXDimension, m_outWidth);
    SetDimension(exif, kPixelYDimension, m_outHeight);

    const ZProjection* projection = m_pano.projectionObject.get();
    if (!projection || !projection->SupportsAngularCrop())
        return;
    // Among the pictures of this output that carry EXIF, the one with the smallest absolute second
    // angle gives the compass direction. The strict comparison keeps the earlier picture on a tie.
    const ImageDef* winner = nullptr;
    double winnerYaw = 0.0;
    float best = std::numeric_limits<float>::max();
    for (int i = 0; i < m_pano.ImageCount() && i < int(m_pano.cameras.size()); ++i)
    {
        const ImageDef* p = m_pano.Image(i);
        if (!p || !p->HasExif() || std::find(pictures.begin(), pictures.end(), p) == pictures.end())
            continue;
        double a = 0.0, b = 0.0, c = 0.0;
        CMatrix::ToAngles(m_pano.cameras[size_t(i)].R, a, b, c);
        if (float(std::fabs(b)) < best)
        {
            best = float(std::fabs(b));
            winner = p;
            winnerYaw = a;
        }
    }
    if (!winner)
        return;
    const double m = winner->exif.gpsImgDirection;
    const QString reference = winner->exif.gpsImgDirectionRef;
    // -9999 marks a direction the picture does not carry.
    if (reference.isEmpty() || m <= -9999.0)
        return;
    double thetaMin = 0.0, thetaMax = 0.0, phiMin = 0.0, phiMax = 0.0;
    m_pano.XYnCropToThetaPhiCrop(m_pano.XnMin, m_pano.XnMax, m_pano.YnMin, m_pano.YnMax, thetaMin, thetaMax, phiMin,
                                 phiMax);
    // Yaw of the winner relative to the middle of the crop, in radians. With a direction of 10
    // degrees, a yaw of 30 degrees and a crop centred on 0, the value is 10 - 30 = -20, which the
    // wrap below turns into 340.
    const double t = winnerYaw - (thetaMin + thetaMax) / 2.0;
    float v = float(m - 180.0 * t / M_PI);
    // A compass direction lies in [0, 360).
    v = std::fmod(v, 360.0f);
    if (v < 0.0f)
        v += 360.0f;
    // Needed after the addition because of float rounding: -0.000001 + 360 gives exactly 360,
    // which must become 0.
    if (v >= 360.0f)
        v -= 360.0f;
    SetText(exif, GFL_EXIF_GPS_IFD, kGpsImgDirectionRef, reference);
    // The fixed English locale writes a decimal point whatever the user's own locale uses.
    SetText(exif, GFL_EXIF_GPS_IFD, kGpsImgDirection,
            QLocale(QLocale::English, QLocale::AnyCountry).toString(v, 'g', 6));
}
