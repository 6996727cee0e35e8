// EXIF, IPTC and XMP blocks of picture files through exiv2.

#include "ZImage/gfl/ZGflPrivate.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace ZGflExiv2Detail
{
// exiv2 keeps process-wide state (XMP toolkit, tag tables): one call at a time.
std::mutex g_exivMutex;

void XmpLock(void* data, bool lock)
{
    auto* m = static_cast<std::mutex*>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}

void EnsureExiv2()
{
    static std::mutex xmpMutex;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(XmpLock, &xmpMutex);
    });
}

uint16_t FlagOfGroup(const std::string& group)
{
    if (group == "Image")
        return GFL_EXIF_MAIN_IFD;
    if (group == "Photo")
        return GFL_EXIF_EXIF_IFD;
    if (group == "Iop")
        return GFL_EXIF_INTEROPERABILITY_IFD;
    if (group == "Thumbnail")
        return GFL_EXIF_IFD_THUMBNAIL;
    if (group == "GPSInfo")
        return GFL_EXIF_GPS_IFD;
    if (Exiv2::ExifTags::isMakerGroup(group))
        return GFL_EXIF_MAKERNOTE_IFD;
    return 0;
}

const char* GroupOfFlag(uint16_t flag)
{
    switch (flag) {
    case GFL_EXIF_MAIN_IFD: return "Image";
    case GFL_EXIF_EXIF_IFD: return "Photo";
    case GFL_EXIF_INTEROPERABILITY_IFD: return "Iop";
    case GFL_EXIF_GPS_IFD: return "GPSInfo";
    default: return nullptr;
    }
}

// %g in the C locale, whatever the process's locale is.
std::string Number(double v)
{
    char buf[64];
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    locale_t old = c ? uselocale(c) : nullptr;
    std::snprintf(buf, sizeof(buf), "%g", v);
    if (c) {
        uselocale(old);
        freelocale(c);
    }
    return buf;
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\n'))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

// Numerator and denominator of rational i; unsigned ones keep their full range
// (exiv2's signed view reads 2^31 and more as negative).
bool RationalParts(const Exiv2::Exifdatum& d, long i, double& n, double& den)
{
    if (d.typeId() == Exiv2::unsignedRational) {
        const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&d.value());
        if (!u || i < 0 || size_t(i) >= u->value_.size())
            return false;
        n = double(u->value_[size_t(i)].first);
        den = double(u->value_[size_t(i)].second);
        return true;
    }
    if (d.typeId() == Exiv2::signedRational) {
        const Exiv2::Rational r = d.toRational(i);
        n = double(r.first);
        den = double(r.second);
        return true;
    }
    return false;
}

std::string Rational(const Exiv2::Exifdatum& d, long i = 0)
{
    double n = 0.0, den = 0.0;
    if (RationalParts(d, i, n, den))
        return std::to_string(int64_t(n)) + "/" + std::to_string(int64_t(den));
    return d.toString(i);
}

// A number stored as text where a number type is expected: its value, not the
// code of its first character; 0 when it holds no number.
double NumberOf(const Exiv2::Exifdatum& d)
{
    if (d.typeId() != Exiv2::asciiString)
        return double(d.toFloat());
    const std::string text = d.toString();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(v) ? v : 0.0;
}

long IntegerOf(const Exiv2::Exifdatum& d)
{
    if (d.typeId() != Exiv2::asciiString)
        return d.toLong();
    const double v = NumberOf(d);
    return v >= double(INT32_MIN) && v <= double(INT32_MAX) ? long(v) : 0;
}

std::string Dms(const Exiv2::Exifdatum& d)
{
    if (d.count() < 3)
        return d.toString();
    // Read the rationals in double precision: a float loses the seconds' decimals.
    auto part = [&d](long i) {
        double n = 0.0, den = 0.0;
        if (ZGflExiv2Detail::RationalParts(d, i, n, den))
            return den != 0.0 ? n / den : double(d.toFloat(i));
        return double(d.toFloat(i));
    };
    double deg = part(0), min = part(1), sec = part(2);
    // Cameras may store decimal degrees or minutes ("48.8582/10000 0/1 0/1"): carry the
    // fractions down so the text always reads whole degrees and whole minutes, which
    // is what readers of "D° M' S\"" expect.
    const double total = deg + min / 60.0 + sec / 3600.0;
    if (std::isfinite(total) && total >= 0.0
        && (deg != std::floor(deg) || min != std::floor(min))) {
        deg = std::floor(total);
        const double minutes = (total - deg) * 60.0;
        min = std::floor(minutes);
        sec = (minutes - min) * 60.0;
    }
    return Number(deg) + "\xC2\xB0 " + Number(min) + "' " + Number(sec) + "\"";
}

