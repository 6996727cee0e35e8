#pragma once
// The disk-backed image that carries every full-size intermediate image.
//
// Rows are cut into blocks of whole rows. A block lives in one block of the
// process-wide memory pool while it is used and is written, LZO-compressed, to a
// temporary file of its own when the pool needs its memory for another block; a
// block never written reads as zero bytes. Many threads may take rows at once:
// a resident block is reached without a lock, through the pool block's atomic use
// count; loading and eviction of a block take that block's own entry mutex.
//
// Pixel types are the image-file layer's codes (2 grey, 16 RGB, 32 RGBA), with
// 8/16-bit unsigned or 32-bit float components, interleaved; rows are padded to a
// multiple of 4 bytes.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

#include "DAzido/ZOmp.h"
#include "ZImage/ZImage.h"

struct ZPoolMemBloc;
class ImageMetadata;
class ZImageVirtual;
class ZImageVirtualLayer;

// Bytes written to and read from block spill files, process-wide.
// The final renderer reads them for its timing report and resets them.
extern std::atomic<uint64_t> BlocWriteBytes;
extern std::atomic<uint64_t> BlocReadBytes;

// One block of rows of a cached image.
class ZImageCachedBloc
{
public:
    ZImageCachedBloc() = default;
    // Removes the spill file; never throws. The image gives the pool block back first.
    ~ZImageCachedBloc();
    ZImageCachedBloc(const ZImageCachedBloc&) = delete;
    ZImageCachedBloc& operator=(const ZImageCachedBloc&) = delete;

    // Rows were taken for writing since the block was last loaded: memory holds the only copy.
    std::atomic<bool> dirty{false};
    // The spill file holds the block's content (entry mutex).
    bool onDisk = false;
    // Adler-32 of the spill file's bytes, checked at reload so a damaged file is never read as pixels.
    uint32_t spillChecksum = 0;
    // The pool block holding the rows while the block is in memory.
    std::atomic<ZPoolMemBloc*> poolBlock{nullptr};
    // Set last when a load ends, cleared first when an eviction starts.
    std::atomic<bool> resident{false};
    // Guards loading and eviction of this block.
    ZOmpMutex mutex;
    // Spill file, asked for at the first spill and kept for the record's life.
    QString tempFile;
    // Bytes of pixel data in the block.
    int64_t byteSize = 0;
    // Bytes per row of the image (the rows of the block are byteSize / lineBytes).
    int lineBytes = 0;
    // A block first loaded by an overwrite take skips its zero fill: every row not yet
    // taken for overwriting is zeroed before any other take, or an eviction, reaches it.
    // Set under the entry mutex before the block shows resident; cleared (release) once
    // the zeros are written.
    std::atomic<bool> fillPending{false};
    // One bit per row of the block: taken for overwriting, or zeroed by the fill.
    // Allocated at the first load that skips the fill; kept for the record's life.
    std::unique_ptr<std::atomic<uint64_t>[]> rowsCovered;
};

class ZImageCached
{
public:
    ZImageCached();
    ZImageCached(int width, int height, int pixelType, int bitsPerComponent);
    // The source on a canvas dw columns and dh rows larger, with column doubledColumn drawn
    // twice when it is not -1 (see Copy).
    ZImageCached(const ZImageCached& source, int dw = 0, int dh = 0, int doubledColumn = -1);
    ZImageCached& operator=(const ZImageCached& source);
    virtual ~ZImageCached();

