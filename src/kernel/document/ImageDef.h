#pragma once
// One source picture file: path, size and depth, thumbnail, camera values and
// metadata blocks. Definitions are shared process-wide by path through the shared
// picture store, which also hands out the decoded pixels at any size.

#include "kernel/document/ImageExif.h"
#include "ZImage/ImageMetadata.h"
#include "ZImage/ZIImageDef.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QImage>

class ZImage;
struct GflExifList;
struct GflExifData;
struct GflFileInformation;

// Lab, CMYK, layouts other than RGB / RGBA and tiled TIFF are not loaded, except
// PSD-like files (names ending in psd or psb) with more than two components.
bool IsRefusedPicture(const QString& path, const GflFileInformation& info);

class ImageDef : public QObject, public ZIImageDef
{
    Q_OBJECT
public:
    ImageDef();
    ~ImageDef() override;
    ImageDef(const ImageDef&) = delete;
    ImageDef& operator=(const ImageDef&) = delete;

    QImage& GetThumbnail() override { return thumbnail; }
    QString GetFullPath() const override { return fullPath; }
    QString GetFileName() const override;
    QString GetFolder() const override;
    int GetHeight() const override { return height; }
    int GetWidth() const override { return width; }
    int GetComponents() const override { return components; }
    int GetBitsPerComponent() const override { return bitsPerComponent; }
    bool HasExif() const override { return hasExif; }
    bool HasIccProfile() const override { return hasIccProfile; }
    bool IsRaw() const override { return isRaw; }
    float GetFocal35mm() const override;
    qint64 GetCaptureTime() const override;
    float GetExposureValue() const override;
    ZImage* LockImage(int width, int height, bool ownDepth) override;
    void UnlockImage(int width, int height, bool ownDepth) override;
    ZImage* LockImageLevel(bool ownDepth) override;
    void UnlockImageLevel(bool ownDepth) override;

    // Makes this definition a copy of source, except its metadata and store key.
    void CopyFrom(const ImageDef& source);

    // The shared definition of the path, loaded when the store has none.
    static bool GetOrLoad(const QString& path, ImageDef*& out, bool thumbnail = true);
    // The store drops the decoded pixels it holds for the definition.
    static void Release(ImageDef* def);
    // The loader behind GetOrLoad: a new, unshared definition.
    static bool Load(const QString& path, ImageDef*& out, bool thumbnail = true);

    // Takes the metadata record and marks the metadata present.
    void SetExif(const ImageExif& record);

    // Fills exif, exifText and hasExif from the picture's EXIF data.
    void ParseExif(const GflExifList* list, const GflExifData* raw);
    // Type of the lens in the lens database (0, 1, 2), -1 when unknown or ambiguous.
    static qint32 LookupLensType(const QString& maker, const QString& lensId);

    // Rebuilds `reduced` from decoded pixels (the shared store calls it once).
    void FitThumbnail(const ZImage& image);

    QString fullPath;
    int height = 0;
    int width = 0;
    int components = 0;
    int bitsPerComponent = 0;
    bool hasExif = false;
    ImageExif exif;
    QString exifText;
    bool hasIccProfile = false;
    bool hasIptc = false;
    bool hasXmp = false;
    bool isRaw = false;
    bool isHdr = false;
    ImageMetadata metadata;
    qint32 lensModel = 0; // 0 standard, 1 fisheye, 2 equirectangular, 3 flat
    double fisheyeRadius = 0.0;
    double fisheyeCoffX = 0.0;
    double fisheyeCoffY = 0.0;
    double fisheyeCircleState = 0.0;
    qint32 fisheyeCircleFlag = 0;
    QImage thumbnail;
    bool reducedMade = false;
    ZImage* reduced = nullptr; // owned; 8 bits per component
    QString storeKey;

private:
    void ApplyDefaultFocal();
};