// The value text of one tag, in the forms the picture loader parses.
std::string ValueText(const Exiv2::Exifdatum& d, uint16_t flag)
{
    const uint16_t tag = d.tag();
    if (flag == GFL_EXIF_GPS_IFD) {
        switch (tag) {
        case 1: case 3: case 16: return Trimmed(d.toString());
        case 2: case 4: return Dms(d);
        case 17: return Rational(d);
        default: break;
        }
        return d.toString();
    }
    if (flag == GFL_EXIF_MAKERNOTE_IFD)
        return Trimmed(d.toString());
    switch (tag) {
    case 271: case 272: case 36867: case 306:
        return Trimmed(d.toString());
    case 274: {
        static const char* names[] = {"Unknown", "Top-left", "Top-right", "Bottom-right", "Bottom-left",
                                      "Left-top", "Right-top", "Right-bottom", "Left-bottom"};
        long v = IntegerOf(d);
        return std::string(v >= 1 && v <= 8 ? names[v] : names[0]) + " (" + std::to_string(v) + ")";
    }
    case 33434: case 37380: case 41486: case 41487:
        return Rational(d);
    case 37377: {
        // Shutter speed as an exposure time: 1 / 2^APEX.
        double apex = NumberOf(d);
        if (!std::isfinite(apex))
            return "0";
        double t = std::pow(2.0, -apex);
        if (t < 1.0)
            return "1/" + std::to_string(std::lround(1.0 / t));
        return std::to_string(std::lround(t)) + "/1";
    }
    case 33437: case 37386:
        return Number(NumberOf(d));
    case 34855: case 40962: case 40963: case 41989:
        return std::to_string(IntegerOf(d));
    case 41488: {
        long v = IntegerOf(d);
        return v == 2 ? "Inch" : v == 3 ? "cm" : v == 5 ? "um" : std::to_string(v);
    }
    default:
        break;
    }
    if (d.typeId() == Exiv2::asciiString)
        return Trimmed(d.toString());
    if (d.typeId() == Exiv2::undefined && d.size() > 64)
        return std::to_string(d.size()) + " bytes";
    return Trimmed(d.toString());
}

struct TextItem
{
    uint32_t flag;
    uint32_t tag;
    std::string name;
    std::string value;
};

GflExifList* MakeExifList(const std::vector<TextItem>& items)
{
    auto* list = static_cast<GflExifList*>(gflMemoryAlloc(sizeof(GflExifList)));
    if (!list)
        return nullptr;
    std::memset(list, 0, sizeof(*list));
    if (items.empty())
        return list;
    list->ItemsList = static_cast<GflExifItem*>(gflMemoryAlloc(sizeof(GflExifItem) * items.size()));
    if (!list->ItemsList)
        return list;
    std::memset(list->ItemsList, 0, sizeof(GflExifItem) * items.size());
    list->NumberOfItems = uint32_t(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        list->ItemsList[i].Flag = items[i].flag;
        list->ItemsList[i].Tag = items[i].tag;
        list->ItemsList[i].Name = gfl_detail::DupString(items[i].name.c_str());
        list->ItemsList[i].Value = gfl_detail::DupString(items[i].value.c_str());
    }
    return list;
}

GflExifData* MakeExifBlock(const Exiv2::ExifData& exif)
{
    auto* block = static_cast<GflExifData*>(gflMemoryAlloc(sizeof(GflExifData)));
    if (!block)
        return nullptr;
    std::memset(block, 0, sizeof(*block));
    GflExifEntry** link = &block->Root;
    for (const Exiv2::Exifdatum& d : exif) {
        uint16_t flag = FlagOfGroup(d.groupName());
        if (flag != GFL_EXIF_MAIN_IFD && flag != GFL_EXIF_EXIF_IFD && flag != GFL_EXIF_GPS_IFD
            && flag != GFL_EXIF_INTEROPERABILITY_IFD)
            continue;
        if (flag == GFL_EXIF_MAIN_IFD && gfl_detail::IsStructuralTag(d.tag()))
            continue;
        uint32_t type = uint32_t(d.typeId());
        if (type < 1 || type > 12)
            continue;
        auto* e = static_cast<GflExifEntry*>(gflMemoryAlloc(sizeof(GflExifEntry)));
        if (!e)
            break;
        std::memset(e, 0, sizeof(*e));
        e->Flag = flag;
        e->Tag = d.tag();
        e->Format = type;
        e->NumberOfComponents = uint32_t(d.count());
        long size = d.size();
        if (size > 0) {
            e->Data = static_cast<uint8_t*>(gflMemoryAlloc(size_t(size)));
            if (e->Data) {
                d.copy(e->Data, Exiv2::littleEndian);
                e->DataLength = uint32_t(size);
            }
        }
        if (type == GFL_EXIF_USHORT || type == GFL_EXIF_ULONG || type == GFL_EXIF_BYTE)
            e->Value = d.count() > 0 ? uint32_t(d.toLong(0)) : 0;
        *link = e;
        link = &e->Next;
    }
    return block;
}

