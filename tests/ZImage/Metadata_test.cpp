// ImageMetadata: ownership and deep copies of the four blocks, also when memory
// runs out half-way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ZImage/ImageMetadata.h"

namespace
{
// Builds a block of three entries in library memory: a text and a 16-bit integer in the main
// directory, then a rational in the EXIF directory. The tests rely on that count and on tag 271
// coming first. The caller releases the block with gflFreeEXIF2.
GflExifData* ExifWithEntries()
{
    auto* exif = static_cast<GflExifData*>(gflMemoryAlloc(sizeof(GflExifData)));
    // Zero bytes give a null Root, an empty list, before the setters add entries to it.
    std::memset(exif, 0, sizeof(*exif));
    exif->UseMsbf = 1;
    gflBitmapSetEXIFValueString2(exif, GFL_EXIF_MAIN_IFD, 271, "Maker");
    gflBitmapSetEXIFValueInt2(exif, GFL_EXIF_MAIN_IFD, 274, GFL_EXIF_USHORT, 6);
    gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_EXIF_IFD, 37386, 18, 1);
    return exif;
}

// Two items, each with a name and a value in allocations of their own. The last value is an empty
// text, so a copy has to carry a lone terminator as well. The caller releases the block with
// gflFreeIPTC.
GflIptcData* IptcWithTexts()
{
    auto* iptc = static_cast<GflIptcData*>(gflMemoryAlloc(sizeof(GflIptcData)));
    iptc->NumberOfItems = 2;
    iptc->ItemsList = static_cast<GflIptcItem*>(gflMemoryAlloc(2 * sizeof(GflIptcItem)));
    const char* texts[4] = {"Caption", "A hill", "Keywords", ""};
    for (int i = 0; i < 2; ++i) {
        iptc->ItemsList[i].Id = 0x0200u + uint32_t(i == 0 ? 120 : 25);
        for (int k = 0; k < 2; ++k) {
            const char* t = texts[i * 2 + k];
            char* copy = static_cast<char*>(gflMemoryAlloc(std::strlen(t) + 1));
            std::memcpy(copy, t, std::strlen(t) + 1);
            (k == 0 ? iptc->ItemsList[i].Name : iptc->ItemsList[i].Value) = copy;
        }
    }
    return iptc;
}

// The n bytes count up from seed modulo 256, so a byte at a known place can be predicted:
// Bytes(300, 7) holds 17 at index 10 and 306 - 256 = 50 at index 299.
GflIccProfile* Bytes(uint32_t n, uint8_t seed)
{
    auto* b = static_cast<GflIccProfile*>(gflMemoryAlloc(sizeof(GflIccProfile)));
    b->Length = n;
    b->Data = static_cast<uint8_t*>(gflMemoryAlloc(n));
    for (uint32_t i = 0; i < n; ++i)
        b->Data[i] = uint8_t(seed + i);
    return b;
}

// An allocator that refuses the n-th request (counted from 1) after arming.
int g_calls = 0;
// A value of 0 or less disarms the allocator. Requests are then not counted either, because the
// condition in CountingAlloc stops before the increment.
int g_failAt = -1;
void* CountingAlloc(size_t size, const char*)
{
    // The comparison is for equality, so one request fails and those after it succeed again. That
    // lets a test see how a copy goes on after a gap.
    if (g_failAt > 0 && ++g_calls == g_failAt)
        return nullptr;
    return std::malloc(size);
}
void* CountingRealloc(void* p, size_t size, const char*)
{
    return std::realloc(p, size);
}
void CountingFree(void* p, const char*)
{
    std::free(p);
}

// Installs the counting callbacks for one scope. Declare it before the ImageMetadata under test:
// locals are destroyed in reverse order, so the blocks are released while the callbacks that
// supplied them are still installed. The counters are global, so two guards must not overlap.
class FailingAllocator
{
public:
    explicit FailingAllocator(int failAt)
    {
        g_calls = 0;
        g_failAt = failAt;
        gflLibraryInitEx(CountingAlloc, CountingRealloc, CountingFree, nullptr);
    }
    ~FailingAllocator()
    {
        g_failAt = -1;
        gflLibraryInitEx(nullptr, nullptr, nullptr, nullptr);
    }
};