    // ---- Layout, creation and release
    // (Re)creates the image with no content: every row reads as zero bytes until written.
    // Throws "Not enough space for one line in one block" when one row does not fit a pool block.
    void Create(int width, int height, int pixelType, int bitsPerComponent);
    // Undoes outstanding whole-image locks (their copies are dropped), gives every block back
    // to the pool and removes the spill files. Geometry is kept. Never throws.
    void FreeBitmap();
    // FreeBitmap, then a fresh, all-zero content of the same geometry.
    void ClearBitmap();
    // Exchanges geometry and blocks with other, in place of a copy. Neither image may have
    // a whole-image lock or a row taken; throws "Invalid Parameter" when one is locked.
    void Swap(ZImageCached& other);
    // True when the image has a size and a block table (rows may be taken).
    bool IsValid() const;
    // True when every row reads as zeros because none was taken for writing since the image
    // was created or cleared (and no whole-image lock is out). Not while rows are being taken.
    bool IsBlank() const;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BytesPerPixel() const { return m_bytesPerPixel; }
    int BytesPerLine() const { return m_bytesPerLine; }
    int BitsPerComponent() const { return m_bitsPerComponent; }
    int Components() const { return m_components; }
    int PixelType() const { return m_pixelType; }
    int LinesPerBlock() const { return m_linesPerBlock; }
    int BlockCount() const { return m_blockCount; }
    // Block record b (tests and statistics); null when there is no block table.
    const ZImageCachedBloc* Bloc(int b) const;

    // ---- Row access
    // Address of row y (BytesPerLine bytes, valid until the matching ReleaseLine). Takes one
    // reference on the row's block, loading or zero-filling it when needed; with write the
    // block is marked dirty. Every take is matched by exactly one ReleaseLine of the same row.
    // Throws "No more block freeable ..." when every pool block is held, "No more space in
    // temporary folder" when a victim cannot be spilled, and an I/O message when a spill file
    // cannot be written or read back.
    uint8_t* LockLine(int y, bool write);
    uint8_t* LockLineDirty(int y) { return LockLine(y, true); }
    uint8_t* LockLineConst(int y) { return LockLine(y, false); }
    uint8_t* GetLineWrite(int y) { return LockLine(y, true); }
    uint8_t* GetLineRead(int y) { return LockLine(y, false); }
    // As a write take, for a caller that writes every byte of the row (padding included)
    // before its ReleaseLine, and that can no longer fail between the take and the last
    // byte written: a block met for the first time is not zero-filled, and the block's other
    // rows are zeroed only when something else takes them (or the block is evicted).
    uint8_t* LockLineOverwrite(int y);
    uint8_t* GetLineOverwrite(int y) { return LockLineOverwrite(y); }
    // Gives back one reference on row y's block.
    void ReleaseLine(int y);

    // ---- Whole-image lock and zones
    // The whole image as one ZImage: a view on the block of a one-block image, otherwise a
    // copy that is written back at the last Unlock when any Lock asked for writing.
    ZImage* Lock(bool write);
    void Unlock();
    // The image Lock returns; its address is fixed for this object's life.
    ZImage* GetLockedImage() { return &m_lockedImage; }
    int LockCount() const { return m_lockCount; }
    // Copies the zone (x, y, w, h) into dest (re-created in this image's format).
    void GetZone(int x, int y, int w, int h, ZImage* dest);
    // Pastes the whole source (this image's format) with its top-left pixel at (x, y).
    void SetZone(const ZImage* source, int x, int y);
    // The whole image into dest, rows copied in parallel; dest keeps its buffer when it
    // already has this image's size and format (a picture reused from frame to frame).
    void CopyInto(ZImage& dest);

    // ---- Copies
    void Copy(const ZImageCached& source, int dw = 0, int dh = 0, int doubledColumn = -1);
    // Copies the rectangle (x, y, w, h), clipped to dest, into dest at (dx, dy), converting
    // type and depth when they differ.
    void CropCopyTo(int x, int y, int w, int h, ZImageCached* dest, int dx, int dy) const;
    void ConvertTo(ZImageCached* dest, int pixelType, int bitsPerComponent) const;
    // dest becomes a grey image of depth bits holding this RGBA image's alpha.
    void ExtractAlpha(ZImageCached* dest, int bitsPerComponent) const;

