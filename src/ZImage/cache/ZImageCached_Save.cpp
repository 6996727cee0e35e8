// Saving a cached image row by row, as a picture file of its own or as a named
// layer of a multi-picture file; the whole image is never held in memory.

#include "ZImage/cache/ZImageCached.h"

#include <cstring>
#include <memory>

#include "DAzido/ZException.h"
#include "ZImage/ImageMetadata.h"
#include "ZImage/cache/ZImageVirtual.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

namespace
{
// TIFF XPosition and YPosition, in the main directory.
constexpr uint16_t kTagXPosition = 286;
constexpr uint16_t kTagYPosition = 287;

void SetPositionTags(ImageMetadata& metadata, int x, int y)
{
    if (x == 0 && y == 0)
        return;
    if (GflExifData* exif = metadata.EXIF()) {
        gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_MAIN_IFD, kTagXPosition, uint32_t(x), 1);
        gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_MAIN_IFD, kTagYPosition, uint32_t(y), 1);
    }
}

// Save-time state of the image, released on every way out.
class SaveScope
{
public:
    SaveScope(uint8_t*& row, std::exception_ptr& failure, size_t bytes) : m_row(row), m_failure(failure)
    {
        m_buffer.reset(new uint8_t[bytes]);
        m_row = m_buffer.get();
        m_failure = nullptr;
    }
    ~SaveScope()
    {
        m_row = nullptr;
        m_failure = nullptr;
    }
    // The row failure that made the layer give up, if there was one.
    void RethrowRowFailure()
    {
        if (m_failure) {
            std::exception_ptr failure = m_failure;
            m_failure = nullptr;
            std::rethrow_exception(failure);
        }
    }

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    uint8_t*& m_row;
    std::exception_ptr& m_failure;
};
}

int32_t ZImageCached::VirtualWriterCB(uint8_t** line, int32_t y, int32_t, void* user)
{
    auto* image = static_cast<ZImageCached*>(user);
    if (!image || !image->m_saveRow || y < 0 || y >= image->m_height)
        return 1;
    // The layer calling back is C-like: failures go back as a code and are thrown again
    // by the save once the layer has cleaned up.
    try {
        ZCachedLine row(*image, y, false);
        uint8_t* out = image->m_saveRow;
        *line = out;
        if (!image->m_dropAlpha) {
            std::memcpy(out, row.Data(), size_t(image->m_bytesPerLine));
        } else {
            const size_t b = image->m_bitsPerComponent;
            const size_t keep = 3 * b / 8;
            const size_t pixel = b / 2;
            const uint8_t* in = row.Data();
            for (int i = 0; i < image->m_width; ++i) {
                std::memcpy(out, in, keep);
                out += keep;
                in += pixel;
            }
        }
    } catch (...) {
        image->m_saveFailure = std::current_exception();
        return 1;
    }
    return 0;
}

template <typename Write>
void ZImageCached::SaveStream(bool dropAlpha, int x, int y, int resolution, const ImageMetadata* metadata,
                              const QString* layerName, Write write)
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    m_dropAlpha = dropAlpha && m_pixelType == GFL_RGBA;
    const uint16_t streamType = m_dropAlpha ? uint16_t(GFL_RGB) : m_pixelType;
    SaveScope scope(m_saveRow, m_saveFailure, size_t(m_bytesPerLine));

    ZImageVirtual bitmap;
    bitmap.Create(m_width, m_height, streamType, m_bitsPerComponent, resolution);
    if (layerName)
        bitmap.SetName(*layerName);
    ImageMetadata local;
    if (metadata)
        local = *metadata;
    if (x != 0 || y != 0) {
        bitmap.SetPosition(x, y);
        SetPositionTags(local, x, y);
    }
    bitmap.SetMetadata(local);
    try {
        write(bitmap);
    } catch (...) {
        scope.RethrowRowFailure();
        throw;
    }
}

void ZImageCached::Save(const QString& fileName, const QString& format, int level, bool dropAlpha, int x, int y,
                        int resolution, const ImageMetadata* metadata)
{
    SaveStream(dropAlpha, x, y, resolution, metadata, nullptr, [&](ZImageVirtual& bitmap) {
        bitmap.Save(fileName, format, &ZImageCached::VirtualWriterCB, this, level);
    });
}

void ZImageCached::SaveLayer(ZImageVirtualLayer* file, const QString& layerName, bool dropAlpha, int x, int y,
                             int resolution, const ImageMetadata* metadata)
{
    SaveStream(dropAlpha, x, y, resolution, metadata, &layerName, [&](ZImageVirtual& bitmap) {
        if (!file)
            ZTHROW_TR("ZException", "Invalid Parameter");
        file->AddPicture(&bitmap, &ZImageCached::VirtualWriterCB, this);
    });
}
