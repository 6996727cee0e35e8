#pragma once
// One output file of the picture-file layer: written under a temporary name in the
// target's folder and put in place only when complete.

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>
#include <vector>

#include "ZImage/gfl/ZGflPrivate.h"

// Where OpenImageIO's writers put their bytes: the temporary file, every write
// checked (see ZGflMultiPage.cpp).
class GflFileSink;

struct GflFile
{
    const gfl_detail::FormatEntry* format = nullptr;
    GflSaveParams params{};
    std::string target;
    std::string temp;
    std::unique_ptr<OIIO::ImageOutput> out;
    int pages = 0;
    bool failed = false;
    GflMetadata* meta = nullptr;  // blocks of the first page, written after the pixels
    std::vector<std::string> pageNames;
    GflPsdWriter* psd = nullptr;  // Photoshop files are written by our own writer
    std::unique_ptr<GflFileSink> sink;

    ~GflFile();

    // Removes the temporary file and drops what was written.
    void Discard();
    GflError Create(const char* path);
    GflError AddPage(const GflBitmap* b, GflWriteLineCallback getLine, void* user);
    GflError Finish();

private:
    void KeepMetadata(const GflBitmap* b);
    GflError AddPageImpl(const GflBitmap* b, GflWriteLineCallback getLine, void* user);
};
