/*
 * Turns a picture file into an ImageDef and connects it to the shared ImageStore. GetOrLoad asks
 * the store by path and, on a miss, calls Load, which reads a thumbnail-sized bitmap, rejects
 * unsuitable layouts, fills in size, preview images, metadata and EXIF values, and settles the
 * lens type and focal. Full pixels are not kept here: the lock methods borrow them from the store,
 * which calls back through the thumbnail hook to rebuild the reduced picture. Watch the hasExif
 * flag, which is also set for an assumed focal and steers the getters and Load's last step.
 */
#include "kernel/document/ImageDef.h"

#include "kernel/document/CameraDatabases.h"
#include "kernel/document/ImageDefThumbnail.h"
#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ImageStore.h"
#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"
#include "ZImage/gfl/ZGfl.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace ImageDefDetail
{
const char* const kRawEndings[] = {".ARW", ".CRW", ".CR2", ".RAF", ".NEF", ".DNG", ".SRF",
                                   ".SR2", ".ORF", ".MRW", ".PEF", ".MEF", ".MOS"};

bool EndsWith(const QString& path, const char* ending)
{
    return path.endsWith(QLatin1String(ending), Qt::CaseInsensitive);
}

// The settings of the image module, or the defaults before it started.
const ImageLoadSettings& LoadSettings()
{
    if (const ImageLoadSettings* s = ImageLoadSettings::Global())
        return *s;
    static const ImageLoadSettings defaults;
    return defaults;
}

// The shared store, with the hook through which it makes our reduced pictures.
ImageStore* Store()
{
    // The hook is set once, on the first access from any thread and before the store is returned,
    // so images acquired through Store() find it in place.
    static std::once_flag hook;
    std::call_once(hook, [] { ImageStore::SetThumbnailHook(&ImageDefStoreThumbnail); });
    return ImageStore::instance();
}

// Owners of what the image-file layer hands out during a load.
struct BitmapDeleter
{
    void operator()(GflBitmap* b) const { gflFreeBitmap(b); }
};
struct ExifListDeleter
{
    void operator()(GflExifList* e) const { gflFreeEXIF(e); }
};
struct ExifDataDeleter
{
    void operator()(GflExifData* e) const { gflFreeEXIF2(e); }
};
struct IccDeleter
{
    void operator()(GflIccProfile* p) const { gflFreeICCProfile(p); }
};
struct IptcDeleter
{
    void operator()(GflIptcData* p) const { gflFreeIPTC(p); }
};
struct XmpDeleter
{
    void operator()(GflXmpData* p) const { gflFreeXMP(p); }
};

// Zeroes the record and frees it only when filled is set; Load sets that only after a read that
// returned no error.
class FileInfoGuard
{
public:
    FileInfoGuard() { std::memset(&info, 0, sizeof(info)); }
    ~FileInfoGuard()
    {
        if (filled)
            gflFreeFileInformation(&info);
    }
    GflFileInformation info;
    bool filled = false;
};
} // namespace ImageDefDetail

