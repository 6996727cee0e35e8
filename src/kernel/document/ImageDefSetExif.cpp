/*
 * Replaces a definition's camera values with a ready record, leaving exifText and lensModel
 * unchanged.
 */
#include "kernel/document/ImageDef.h"

void ImageDef::SetExif(const ImageExif& record)
{
    exif = record;
    hasExif = true;
}