GflIptcData* MakeIptcBlock(const Exiv2::IptcData& iptc)
{
    auto* block = static_cast<GflIptcData*>(gflMemoryAlloc(sizeof(GflIptcData)));
    if (!block)
        return nullptr;
    std::memset(block, 0, sizeof(*block));
    size_t n = iptc.size();
    if (!n)
        return block;
    block->ItemsList = static_cast<GflIptcItem*>(gflMemoryAlloc(sizeof(GflIptcItem) * n));
    if (!block->ItemsList)
        return block;
    std::memset(block->ItemsList, 0, sizeof(GflIptcItem) * n);
    block->NumberOfItems = uint32_t(n);
    size_t i = 0;
    for (const Exiv2::Iptcdatum& d : iptc) {
        GflIptcItem& it = block->ItemsList[i++];
        it.Id = uint32_t(d.record()) * 256u + d.tag();
        it.Name = gfl_detail::DupString(d.tagName().c_str());
        it.Value = gfl_detail::DupString(d.toString().c_str());
    }
    return block;
}

// Canon keeps the lens type and focal range in separate maker-note fields; the
// lens database is keyed on "<type> <short> <long>".
void AddCanonLensId(const Exiv2::ExifData& exif, std::vector<TextItem>& items)
{
    auto type = exif.findKey(Exiv2::ExifKey("Exif.CanonCs.LensType"));
    auto lens = exif.findKey(Exiv2::ExifKey("Exif.CanonCs.Lens"));
    if (type == exif.end() || lens == exif.end() || lens->count() < 3)
        return;
    double units = lens->toFloat(2);
    if (!(units > 0))
        units = 1;
    std::string value = std::to_string(type->toLong()) + " " + Number(lens->toFloat(1) / units) + " "
                        + Number(lens->toFloat(0) / units);
    items.push_back({GFL_EXIF_MAKERNOTE_IFD, type->tag(), "LensID", value});
}
// The datasets of the block, each as exiv2 types it; unknown ones are left out.
void FillIptc(const GflIptcData& block, Exiv2::IptcData& iptc)
{
    for (uint32_t i = 0; i < block.NumberOfItems; ++i) {
        const GflIptcItem& it = block.ItemsList[i];
        if (!it.Value)
            continue;
        try {
            Exiv2::IptcKey key(uint16_t(it.Id & 0xFF), uint16_t(it.Id >> 8));
            Exiv2::Value::AutoPtr v = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(key.tag(), key.record()));
            if (v->read(it.Value) != 0)
                continue;
            iptc.add(key, v.get());
        } catch (...) {
        }
    }
}
} // namespace ZGflExiv2Detail

// Tags that describe the file's own pixel layout, or carry blocks kept elsewhere;
// they never travel from one file to another. XPosition and YPosition (286, 287)
// do travel: they carry a picture's place on a larger canvas.
bool gfl_detail::IsStructuralTag(uint16_t tag)
{
    static const std::set<uint16_t> tags = {
        254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280, 281, 284, 285, 292, 293,
        296, 317, 320, 322, 323, 324, 325, 330, 338, 339, 340, 341, 347, 513, 514, 530, 531, 532,
        700, 33723, 34377, 34665, 34675, 34853, 40965, 50706, 50707, 50708};
    return tags.count(tag) != 0;
}



