// Loading and saving of ZImage through the picture-file layer.

#include "ZImage/ZImage.h"

#include <QtCore/QFile>

#include <memory>

#include "DAzido/ZException.h"
#include "ZImage/GflHelpers.h"
#include "ZImage/ImageLoadSettings.h"

namespace ZImageFileDetail
{
// Lets a decoded bitmap be held by a unique_ptr, so it goes back to the library even when a later
// step throws.
struct BitmapDeleter
{
    void operator()(GflBitmap* b) const { gflFreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<GflBitmap, BitmapDeleter>;

// Size of the pixels without row padding, used for reporting failed writes. Computed in 64 bits:
// 50000 x 50000 pixels of 4 bytes are 10,000,000,000 bytes, more than 32 bits hold.
qint64 ByteSize(const GflBitmap* b)
{
    return qint64(b->Width) * qint64(b->Height) * qint64(b->BytesPerPixel);
}
} // namespace ZImageFileDetail

void ZImage::ID_Read(const QString& path, bool ownDepth)
{
    // Reading is allowed only into an empty image; storing the decoded record over an existing one
    // would leak it. Call Free first to reuse an image.
    if (m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (path.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");

    GflLoadParams params;
    ApplyGflLoadParams(&params);
    if (ownDepth)
        params.Flags |= GFL_LOAD_ORIGINAL_DEPTH;
    params.Flags |= GFL_LOAD_WHOLE_PICTURE;

    ThrowFileNotFound(path);

    GflFileInformation info;
    GflBitmap* bitmap = nullptr;
    const QByteArray file = QFile::encodeName(path);
    const GflError code = gflLoadBitmapUTF8(file.constData(), &bitmap, &params, &info);
    if (code == GFL_NO_ERROR) {
        // The decoded record is adopted as it is, without copying pixels. It belongs to this image
        // from here on and is released by Free.
        m_bitmap = bitmap;
        m_ownsPixels = true;
        gflFreeFileInformation(&info);
    }
    // The layer refuses a picture larger than the memory it may take, before allocating.
    if (code == GFL_ERROR_NO_MEMORY)
        ZTHROW_TR("ZException", "Not enough memory");
    // Also reached after a successful read, so this call has to return normally for GFL_NO_ERROR.
    ThrowGflError(code, path, QStringLiteral("ZImage::ID_Read"));
}

void ZImage::ReadResized(const QString& path, bool ownDepth, int width, int height)
{
    if (m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (path.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");

    // The full-size picture lives in a local image because Resize needs a source separate from its
    // destination. Both are in memory until the resize is done.
    ZImage decoded;
    decoded.ID_Read(path, ownDepth);
    decoded.Resize(*this, width, height, InterpolationAuto);
}

void ZImage::ID_WriteToCache(const QString& path)
{
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (path.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");

    GflSaveParams params;
    gflGetDefaultSaveParams(&params);
    // The format is TIFF whatever the extension of path says.
    params.FormatIndex = gflGetFormatIndexByName("tiff");

    const GflError code = gflSaveBitmapUTF8(QFile::encodeName(path).constData(), m_bitmap, &params);
    if (code != GFL_NO_ERROR) {
        const QString context = QStringLiteral("ZImage::ID_WriteToCache");
        // Gets the path and the data size first, so it can report a cause on the disk; if it
        // returns, the library's own code is reported.
        ThrowWriteError(path, ZImageFileDetail::ByteSize(m_bitmap), context);
        ThrowGflError(code, path, context);
    }
}

void ZImage::Save(const QString& path, const QString& format, int level, const QString& sourcePath)
{
    if (!m_bitmap || (m_bitmap->BitsPerComponent != 8 && m_bitmap->BitsPerComponent != 16
                      && m_bitmap->BitsPerComponent != 32))
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (path.isEmpty() || format.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");

    // Normalised once, because the save settings and the format index below must refer to the same
    // name.
    const QString name = NormaliseGflFormatName(format);
    GflSaveParams params;
    gflGetDefaultSaveParams(&params);
    SetFormatSaveParams(name, level, &params);

    // With a source path, that file is decoded again just for its colour profile, IPTC and EXIF
    // data. They are attached to this image's own record, so a const-looking save does change the
    // image, and later saves start from that record.
    if (!sourcePath.isEmpty()) {
        GflLoadParams load;
        ApplyGflLoadParams(&load);
        load.Flags |= GFL_LOAD_METADATA;
        GflFileInformation info;
        GflBitmap* raw = nullptr;
        const GflError code = gflLoadBitmapUTF8(QFile::encodeName(sourcePath).constData(), &raw, &load, &info);
        ThrowGflError(code, sourcePath, QStringLiteral(ZLOCATION));
        // Owned from here on, so the source picture is released at the end of the block or on an
        // exception.
        ZImageFileDetail::BitmapPtr source(raw);
        if (gflBitmapHasICCProfile(source.get())) {
            gflBitmapCopyICCProfile(source.get(), m_bitmap);
            // The profile is attached to the record, but the save parameters must ask for it too.
            params.Flags |= GFL_SAVE_ICC_PROFILE;
        }
        if (gflBitmapHasIPTC(source.get())) {
            GflIptcData* iptc = gflBitmapGetIPTC(source.get());
            gflBitmapSetIPTC(m_bitmap, iptc);
            // The fetched block is separate from both bitmaps and is released here once it has
            // been set; the EXIF block below is handled the same way.
            gflFreeIPTC(iptc);
        }
        if (gflBitmapHasEXIF(source.get())) {
            GflExifData* exif = gflBitmapGetEXIF2(source.get());
            gflBitmapSetEXIF2(m_bitmap, exif);
            gflFreeEXIF2(exif);
        }
        gflFreeFileInformation(&info);
    }

    params.FormatIndex = gflGetFormatIndexByName(name.toLocal8Bit().constData());

    const GflError code = gflSaveBitmapUTF8(QFile::encodeName(path).constData(), m_bitmap, &params);
    if (code != GFL_NO_ERROR) {
        ThrowWriteError(path, ZImageFileDetail::ByteSize(m_bitmap), QStringLiteral(ZLOCATION));
        ThrowGflError(code, path, QStringLiteral(ZLOCATION));
    }
}