// A picture is first marked suspect, then PSD-like files with three or more components are let
// through after all. A four-component CMYK psd is accepted while a CMYK TIFF is refused. A
// one-component JPEG is refused for its layout, but the layout test skips PSD-like names, so a
// one-component grey psd passes.
bool IsRefusedPicture(const QString& path, const GflFileInformation& info)
{
    // The length is bounded by the size of the field, in case the text has no terminating zero.
    const QString description =
        QString::fromLatin1(info.Description, qsizetype(qstrnlen(info.Description, sizeof(info.Description))));
    const int components = info.ComponentsPerPixel;
    const bool psdLike = path.endsWith(QLatin1String("psb"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String("psd"), Qt::CaseInsensitive);
    const bool lab = info.ColorModel == GFL_CM_LAB || description.contains(QLatin1String("LAB"), Qt::CaseInsensitive);
    const bool cmyk = info.ColorModel == GFL_CM_CMYK || description.contains(QLatin1String("CMYK"), Qt::CaseInsensitive);
    const bool layout = components != 3 && components != 4 && !psdLike;
    const bool tiled = description == QLatin1String("TIFF tiled");
    const bool suspect = lab || cmyk || layout || tiled;
    if (!suspect)
        return false;
    return !(psdLike && components > 2);
}

ImageDef::ImageDef()
{
    ApplyDefaultFocal();
}

ImageDef::~ImageDef()
{
    delete reduced;
    reduced = nullptr;
    metadata.Clear();
}

QString ImageDef::GetFileName() const
{
    return QFileInfo(fullPath).fileName();
}

QString ImageDef::GetFolder() const
{
    return QFileInfo(fullPath).path();
}

// Because ApplyDefaultFocal sets hasExif too, this can return an assumed focal for a picture
// without EXIF data; 0 means no usable focal.
float ImageDef::GetFocal35mm() const
{
    return HasExif() ? float(exif.focal35) : 0.0f;
}

qint64 ImageDef::GetCaptureTime() const
{
    return HasExif() ? exif.captureTime : 0;
}

float ImageDef::GetExposureValue() const
{
    return HasExif() ? float(exif.exposureValue) : 0.0f;
}

// UnlockImage passes size and depth back to the store, so a caller has to repeat the values it
// locked with.
ZImage* ImageDef::LockImage(int w, int h, bool ownDepth)
{
    return ImageDefDetail::Store()->Acquire(this, w, h, ownDepth);
}

void ImageDef::UnlockImage(int w, int h, bool ownDepth)
{
    ImageDefDetail::Store()->Release(this, w, h, ownDepth);
}

// Locks at the definition's full size, which therefore must not change before the matching
// UnlockImageLevel.
ZImage* ImageDef::LockImageLevel(bool ownDepth)
{
    ZIImageDef& self = *this;
    return ImageDefDetail::Store()->Acquire(this, self.GetWidth(), self.GetHeight(), ownDepth);
}

void ImageDef::UnlockImageLevel(bool ownDepth)
{
    ZIImageDef& self = *this;
    ImageDefDetail::Store()->Release(this, self.GetWidth(), self.GetHeight(), ownDepth);
}

void ImageDef::CopyFrom(const ImageDef& s)
{
    // A self-copy would delete its own reduced picture in the reset below.
    if (&s == this)
        return;
    // Back to the constructor's state first.
    fullPath.clear();
    hasIccProfile = hasIptc = hasXmp = isRaw = isHdr = false;
    height = width = components = bitsPerComponent = 0;
    hasExif = false;
    exif.focal35 = 0.0;
    exif.cropFactor = 0.0;
    lensModel = 0;
    ApplyDefaultFocal();
    fisheyeRadius = fisheyeCoffX = fisheyeCoffY = fisheyeCircleState = 0.0;
    fisheyeCircleFlag = 0;
    reducedMade = false;
    delete reduced;
    reduced = nullptr;

    fullPath = s.fullPath;
    height = s.height;
    width = s.width;
    components = s.components;
    bitsPerComponent = s.bitsPerComponent;
    hasExif = s.hasExif;
    exifText = s.exifText;
    hasIccProfile = s.hasIccProfile;
    hasIptc = s.hasIptc;
    hasXmp = s.hasXmp;
    isRaw = s.isRaw;
    isHdr = s.isHdr;
    lensModel = s.lensModel;
    fisheyeRadius = s.fisheyeRadius;
    fisheyeCoffX = s.fisheyeCoffX;
    fisheyeCoffY = s.fisheyeCoffY;
    fisheyeCircleState = s.fisheyeCircleState;
    fisheyeCircleFlag = s.fisheyeCircleFlag;
    thumbnail = s.thumbnail;
    reducedMade = s.reducedMade;
    exif = s.exif;
    // A deep copy, because each definition deletes its own reduced picture.
    if (s.reduced)
        reduced = new ZImage(*s.reduced);
}

// The constructor's default-focal state (the picture-loading settings' mode). The
// crop factor is set with the focal, so that a picture without any EXIF data, which
// keeps this state, does not carry an unknown crop factor beside a known focal.
void ImageDef::ApplyDefaultFocal()
{
    // A mode other than 1 or 2 leaves focal, lens and hasExif as they are.
    const ImageLoadSettings& s = ImageDefDetail::LoadSettings();
    if (s.focalMode == 1)
    {
        exif.focal35 = float(s.fallbackFocal);
        exif.cropFactor = 1.0;
        lensModel = s.fallbackLens;
        hasExif = true;
    }
    else if (s.focalMode == 2)
    {
        exif.focal35 = float(s.forcedFocal);
        exif.cropFactor = 1.0;
        lensModel = s.forcedLens;
        hasExif = true;
    }
}

bool ImageDef::GetOrLoad(const QString& path, ImageDef*& out, bool thumbnail)
{
    out = nullptr;
    ImageStore* store = ImageDefDetail::Store();
    // A stored definition that is not an ImageDef gives a null out and false, without trying the
    // file. On a miss the file is read before Insert, so two threads can load the same path at
    // once; the second lookup below settles which definition both use.
    if (ZIImageDef* known = store->FindByPath(path))
    {
        out = dynamic_cast<ImageDef*>(known);
        return out != nullptr;
    }
    ImageDef* loaded = nullptr;
    if (!Load(path, loaded, thumbnail) || !loaded)
        return false;
    store->Insert(loaded);
    // Another thread may have inserted its own definition of the same path first:
    // the store's one is the shared one, ours goes.
    ZIImageDef* shared = store->FindByPath(path);
    if (shared && shared != loaded)
    {
        delete loaded;
        out = dynamic_cast<ImageDef*>(shared);
    }
    else
    {
        // Either ours was inserted, or the store's entry for this path has lost its
        // definition and keeps the entry: ours then stays unshared rather than failing.
        out = loaded;
    }
    return out != nullptr;
}

void ImageDef::Release(ImageDef* def)
{
    if (def)
        ImageDefDetail::Store()->FreeUnused(def);
}

// Bitmap, metadata blocks and the new definition are held by owners on the stack, so early returns
// and exceptions free them. The caller owns the definition only when the result is true.
bool ImageDef::Load(const QString& path, ImageDef*& out, bool /*thumbnail*/)
{
    out = nullptr;
    std::unique_ptr<ImageDef> def;
    try
    {
        // Both databases are needed further down: camera properties for the crop factor in
        // ParseExif, lens ids in LookupLensType.
        CameraProperties::Global().Load();
        LensIDProperties::Global().Load();

        const ImageLoadSettings& settings = ImageDefDetail::LoadSettings();
        for (const QString& ending : settings.skippedSuffixes)
        {
            if (path.endsWith(ending, Qt::CaseInsensitive))
                return false;
        }

        GflLoadParams params;
        gflGetDefaultLoadParams(&params);
        ApplyGflLoadParams(&params);
        // Set after ApplyGflLoadParams, so that it cannot replace these values. The default alpha
        // of 255 makes a source without an alpha channel opaque.
        params.Flags |= 0x6430;
        params.ColorModel = GFL_RGBA;
        params.DefaultAlpha = 255;

        const int boxW = settings.thumbnailSize.width();
        const int boxH = settings.thumbnailSize.height();
        ImageDefDetail::FileInfoGuard info;
        GflBitmap* raw = nullptr;
        const QByteArray utf8 = QFile::encodeName(path);
        const GflError code = gflLoadThumbnailUTF8(utf8.constData(), boxW, boxH, &raw, &params, &info.info);
        // Owned before the error test, so that a bitmap delivered along with an error is freed
        // too.
        std::unique_ptr<GflBitmap, ImageDefDetail::BitmapDeleter> bitmap(raw);
        if (code != GFL_NO_ERROR || !bitmap)
        {
            info.filled = code == GFL_NO_ERROR;
            return false;
        }
        info.filled = true;
        if (IsRefusedPicture(path, info.info))
            return false;

        def = std::make_unique<ImageDef>();
        def->fullPath = path;
        def->width = info.info.Width;
        def->height = info.info.Height;
        def->components = info.info.ComponentsPerPixel;
        def->bitsPerComponent = info.info.BitsPerComponent;
        def->storeKey = ImageStore::PathKey(path);

        // The thumbnail's pixels, without taking them from the bitmap.
        const ZImage thumb(bitmap->Width, bitmap->Height, bitmap->Type, bitmap->BitsPerComponent, false,
                           bitmap->Data, int(bitmap->BytesPerLine));

        // Reduced picture: at least the thumbnail box in one direction.
        int u = 32;
        // Finds the largest divisor, from 32 down by halves, that still leaves one side at least
        // as long as the box. With a 128 by 128 box, 3000 by 2000 gives 93 by 62 at 32, which is
        // too small, and 187 by 125 at 16, which is taken. A picture smaller than the box ends at
        // 1 and keeps its size.
        if (!(def->width / 32 >= boxW || def->height / 32 >= boxH))
        {
            while (u > 1)
            {
                u /= 2;
                if (def->width / u >= boxW || def->height / u >= boxH)
                    break;
            }
        }
        // Stretched from the thumbnail's pixels, this is only a first version: reducedMade stays
        // false, so the store's hook can rebuild it from decoded pixels. The qMax keeps a very
        // thin picture from getting a side of 0.
        def->reduced = new ZImage();
        thumb.Resize(*def->reduced, qMax(1, def->width / u), qMax(1, def->height / u), ZImage::InterpolationLinear);

        // Thumbnail centred on a transparent canvas of the box's size.
        ZImage canvas(boxW, boxH, bitmap->Type, bitmap->BitsPerComponent, true);
        // Half the spare room goes on each side: a 128 by 85 thumbnail in a 128 by 128 box starts
        // at 0, 21.
        thumb.CopyTo(canvas, (boxW - bitmap->Width) / 2, (boxH - bitmap->Height) / 2);
        canvas.ToQImage(def->thumbnail);

        def->hasIccProfile = gflBitmapHasICCProfile(bitmap.get());
        def->hasIptc = gflBitmapHasIPTC(bitmap.get());
        def->hasXmp = gflBitmapHasXMP(bitmap.get());
        if (def->hasIccProfile)
        {
            std::unique_ptr<GflIccProfile, ImageDefDetail::IccDeleter> icc(gflBitmapGetICCProfileEx(bitmap.get()));
            def->metadata.SetICC(icc.get());
        }
        if (def->hasIptc)
        {
            std::unique_ptr<GflIptcData, ImageDefDetail::IptcDeleter> iptc(gflBitmapGetIPTC(bitmap.get()));
            def->metadata.SetIPTC(iptc.get());
        }
        if (def->hasXmp)
        {
            std::unique_ptr<GflXmpData, ImageDefDetail::XmpDeleter> xmp(gflBitmapGetXMPEx(bitmap.get()));
            def->metadata.SetXMP(xmp.get());
        }

        for (const char* ending : ImageDefDetail::kRawEndings)
        {
            if (ImageDefDetail::EndsWith(path, ending))
            {
                def->isRaw = true;
                break;
            }
        }
        def->isHdr = ImageDefDetail::EndsWith(path, ".HDR") || ImageDefDetail::EndsWith(path, ".EXR");

        if (gflBitmapHasEXIF(bitmap.get()))
        {
            std::unique_ptr<GflExifList, ImageDefDetail::ExifListDeleter> list(
                gflBitmapGetEXIF(bitmap.get(), GFL_EXIF_WANT_MAKERNOTES));
            std::unique_ptr<GflExifData, ImageDefDetail::ExifDataDeleter> exif2(gflBitmapGetEXIF2(bitmap.get()));
            if (list)
            {
                def->metadata.SetEXIF(exif2.get());
                // This clears the hasExif that the constructor may have set, so in mode 1 a
                // picture whose EXIF data gives no usable focal gets the fallback at the end of
                // Load.
                def->ParseExif(list.get(), exif2.get());
            }
            if (def->hasExif)
            {
                const qint32 r = LookupLensType(def->exif.maker, def->exif.lensId);
                if (r < 0)
                {
                    // With no clear database answer, the 35 mm focal decides: 12 counts as
                    // fisheye, 24 as standard. A focal of 0 means unknown and must not pass as an
                    // extremely short lens.
                    const float f = float(def->exif.focal35);
                    def->lensModel = (f != 0.0f && f < 16.0f) ? 1 : 0;
                }
                else if (r == 1)
                {
                    def->lensModel = 1;
                }
                else if (r == 0)
                {
                    def->lensModel = 0;
                }
            }
        }

        // Mode 1 fills in pictures without a usable focal, mode 2 overrides every picture.
        if (settings.focalMode == 2 || (settings.focalMode == 1 && !def->hasExif))
            def->ApplyDefaultFocal();

        out = def.release();
        return true;
    }
    catch (const ZException&)
    {
    }
    catch (const std::exception&)
    {
    }
    // Both kinds of exception end as a plain false; def has already deleted the half-built
    // definition.
    out = nullptr;
    return false;
}

void ImageDef::ParseExif(const GflExifList* list, const GflExifData* raw)
{
    ParseExifInto(list, raw, exif, exifText, hasExif);
}

qint32 ImageDef::LookupLensType(const QString& maker, const QString& lensId)
{
    return LensIDProperties::Global().Find(maker, lensId);
}