bool gfl_detail::ReadExiv2Metadata(const std::string& path, GflMetadata* meta, bool wantTexts)
{
    std::lock_guard<std::mutex> lock(ZGflExiv2Detail::g_exivMutex);
    ZGflExiv2Detail::EnsureExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (!exif.empty()) {
            gflFreeEXIF2(meta->exif);
            meta->exif = ZGflExiv2Detail::MakeExifBlock(exif);
            if (wantTexts) {
                std::vector<ZGflExiv2Detail::TextItem> items;
                for (const Exiv2::Exifdatum& d : exif) {
                    uint16_t flag = ZGflExiv2Detail::FlagOfGroup(d.groupName());
                    if (!flag || flag == GFL_EXIF_IFD_THUMBNAIL)
                        continue;
                    try {
                        items.push_back({flag, d.tag(), d.tagName(), ZGflExiv2Detail::ValueText(d, flag)});
                    } catch (...) {
                    }
                }
                ZGflExiv2Detail::AddCanonLensId(exif, items);
                gflFreeEXIF(meta->exifTexts);
                meta->exifTexts = ZGflExiv2Detail::MakeExifList(items);
            }
        }
        if (!image->iptcData().empty()) {
            gflFreeIPTC(meta->iptc);
            meta->iptc = ZGflExiv2Detail::MakeIptcBlock(image->iptcData());
        }
        const std::string& packet = image->xmpPacket();
        if (!packet.empty()) {
            GflXmpData src{reinterpret_cast<uint8_t*>(const_cast<char*>(packet.data())), uint32_t(packet.size())};
            gflFreeXMP(meta->xmp);
            meta->xmp = CopyXmp(&src);
        }
        if (!meta->icc && image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            GflIccProfile src{icc->pData_, uint32_t(icc->size_)};
            meta->icc = CopyIcc(&src);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool gfl_detail::WriteExiv2Metadata(const std::string& path, const GflMetadata* meta, bool tiff)
{
    std::lock_guard<std::mutex> lock(ZGflExiv2Detail::g_exivMutex);
    ZGflExiv2Detail::EnsureExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        if (meta->exif && meta->exif->Root) {
            Exiv2::ExifData& exif = image->exifData();
            const Exiv2::ByteOrder order = meta->exif->UseMsbf ? Exiv2::bigEndian : Exiv2::littleEndian;
            for (const GflExifEntry* e = meta->exif->Root; e; e = e->Next) {
                const char* group = ZGflExiv2Detail::GroupOfFlag(e->Flag);
                if (!group || (e->Flag == GFL_EXIF_MAIN_IFD && gfl_detail::IsStructuralTag(e->Tag)))
                    continue;
                // A TIFF keeps its position in its own tags, written from the bitmap's offsets.
                if (tiff && e->Flag == GFL_EXIF_MAIN_IFD && (e->Tag == 286 || e->Tag == 287))
                    continue;
                if (e->Format < 1 || e->Format > 12 || !e->Data || !e->DataLength)
                    continue;
                try {
                    Exiv2::ExifKey key(e->Tag, group);
                    Exiv2::Value::AutoPtr v = Exiv2::Value::create(Exiv2::TypeId(e->Format));
                    if (v->read(e->Data, long(e->DataLength), order) != 0)
                        continue;
                    auto old = exif.findKey(key);
                    if (old != exif.end())
                        exif.erase(old);
                    exif.add(key, v.get());
                } catch (...) {
                    // A tag exiv2 cannot place is left out; the rest still travels.
                }
            }
        }
        if (meta->iptc && meta->iptc->NumberOfItems && meta->iptc->ItemsList)
            ZGflExiv2Detail::FillIptc(*meta->iptc, image->iptcData());
        if (meta->xmp && meta->xmp->Length && meta->xmp->Data) {
            image->setXmpPacket(std::string(reinterpret_cast<const char*>(meta->xmp->Data), meta->xmp->Length));
            image->writeXmpFromPacket(true);
        }
        image->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

bool gfl_detail::EncodeIptc(const GflIptcData* block, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (!block || !block->NumberOfItems || !block->ItemsList)
        return true;
    std::lock_guard<std::mutex> lock(ZGflExiv2Detail::g_exivMutex);
    ZGflExiv2Detail::EnsureExiv2();
    try {
        Exiv2::IptcData iptc;
        ZGflExiv2Detail::FillIptc(*block, iptc);
        if (iptc.empty())
            return true;
        const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
        if (buf.size_ > 0)
            bytes.assign(buf.pData_, buf.pData_ + buf.size_);
        return true;
    } catch (...) {
        return false;
    }
}

bool gfl_detail::ReadExifThumbnail(const std::string& path, std::vector<uint8_t>& jpeg)
{
    std::lock_guard<std::mutex> lock(ZGflExiv2Detail::g_exivMutex);
    ZGflExiv2Detail::EnsureExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        Exiv2::ExifThumbC thumb(image->exifData());
        if (std::string(thumb.mimeType()) != "image/jpeg")
            return false;
        Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ <= 0)
            return false;
        jpeg.assign(buf.pData_, buf.pData_ + buf.size_);
        return true;
    } catch (...) {
        return false;
    }
}

int gfl_detail::ReadExifOrientation(const std::string& path)
{
    std::lock_guard<std::mutex> lock(ZGflExiv2Detail::g_exivMutex);
    ZGflExiv2Detail::EnsureExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return 1;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() < 1)
            return 1;
        long v = it->toLong();
        return v >= 1 && v <= 8 ? int(v) : 1;
    } catch (...) {
        return 1;
    }
}

#pragma GCC diagnostic pop
