/*
 * Rebuilds a definition's reduced picture from the first non-empty image the store hands out, at 8
 * bits per component; reducedMade then keeps later images from doing it again.
 */
#include "kernel/document/ImageDefThumbnail.h"

#include "kernel/document/ImageDef.h"
#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ZImage.h"

void ImageDef::FitThumbnail(const ZImage& image)
{
    // reducedMade stays false here, so a later image gets another try.
    if (image.IsEmpty())
        return;
    if (!reduced)
        reduced = new ZImage;
    const ImageLoadSettings* settings = ImageLoadSettings::Global();
    const int tw = settings ? settings->thumbnailSize.width() : 128;
    const int th = settings ? settings->thumbnailSize.height() : 128;
    const int w = image.Width();
    const int h = image.Height();
    // Halve until one side fits, by at most 32.
    int f = 1;
    if (w > tw && h > th) {
        // With a 128 by 128 box, 2000 by 1500 goes through 2, 4 and 8 to 16 and ends at 125 by 93.
        while (f < 32 && w / f > tw && h / f > th)
            f *= 2;
    }
    image.Resize(*reduced, w / f, h / f, ZImage::InterpolationAuto);
    if (reduced->BitsPerComponent() != 8) {
        ZImage eight;
        reduced->ConvertTo(eight, reduced->Type(), 8);
        reduced->Copy(eight);
    }
    reducedMade = true;
}

void ImageDefStoreThumbnail(ZIImageDef* def, ZImage* image)
{
    auto* imageDef = dynamic_cast<ImageDef*>(def);
    if (!imageDef || !image || imageDef->reducedMade)
        return;
    imageDef->FitThumbnail(*image);
}
