#pragma once
// The four metadata blocks of a picture file (EXIF, IPTC, ICC profile, XMP) in the
// picture-file layer's own formats, so they can be attached to another file when
// it is written. Each block is owned by exactly one object and allocated whole with
// gflMemoryAlloc, so the layer's gflFree* calls release it.
//
// One thread at a time per object; copies are independent.

#include "ZImage/gfl/ZGfl.h"

class ImageMetadata
{
public:
    ImageMetadata() = default;
    // Deep copy; a block that cannot be allocated is left absent. Never throws.
    ImageMetadata(const ImageMetadata& other);
    ImageMetadata& operator=(const ImageMetadata& other);
    ~ImageMetadata();

    // Releases every block.
    void Clear();

    // The blocks, still owned by this object, or null.
    GflExifData* EXIF() const { return m_exif; }
    GflIptcData* IPTC() const { return m_iptc; }
    GflIccProfile* ICC() const { return m_icc; }
    GflXmpData* XMP() const { return m_xmp; }

    // Release the current block, then keep a deep copy of the given one (null
    // leaves the block absent). The caller keeps its own block.
    void SetEXIF(const GflExifData* exif);
    void SetIPTC(const GflIptcData* iptc);
    void SetICC(const GflIccProfile* icc);
    void SetXMP(const GflXmpData* xmp);

private:
    GflExifData* m_exif = nullptr;
    GflIptcData* m_iptc = nullptr;
    GflIccProfile* m_icc = nullptr;
    GflXmpData* m_xmp = nullptr;
};