    // ---- Saving, row by row
    void Save(const QString& fileName, const QString& format, int level, bool dropAlpha, int x, int y,
              int resolution, const ImageMetadata* metadata);
    void SaveLayer(ZImageVirtualLayer* file, const QString& layerName, bool dropAlpha, int x, int y,
                   int resolution, const ImageMetadata* metadata);
    // Row provider of the two saves (user = the image being saved).
    static int32_t VirtualWriterCB(uint8_t** line, int32_t y, int32_t value, void* user);

    // ---- Bilinear resize into dest (created beforehand with this image's type and depth).
    // Offsets are fractions of a destination pixel; wrap joins the last column to the first.
    // A source of a depth other than 8, 16 or 32 bits leaves dest alone.
    void ResizeBili(ZImageCached* dest, bool wrap, float offsetX, float offsetY);

    // ---- Reduced previews: every destination pixel is the mean of an f x f box, the grid
    // shifted by (ox, oy); RGBA is averaged with alpha as weight.
    void CreatePreview(ZImageCached* dest, int f, int ox, int oy);
    void CreatePreview(ZImage& dest, int f, int ox, int oy);
    template <typename T> void CreatePreviewGREY(ZImage& dest, int f, int ox, int oy);
    template <typename T> void CreatePreviewRGB(ZImage& dest, int f, int ox, int oy);
    template <typename T> void CreatePreviewRGBA(ZImage& dest, int f, int ox, int oy, int fullScale);
    // The whole image brought to width x height in memory.
    void ResizeTo(ZImage& dest, int width, int height);

    // ---- Blending and alpha
    // Lays this image over dest with its top-left pixel at (x, y), blended by alpha when
    // this image is RGBA, copied (converted) otherwise.
    void BlendTo(ZImageCached* dest, int x, int y) const;
    // Replaces this RGBA image's alpha with the samples of a grey image of the same size.
    void SetAlpha(const ZImageCached* alpha);

private:
    friend class ZCachedRows;
    template <typename T>
    void ResizeBiliTyped(ZImageCached* dest, bool wrap, float offsetX, float offsetY);
    template <typename T, int N> void PreviewPass(ZImage& dest, int f, int ox, int oy, float fullScale,
                                                  const char* method);
    enum class Take { Read, Write, Overwrite };
    uint8_t* TakeLine(int y, Take how);
    // Row y of a block the caller holds a reference on, taken the same way (no new reference).
    uint8_t* HeldLine(int y, Take how);
    // Whether row y's block is in memory (a hint: it may change at once).
    bool Resident(int y) const;
    uint8_t* LoadBlock(ZImageCachedBloc& e, Take how, int row);
    void UndoOneLock();
    void BuildTable();
    // Drops this image's content and takes over the other's table and geometry.
    void TakeContent(ZImageCached& other);
    // The part the two saves share: the stream bitmap made and described (named when
    // layerName is given), then handed to write; a row failure is thrown again after it.
    template <typename Write>
    void SaveStream(bool dropAlpha, int x, int y, int resolution, const ImageMetadata* metadata,
                    const QString* layerName, Write write);

    int m_width = 0;
    int m_height = 0;
    uint16_t m_bytesPerPixel = 0;
    int m_bytesPerLine = 0;
    uint16_t m_bitsPerComponent = 0;
    uint16_t m_components = 0;
    uint16_t m_pixelType = 0;
    int m_linesPerBlock = 0;
    int m_blockCount = 0;
    ZImageCachedBloc* m_blocks = nullptr;

    ZImage m_lockedImage;
    int m_lockCount = 0;
    ZOmpMutex m_mutex;
    bool m_writeLocked = false;

    uint8_t* m_saveRow = nullptr;
    bool m_dropAlpha = false;
    // A row failure inside the file layer's call, thrown again once the call is back.
    std::exception_ptr m_saveFailure;
};

// Takes one row for the scope and gives it back on every way out.
class ZCachedLine
{
public:
    // Tag of a take for a full overwrite (see ZImageCached::LockLineOverwrite).
    struct OverwriteTag {};
    static constexpr OverwriteTag Overwrite{};

