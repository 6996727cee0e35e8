/*
 * Keeps one bitmap record whose pixel pointer stays null and hands it to the picture-file layer,
 * which asks for each row while it writes. Create must come first: it makes the record the other
 * methods fill and Save passes on, and the destructor frees it. Save gets its format settings from
 * ZVirtualSaveParams, then adds the row callback and its user pointer.
 */
#include "ZImage/cache/ZImageVirtual.h"

#include <cstring>

#include <QtCore/QFile>

#include "ZImage/GflHelpers.h"
#include "ZImage/ImageMetadata.h"

ZImageVirtual::~ZImageVirtual()
{
    if (m_bitmap)
        gflFreeBitmap(m_bitmap);
}

void ZImageVirtual::Create(int width, int height, uint16_t type, int bitsPerComponent, int resolution)
{
    // Tested before the old record is freed, so a type without components leaves that record in
    // place.
    const int components = gflComponentsOfType(type);
    if (components == 0)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (m_bitmap) {
        gflFreeBitmap(m_bitmap);
        // Cleared at once because the allocation below may fail and throw; the destructor would
        // otherwise free the old record again.
        m_bitmap = nullptr;
    }
    auto* b = static_cast<GflBitmap*>(gflMemoryAlloc(sizeof(GflBitmap)));
    if (!b)
        ZTHROW_TR("ZException", "Not enough memory");
    std::memset(b, 0, sizeof(GflBitmap));
    const int bytes = bitsPerComponent / 8;
    b->Type = type;
    b->Origin = 0;
    b->Width = width;
    b->Height = height;
    // Rows are packed without padding: 100 RGB pixels of 16 bits take 100 * 3 * 2 = 600 bytes. The
    // callback has to deliver rows of this layout.
    b->BytesPerLine = uint32_t(width) * uint32_t(components * bytes);
    b->LinePadding = 1;
    b->BitsPerComponent = uint16_t(bitsPerComponent);
    b->ComponentsPerPixel = uint16_t(components);
    b->BytesPerPixel = uint16_t(components * bytes);
    b->Xdpi = uint16_t(resolution);
    b->Ydpi = uint16_t(resolution);
    b->TransparentIndex = -1;
    b->Reserved = 0;
    b->ColorUsed = (type == GFL_GREY || type == GFL_COLORS) ? 256 : 0;
    if (type == GFL_COLORS)
        b->ColorMap = static_cast<GflColorMap*>(gflMemoryAlloc(sizeof(GflColorMap)));
    m_bitmap = b;
}

void ZImageVirtual::SetMetadata(const ImageMetadata& metadata)
{
    if (!m_bitmap)
        return;
    gflBitmapSetEXIF2(m_bitmap, metadata.EXIF());
    const GflIccProfile* icc = metadata.ICC();
    GflIccProfile record = {nullptr, 0};
    if (icc && icc->Data && icc->Length) {
        // The copy is needed because the bitmap takes over the bytes, while metadata keeps its
        // own.
        record.Data = static_cast<uint8_t*>(gflMemoryAlloc(icc->Length));
        if (record.Data) {
            std::memcpy(record.Data, icc->Data, icc->Length);
            record.Length = icc->Length;
        }
    }
    // The layer adopts the profile bytes.
    gflBitmapSetICCProfile(m_bitmap, record.Data ? &record : nullptr);
    gflBitmapSetIPTC(m_bitmap, metadata.IPTC());
    gflBitmapSetXMP(m_bitmap, metadata.XMP());
}

void ZVirtualSaveParams(const QString& format, int level, GflSaveParams* params)
{
    const QString name = NormaliseGflFormatName(format);
    // The defaults fill the whole structure, so they must come before the settings that depend on
    // format and level.
    gflGetDefaultSaveParams(params);
    SetFormatSaveParams(name, level, params);
    params->FormatIndex = gflGetFormatIndexByName(name.toLocal8Bit().constData());
}

void ZImageVirtual::Save(const QString& fileName, const QString& format, GflWriteLineCallback callback, void* user,
                         int level)
{
    if (!m_bitmap)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (fileName.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (format.isEmpty())
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int bits = m_bitmap->BitsPerComponent;
    if (bits != 8 && bits != 16 && bits != 32)
        ZTHROW_TR("ZException", "Invalid Bitmap");

    GflSaveParams params;
    ZVirtualSaveParams(format, level, &params);
    params.GetLine = callback;
    params.GetLineParams = user;
    // Added with OR, so flags set by ZVirtualSaveParams survive.
    params.Flags |= GFL_SAVE_ICC_PROFILE;

    const GflError code = gflSaveBitmapUTF8(QFile::encodeName(fileName).constData(), m_bitmap, &params);
    if (code != GFL_NO_ERROR) {
        const QString context = QStringLiteral(ZLOCATION);
        // When this call returns, ThrowGflError still reports the code itself.
        ThrowWriteError(fileName, 100000000, context);
        ThrowGflError(code, fileName, context);
    }
}
