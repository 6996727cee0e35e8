#pragma once
// Spill files of cached-image blocks: the block's bytes LZO1X-1 compressed, or the
// bytes themselves when they do not compress; the file's size tells which (a
// compressed file is always shorter than the block).

#include <cstddef>
#include <cstdint>

class ZImageCachedBloc;

namespace CacheSpill
{
// Writes the block's byteSize bytes at data into its spill file (asking the
// temporary-file manager for a path at the first spill), then marks it clean and
// on disk. Throws ZException ("No more space in temporary folder", or a write
// failure naming the file) and leaves the record's flags unchanged on failure.
void Spill(ZImageCachedBloc& record, const uint8_t* data);
// Reads the spill file back into data (byteSize bytes). Throws ZException when the
// file cannot be read or does not give back exactly byteSize bytes.
void Reload(ZImageCachedBloc& record, uint8_t* data);

// The compressed form of n bytes in a per-thread buffer; *size receives its length,
// which is n (and the result is data itself) when compression does not shrink it.
const uint8_t* Compress(const uint8_t* data, size_t n, size_t* size);
// Undoes Compress: true when exactly n bytes came out.
bool Decompress(const uint8_t* packed, size_t size, uint8_t* out, size_t n);
}
