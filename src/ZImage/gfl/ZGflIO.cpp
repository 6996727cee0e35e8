// Decoding and encoding of the picture-file layer (being filled in).
#include "ZGflPrivate.h"

void gfl_detail::EnsureOiioSetup() {}

GflError gflLoadBitmapUTF8(const char*, GflBitmap** bitmap, const GflLoadParams*, GflFileInformation*)
{
    if (bitmap)
        *bitmap = nullptr;
    return GFL_ERROR_UNKNOWN_FORMAT;
}

GflError gflLoadThumbnailUTF8(const char*, int32_t, int32_t, GflBitmap** bitmap, const GflLoadParams*,
                              GflFileInformation*)
{
    if (bitmap)
        *bitmap = nullptr;
    return GFL_ERROR_UNKNOWN_FORMAT;
}

GflError gflGetFileInformationUTF8(const char*, int32_t, GflFileInformation*)
{
    return GFL_ERROR_UNKNOWN_FORMAT;
}

GflError gflSaveBitmapUTF8(const char*, const GflBitmap*, const GflSaveParams*)
{
    return GFL_ERROR_BAD_FORMAT_INDEX;
}

GflError gflFileCreateUTF8(GflFileHandle* handle, const char*, uint32_t, const GflSaveParams*)
{
    if (handle)
        *handle = nullptr;
    return GFL_ERROR_BAD_FORMAT_INDEX;
}

GflError gflFileAddPicture(GflFileHandle, const GflBitmap*)
{
    return GFL_ERROR_BAD_PARAMETERS;
}

void gflFileClose(GflFileHandle) {}