// exif must not be null; an empty list gives 0.
int EntryCount(const GflExifData* exif)
{
    int n = 0;
    for (const GflExifEntry* e = exif->Root; e; e = e->Next)
        ++n;
    return n;
}
} // namespace

TEST(Metadata, EmptyAndNullBlocks)
{
    ImageMetadata m;
    EXPECT_EQ(m.EXIF(), nullptr);
    EXPECT_EQ(m.IPTC(), nullptr);
    EXPECT_EQ(m.ICC(), nullptr);
    EXPECT_EQ(m.XMP(), nullptr);
    m.SetEXIF(nullptr);
    m.SetIPTC(nullptr);
    m.SetICC(nullptr);
    m.SetXMP(nullptr);
    EXPECT_EQ(m.EXIF(), nullptr);
    m.Clear();
    m.Clear();  // nothing released twice
    ImageMetadata copy(m);
    EXPECT_EQ(copy.ICC(), nullptr);
}

TEST(Metadata, ExifListIsCopiedInOrderWithItsOwnData)
{
    GflExifData* src = ExifWithEntries();
    ImageMetadata m;
    m.SetEXIF(src);
    ASSERT_NE(m.EXIF(), nullptr);
    EXPECT_NE(m.EXIF(), src);
    EXPECT_EQ(m.EXIF()->UseMsbf, 1u);
    const GflExifEntry* a = src->Root;
    const GflExifEntry* b = m.EXIF()->Root;
    int n = 0;
    // The walk stops when either list ends. A count of 3 and two null pointers afterwards prove
    // that both lists have the same length.
    for (; a && b; a = a->Next, b = b->Next, ++n) {
        EXPECT_EQ(a->Flag, b->Flag);
        EXPECT_EQ(a->Tag, b->Tag);
        EXPECT_EQ(a->Format, b->Format);
        EXPECT_EQ(a->NumberOfComponents, b->NumberOfComponents);
        EXPECT_EQ(a->Value, b->Value);
        // Fatal on a mismatch, because the memcmp below reads DataLength bytes from both entries.
        ASSERT_EQ(a->DataLength, b->DataLength);
        EXPECT_NE(a->Data, b->Data);
        EXPECT_EQ(std::memcmp(a->Data, b->Data, a->DataLength), 0);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    gflFreeEXIF2(src);  // the caller keeps its own block

    // Clearing m before looking at the copy shows that the copy constructor duplicated the entries
    // instead of sharing them.
    ImageMetadata copy(m);
    m.Clear();
    ASSERT_NE(copy.EXIF(), nullptr);
    EXPECT_EQ(EntryCount(copy.EXIF()), 3);
    EXPECT_EQ(copy.EXIF()->Root->Tag, 271);
}

TEST(Metadata, IptcTextsAreSeparateCopiesWithTerminators)
{
    GflIptcData* src = IptcWithTexts();
    ImageMetadata m;
    m.SetIPTC(src);
    ASSERT_NE(m.IPTC(), nullptr);
    ASSERT_EQ(m.IPTC()->NumberOfItems, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const GflIptcItem& a = src->ItemsList[i];
        const GflIptcItem& b = m.IPTC()->ItemsList[i];
        EXPECT_EQ(a.Id, b.Id);
        EXPECT_NE(a.Name, b.Name);
        EXPECT_NE(a.Value, b.Value);
        EXPECT_STREQ(a.Name, b.Name);
        EXPECT_STREQ(a.Value, b.Value);
    }
    gflFreeIPTC(src);
    EXPECT_STREQ(m.IPTC()->ItemsList[0].Value, "A hill");
}

TEST(Metadata, ByteBlocksAndAssignment)
{
    GflIccProfile* icc = Bytes(300, 7);
    // An ICC record is passed off as an XMP one, which relies on both having length and data
    // pointer at the same places.
    auto* xmp = reinterpret_cast<GflXmpData*>(Bytes(50, 1));
    ImageMetadata m;
    m.SetICC(icc);
    m.SetXMP(xmp);
    ASSERT_NE(m.ICC(), nullptr);
    EXPECT_EQ(m.ICC()->Length, 300u);
    EXPECT_NE(m.ICC()->Data, icc->Data);
    EXPECT_EQ(std::memcmp(m.ICC()->Data, icc->Data, 300), 0);
    EXPECT_EQ(m.XMP()->Length, 50u);
    gflFreeICCProfile(icc);
    gflFreeXMP(xmp);

    ImageMetadata other;
    other = m;
    other = other;  // self-assignment keeps the blocks
    ASSERT_NE(other.ICC(), nullptr);
    EXPECT_EQ(other.ICC()->Data[10], 17);
    EXPECT_NE(other.ICC(), m.ICC());

    // Setting a block from the object's own block keeps a valid copy.
    m.SetICC(m.ICC());
    ASSERT_NE(m.ICC(), nullptr);
    // 7 + 299 = 306, which is 50 in a byte: the last byte survived although the source was the
    // very block being replaced.
    EXPECT_EQ(m.ICC()->Data[299], uint8_t(7 + 299));
    m.SetICC(nullptr);
    EXPECT_EQ(m.ICC(), nullptr);
    EXPECT_NE(m.XMP(), nullptr);
}

// The source blocks are made before the first guard, so building them uses up no counted request.
// Each scope then starts again at request 1.
TEST(Metadata, ShortMemoryLeavesPartialBlocksAsDescribed)
{
    GflExifData* exif = ExifWithEntries();
    GflIptcData* iptc = IptcWithTexts();
    GflIccProfile* icc = Bytes(64, 3);
    {
        // ICC: the record is had (1), its bytes are not (2): no block at all.
        FailingAllocator fail(2);
        ImageMetadata m;
        m.SetICC(icc);
        EXPECT_EQ(m.ICC(), nullptr);
    }
    {
        // The 16-byte block itself cannot be had.
        FailingAllocator fail(1);
        ImageMetadata m;
        m.SetEXIF(exif);
        EXPECT_EQ(m.EXIF(), nullptr);
    }
    {
        // IPTC: record (1), entries (2) refused: a block with no entries.
        FailingAllocator fail(2);
        ImageMetadata m;
        m.SetIPTC(iptc);
        ASSERT_NE(m.IPTC(), nullptr);
        EXPECT_EQ(m.IPTC()->NumberOfItems, 0u);
        EXPECT_EQ(m.IPTC()->ItemsList, nullptr);
    }
    {
        // IPTC: a text refused (record 1, entries 2, first name 3): that text stays null.
        FailingAllocator fail(3);
        ImageMetadata m;
        m.SetIPTC(iptc);
        ASSERT_EQ(m.IPTC()->NumberOfItems, 2u);
        EXPECT_EQ(m.IPTC()->ItemsList[0].Name, nullptr);
        // The fourth request succeeds again, so the value is there although its name is not.
        EXPECT_STREQ(m.IPTC()->ItemsList[0].Value, "A hill");
    }
    {
        // EXIF: block 1, entry 2, data 3, entry 4 refused: the list ends after one.
        FailingAllocator fail(4);
        ImageMetadata m;
        m.SetEXIF(exif);
        ASSERT_NE(m.EXIF(), nullptr);
        EXPECT_EQ(EntryCount(m.EXIF()), 1);
        EXPECT_EQ(m.EXIF()->Root->DataLength, exif->Root->DataLength);
    }
    {
        // EXIF: the first entry's data refused: the entry stays, without data.
        FailingAllocator fail(3);
        ImageMetadata m;
        m.SetEXIF(exif);
        ASSERT_EQ(EntryCount(m.EXIF()), 3);
        EXPECT_EQ(m.EXIF()->Root->Data, nullptr);
        EXPECT_EQ(m.EXIF()->Root->DataLength, 0u);
        EXPECT_NE(m.EXIF()->Root->Next->Data, nullptr);
    }
    gflFreeEXIF2(exif);
    gflFreeIPTC(iptc);
    gflFreeICCProfile(icc);
}
