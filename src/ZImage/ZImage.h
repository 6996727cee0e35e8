#pragma once
// The picture in memory: grey, RGB or RGBA pixels with 8-bit or 16-bit unsigned
// or 32-bit float components, over exactly one bitmap record of the image-file
// library, so that a decoded picture needs no copy and an image can be saved as is.
//
// The record is public on purpose: callers all over the system read its fields
// (Width, Height, BytesPerLine, BytesPerPixel, Type, BitsPerComponent, Data) and
// write pixels through Data. Row y starts at Data + y * BytesPerLine.
//
// Pixels, record, colour map and name come from gflMemoryAlloc, the allocator the
// image-file library frees with, so gflFreeBitmap releases everything.
// An image over an outside buffer (a QImage's pixels, a cached row block) never
// frees that buffer.
//
// No lock: many threads may read an image or write disjoint rows of it at once;
// Create, Copy and destruction must not overlap any other use of the same image.

#include <cstdint>
#include <cstddef>

#include "ZImage/gfl/ZGfl.h"

class QImage;
class QString;
struct SiftFloatImage;

class ZImage
{
public:
    // Type codes of the pixel layouts the conversions and resizes work on.
    static constexpr int Grey = GFL_GREY;
    static constexpr int RGB = GFL_RGB;
    static constexpr int RGBA = GFL_RGBA;

    // Interpolation codes of Resize.
    static constexpr int InterpolationAuto = 0;
    static constexpr int InterpolationLinear = 2;
    static constexpr int InterpolationSuper = 8;

    ZImage() = default;
    ZImage(int width, int height, int type, int bits, bool clear = false,
           void* pixels = nullptr, int stride = 0);
    ZImage(const ZImage& source);
    ZImage& operator=(const ZImage& source); // deep copy, as Copy
    ~ZImage();

    // (Re)allocates the record. Keeps the record and its buffer when width, height,
    // type and bits already match and no outside buffer is given (then only clears).
    // With pixels, the image is laid over that buffer, rows stride bytes apart, and
    // does not own it.
    void Create(int width, int height, int type, int bits, bool clear = false,
                void* pixels = nullptr, int stride = 0);
    // Deep copy (same bytes per line and padding as the source); always owns its pixels.
    void Copy(const ZImage& source);
    // Sets every byte of the rows to 0.
    void Clear();
    // Releases the record; an outside buffer is left untouched. The image is empty after.
    void Free();

    // Pixel conversion and copy. None of them changes this image.
    void CopyRect(int x, int y, int width, int height, ZImage& dest, int dx, int dy) const;
    void CopyTo(ZImage& dest, int x, int y) const;
    void ConvertTo(ZImage& dest, int type, int bits) const;
    // dest becomes a grey image of the fourth sample of every pixel, at depth bits.
    void ExtractAlpha(ZImage& dest, int bits) const;
    void ChangeType(ZImage& dest, int bits) const { ExtractAlpha(dest, bits); } // the image cache's name
    void ToQImage(QImage& out) const;

    // Resampling. Factors are destination pixels per source pixel (0: from the sizes);
    // offsets are the source position, in source pixels, mapped onto the destination's
    // origin: destination = factor * (source - offset).
    void Resize(ZImage& dest, int width, int height, int interpolation = InterpolationAuto,
                double xFactor = 0.0, double yFactor = 0.0,
                double xOffset = 0.0, double yOffset = 0.0) const;
    void ResizeInPlace(int width, int height, int interpolation = InterpolationAuto);

    // Picture files (implemented with the image-file layer, ZImageFile.cpp).
    void ID_Read(const QString& path, bool ownDepth);
    void ReadResized(const QString& path, bool ownDepth, int width, int height);
    void ID_WriteToCache(const QString& path);
    void Save(const QString& path, const QString& format, int level, const QString& sourcePath);

    // Measurements and tone mapping (ZImageMeasure.cpp, ToneMapping.cpp, ImageCircle.cpp).
    void GetGrey(SiftFloatImage& picture) const;
    void AutoCropRect(float& xmin, float& xmax, float& ymin, float& ymax) const;
    void ToneMapHDR(int mode);
    void LuminanceRange(float& minimum, float& maximum, bool reset) const;
    void NormalizeRange(float minimum, float maximum, int mode);
    double FindImageCircle(double& radius, double& offsetX, double& offsetY) const;

    // The record, or null for an empty image.
    GflBitmap* Bitmap() const { return m_bitmap; }
    bool IsEmpty() const { return m_bitmap == nullptr; }
    bool OwnsPixels() const { return m_ownsPixels; }

    // Shorthands for the record's fields; valid only for a non-empty image.
    int Width() const { return m_bitmap->Width; }
    int Height() const { return m_bitmap->Height; }
    int Type() const { return m_bitmap->Type; }
    int BitsPerComponent() const { return m_bitmap->BitsPerComponent; }
    int Components() const { return m_bitmap->ComponentsPerPixel; }
    int BytesPerPixel() const { return m_bitmap->BytesPerPixel; }
    std::ptrdiff_t BytesPerLine() const { return std::ptrdiff_t(m_bitmap->BytesPerLine); }
    uint8_t* Data() const { return reinterpret_cast<uint8_t*>(m_bitmap->Data); }
    uint8_t* Line(int y) const { return Data() + std::ptrdiff_t(y) * BytesPerLine(); }

    // Components per pixel of a type code (1, 3 or 4), 0 for a code without any.
    static int ComponentsOfType(int type) { return gflComponentsOfType(unsigned(type)); }

private:
    GflBitmap* m_bitmap = nullptr;
    bool m_ownsPixels = true;
};
