#pragma once
// Glue between the image core and the picture-file layer: the allocator handed to
// the layer, format options per level, and library/disk failures as ZException.

#include <cstddef>
#include <QtCore/QString>

#include "ZImage/gfl/ZGfl.h"

namespace ImageModule
{
// The C library's allocator; `where` names the allocating site and is ignored.
// These are the callbacks given to gflLibraryInitEx, and the image core allocates
// its bitmap records and pixel buffers with them, so the layer may free either.
void* GflAlloc(size_t size, const char* where = nullptr);
void* GflRealloc(void* block, size_t size, const char* where = nullptr);
void GflFree(void* block, const char* where = nullptr);
}

// Lower-cases a format name and maps "jpg" to "jpeg", "tif" to "tiff", "hdr" to "hdri".
QString NormaliseGflFormatName(const QString& format);

// The format's option for a level (format name lower-case and normalised);
// level -1 keeps the defaults. Never throws.
void SetFormatSaveParams(const QString& format, int level, GflSaveParams* params);

// Name of a library code ("GFL_ERROR_FILE_OPEN", ..., "GFL_UNKNOWN_ERROR").
QString GflErrorName(int code);

// Returns for code 0; otherwise throws "Error GFL : "<name>"" (plus the file's
// absolute path on a second line when fileName is not empty) with the context.
void ThrowGflError(int code, const QString& fileName, const QString& context);

// After a failed write: throws when the disk holding the file's folder has fewer
// than bytesNeeded free bytes, or when the file cannot be written; else returns.
// Never creates or changes the file.
void ThrowWriteError(const QString& fileName, qint64 bytesNeeded, const QString& context);

// Throws (empty context) when the file does not exist.
void ThrowFileNotFound(const QString& path);
