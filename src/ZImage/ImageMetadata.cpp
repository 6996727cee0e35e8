#include "ZImage/ImageMetadata.h"
#include "ZImage/gfl/ZGflPrivate.h"

#include <cstring>

namespace ImageMetadataDetail
{
// count zeroed records from the image-file layer's allocator (which frees them), or null.
template <typename T>
T* NewZeroed(size_t count = 1)
{
    const size_t bytes = sizeof(T) * count;
    auto* p = static_cast<T*>(gflMemoryAlloc(bytes));
    if (p)
        std::memset(static_cast<void*>(p), 0, bytes);
    return p;
}
} // namespace ImageMetadataDetail

namespace
{
// ICC profile and XMP packet: the record, then the bytes. Without the bytes the
// whole block is dropped.
template <typename Block, typename Release>
Block* CopyBytes(const Block* src, Release release)
{
    auto* d = ImageMetadataDetail::NewZeroed<Block>();
    if (!d)
        return nullptr;
    if (src->Length) {
        d->Data = static_cast<uint8_t*>(gflMemoryAlloc(src->Length));
        if (!d->Data) {
            release(d);
            return nullptr;
        }
        if (src->Data)
            std::memcpy(d->Data, src->Data, src->Length);
        else
            std::memset(d->Data, 0, src->Length);
        d->Length = src->Length;
    }
    return d;
}

// An entry that cannot be had ends the list there; data that cannot be had leaves
// its entry without data.
GflExifData* CopyExif(const GflExifData* src)
{
    auto* d = ImageMetadataDetail::NewZeroed<GflExifData>();
    if (!d)
        return nullptr;
    d->UseMsbf = src->UseMsbf;
    GflExifEntry** link = &d->Root;
    for (const GflExifEntry* e = src->Root; e; e = e->Next) {
        auto* c = ImageMetadataDetail::NewZeroed<GflExifEntry>();
        if (!c)
            break;
        *link = c;
        link = &c->Next;
        c->Flag = e->Flag;
        c->Tag = e->Tag;
        c->Format = e->Format;
        c->NumberOfComponents = e->NumberOfComponents;
        c->Value = e->Value;
        if (e->DataLength && e->Data) {
            c->Data = static_cast<uint8_t*>(gflMemoryAlloc(e->DataLength));
            if (c->Data) {
                std::memcpy(c->Data, e->Data, e->DataLength);
                c->DataLength = e->DataLength;
            }
        }
    }
    return d;
}
} // namespace

ImageMetadata::ImageMetadata(const ImageMetadata& other)
{
    SetEXIF(other.m_exif);
    SetIPTC(other.m_iptc);
    SetICC(other.m_icc);
    SetXMP(other.m_xmp);
}

ImageMetadata& ImageMetadata::operator=(const ImageMetadata& other)
{
    if (this != &other) {
        SetEXIF(other.m_exif);
        SetIPTC(other.m_iptc);
        SetICC(other.m_icc);
        SetXMP(other.m_xmp);
    }
    return *this;
}

ImageMetadata::~ImageMetadata()
{
    Clear();
}

void ImageMetadata::Clear()
{
    gflFreeEXIF2(m_exif);
    gflFreeIPTC(m_iptc);
    gflFreeICCProfile(m_icc);
    gflFreeXMP(m_xmp);
    m_exif = nullptr;
    m_iptc = nullptr;
    m_icc = nullptr;
    m_xmp = nullptr;
}

void ImageMetadata::SetEXIF(const GflExifData* exif)
{
    // Copy first: the argument may be a block of this object.
    GflExifData* copy = exif ? CopyExif(exif) : nullptr;
    gflFreeEXIF2(m_exif);
    m_exif = copy;
}

void ImageMetadata::SetIPTC(const GflIptcData* iptc)
{
    GflIptcData* copy = iptc ? gfl_detail::CopyIptc(iptc) : nullptr;
    gflFreeIPTC(m_iptc);
    m_iptc = copy;
}

void ImageMetadata::SetICC(const GflIccProfile* icc)
{
    GflIccProfile* copy = icc ? CopyBytes(icc, gflFreeICCProfile) : nullptr;
    gflFreeICCProfile(m_icc);
    m_icc = copy;
}

void ImageMetadata::SetXMP(const GflXmpData* xmp)
{
    GflXmpData* copy = xmp ? CopyBytes(xmp, gflFreeXMP) : nullptr;
    gflFreeXMP(m_xmp);
    m_xmp = copy;
}
