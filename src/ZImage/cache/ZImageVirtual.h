#pragma once
// A streamed bitmap: a bitmap record of the image-file layer that describes a
// picture (type, size, depth, resolution, position, name, metadata) but holds no
// pixels; the layer pulls the rows through a line callback while it writes.

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

#include "DAzido/ZException.h"
#include "ZImage/gfl/ZGfl.h"

class ImageMetadata;

class ZImageVirtual
{
public:
    ZImageVirtual() = default;
    ~ZImageVirtual();
    ZImageVirtual(const ZImageVirtual&) = delete;
    ZImageVirtual& operator=(const ZImageVirtual&) = delete;

    // Frees any previous record, then makes a new one without pixel data.
    // resolution: dots per inch, its low 16 bits kept.
    void Create(int width, int height, uint16_t type, int bitsPerComponent, int resolution);

    void SetName(const QString& name)
    {
        if (!m_bitmap)
            ZTHROW_TR("ZException", "Invalid Bitmap");
        gflBitmapSetName(m_bitmap, name.toLocal8Bit().constData());
    }
    void SetPosition(int x, int y)
    {
        if (!m_bitmap)
            ZTHROW_TR("ZException", "Invalid Bitmap");
        m_bitmap->XOffset = x;
        m_bitmap->YOffset = y;
    }
    // Attaches the four metadata blocks (copies); nothing without a record.
    void SetMetadata(const ImageMetadata& metadata);

    // Writes the record to a file of its own, every row pulled through callback.
    void Save(const QString& fileName, const QString& format, GflWriteLineCallback callback, void* user,
              int level);

    GflBitmap* Bitmap() const { return m_bitmap; }

private:
    GflBitmap* m_bitmap = nullptr;
};

// Save parameters shared by single files and layered files.
void ZVirtualSaveParams(const QString& format, int level, GflSaveParams* params);