    ZCachedLine(ZImageCached& image, int y, bool write)
        : m_image(&image), m_y(y), m_data(image.LockLine(y, write)) {}
    ZCachedLine(ZImageCached& image, int y, OverwriteTag)
        : m_image(&image), m_y(y), m_data(image.LockLineOverwrite(y)) {}
    ZCachedLine(const ZImageCached& image, int y)
        : ZCachedLine(const_cast<ZImageCached&>(image), y, false) {}
    ~ZCachedLine() { m_image->ReleaseLine(m_y); }
    ZCachedLine(const ZCachedLine&) = delete;
    ZCachedLine& operator=(const ZCachedLine&) = delete;

    uint8_t* Data() const { return m_data; }
    template <typename T> T* As() const { return reinterpret_cast<T*>(m_data); }

private:
    ZImageCached* m_image;
    int m_y;
    uint8_t* m_data;
};

// Rows of one image taken in turn by one thread, as a row loop's share: the block of the
// last row stays taken until a row of another block is asked for, or Drop, so the rows
// of a block cost one reference on it instead of one each (threads going down the same
// block no longer pass its use count between them row after row). A row's address is
// valid until the next Row or Drop; the block is given back on every way out.
// The cursors one thread uses in turn may be linked: one that has to load its block
// first gives back the others' blocks (their rows' addresses go with them), so that
// they need no more pool blocks at once than a row of each taken and released in turn.
class ZCachedRows
{
public:
    enum class Mode { Read, Write, Overwrite };

    ZCachedRows() = default;
    ZCachedRows(ZImageCached& image, Mode mode) : m_image(&image), m_mode(mode) {}
    ~ZCachedRows() { Drop(); }
    // Linked cursors are not moved (their links would point at the old places).
    ZCachedRows(ZCachedRows&& other) noexcept { *this = std::move(other); }
    ZCachedRows& operator=(ZCachedRows&& other) noexcept
    {
        if (this != &other) {
            Drop();
            m_image = other.m_image;
            m_mode = other.m_mode;
            m_held = other.m_held;
            other.m_held = -1;
        }
        return *this;
    }

    // Adds other to this cursor's ring of linked cursors (each in at most one ring).
    void Link(ZCachedRows& other)
    {
        std::swap(m_next, other.m_next);
    }

    // Row y. Overwrite as LockLineOverwrite: every byte of the row is written before the
    // next Row or Drop, with nothing left that can fail.
    uint8_t* Row(int y)
    {
        const ZImageCached::Take how = m_mode == Mode::Read    ? ZImageCached::Take::Read
                                       : m_mode == Mode::Write ? ZImageCached::Take::Write
                                                               : ZImageCached::Take::Overwrite;
        if (m_held >= 0 && y / m_image->m_linesPerBlock == m_held / m_image->m_linesPerBlock)
            return m_image->HeldLine(y, how);
        if (!m_image->Resident(y))
            for (ZCachedRows* c = m_next; c != this; c = c->m_next)
                c->Drop();
        // The new block is taken before the old one goes: a failing take keeps the old.
        uint8_t* data = m_image->TakeLine(y, how);
        Drop();
        m_held = y;
        return data;
    }
    template <typename T> T* As(int y) { return reinterpret_cast<T*>(Row(y)); }

    // Whether Row(y) would have to load a block into the pool (a hint, as Resident).
    bool Loads(int y) const
    {
        if (m_held >= 0 && y / m_image->m_linesPerBlock == m_held / m_image->m_linesPerBlock)
            return false;
        return !m_image->Resident(y);
    }

    // Gives the block back (nothing when none is held).
    void Drop()
    {
        if (m_held >= 0)
            m_image->ReleaseLine(m_held);
        m_held = -1;
    }

private:
    ZImageCached* m_image = nullptr;
    Mode m_mode = Mode::Read;
    // A row of the block held, -1 for none.
    int m_held = -1;
    ZCachedRows* m_next = this;
};
