// libFuzzer target: any bytes as a picture file through every load entry point of
// the picture-file layer. Build and run: see fuzz/CMakeLists.txt. (OpenImageIO's
// PNG reader leaks a text on some libpng errors: run with ASAN_OPTIONS=detect_leaks=0.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFolder.h"
#include "ZImage/gfl/ZGfl.h"

namespace ZImageLoadFuzz
{
// The input is written to one file in a private folder of this process.
const std::string& InputPath()
{
    static const std::string path = FuzzFolder::Get().filePath(QStringLiteral("input")).toStdString();
    return path;
}

void Free(GflBitmap*& b)
{
    gflFreeBitmap(b);
    b = nullptr;
}
} // namespace ZImageLoadFuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        gflLibraryInitEx(nullptr, nullptr, nullptr, nullptr);
        // Refuse pictures a fuzzer's file claims but no test machine should give.
        gflSetDecodeMemoryLimit(uint64_t(256) << 20);
        return true;
    }();
    (void)ready;
    const std::string& path = ZImageLoadFuzz::InputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return 0;

    GflFileInformation info;
    if (gflGetFileInformationUTF8(path.c_str(), -1, &info) == GFL_NO_ERROR)
        gflFreeFileInformation(&info);

    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    GflBitmap* b = nullptr;
    gflLoadBitmapUTF8(path.c_str(), &b, &p, nullptr);
    ZImageLoadFuzz::Free(b);

    p.Flags |= GFL_LOAD_METADATA | GFL_LOAD_ORIGINAL_DEPTH;
    if (gflLoadBitmapUTF8(path.c_str(), &b, &p, &info) == GFL_NO_ERROR) {
        if (GflExifList* exif = gflBitmapGetEXIF(b, GFL_EXIF_WANT_MAKERNOTES))
            gflFreeEXIF(exif);
    }
    ZImageLoadFuzz::Free(b);

    gflGetDefaultLoadParams(&p);
    p.Flags |= GFL_LOAD_EMBEDDED_THUMBNAIL | GFL_LOAD_ORIENT_THUMBNAIL | GFL_LOAD_METADATA;
    gflLoadThumbnailUTF8(path.c_str(), 64, 48, &b, &p, &info);
    ZImageLoadFuzz::Free(b);
    return 0;
}
