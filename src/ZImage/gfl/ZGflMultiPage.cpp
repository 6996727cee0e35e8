// Output files of the picture-file layer: one or more pages written under a
// temporary name, with metadata and page names added, then renamed into place.

#include "DAzido/SaveFile.h"
#include "ZImage/gfl/ZGflFile.h"
#include "ZImage/gfl/ZGflOiio.h"

#include <OpenImageIO/filesystem.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZGflMultiPageDetail
{
// Accepts null. A block counts only when it has content: an EXIF root, at least one IPTC item, or
// XMP of non-zero length. The ICC profile is not considered.
bool HasExivBlocks(const GflMetadata* m)
{
    return m && ((m->exif && m->exif->Root) || (m->iptc && m->iptc->NumberOfItems) || (m->xmp && m->xmp->Length));
}
// A TIFF's directories are edited in place: exiv2 would rewrite the whole file in
// memory and drop every page after the fourth.
bool WriteMetadata(const std::string& path, const GflMetadata* meta, bool tiff)
{
    // Both branches expect a non-null meta; Finish ensures that by asking HasExivBlocks first. The
    // IPTC block is encoded before the TIFF is touched, so a failed encoding leaves the file as it
    // was.
    if (!tiff)
        return gfl_detail::WriteExiv2Metadata(path, meta, false);
    std::vector<uint8_t> iptc;
    return gfl_detail::EncodeIptc(meta->iptc, iptc) && gfl_detail::TiffSetMetadata(path, meta, iptc);
}

// Flushes the file's data to the disk; false when the file cannot be opened or
// the disk refuses (a full or failing disk may only say so here).
bool SyncFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    // close stands left of the && so that it runs even after a failed fsync; otherwise the
    // descriptor would leak.
    ok = (::close(fd) == 0) && ok;
    return ok;
}
} // namespace ZGflMultiPageDetail

// The temporary file as OpenImageIO's writers see it. A failed write is remembered
// and reported by Finish, but never to the writer: the JPEG library ends the whole
// process when its output fails.
class GflFileSink final : public OIIO::Filesystem::IOProxy
{
public:
    // Takes over the descriptor: CloseFile, at the latest from the destructor, closes it.
    GflFileSink(const std::string& path, int fd) : IOProxy(path, Write), m_fd(fd) {}
    ~GflFileSink() override { CloseFile(); }

    const char* proxytype() const override { return "gflfile"; }
    // Writers may close their proxy; the file stays open until Finish.
    void close() override {}

    size_t write(const void* buf, size_t size) override
    {
        size_t n = pwrite(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    // Loops because the kernel may take fewer bytes than asked: of 100 bytes at offset 0 it may
    // take 60, and the next round writes 40 at offset 60. An interrupted call is repeated. After
    // the first real failure m_failed stays set, the disk is no longer touched, and the full size
    // is still returned.
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        const auto* p = static_cast<const uint8_t*>(buf);
        size_t done = 0;
        while (!m_failed && done < size) {
            ssize_t n = ::pwrite(m_fd, p + done, size - done, off_t(offset + int64_t(done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failed = true;
                break;
            }
            done += size_t(n);
        }
        // Grows even when the write failed, so size() agrees with what the writer was told.
        // Rewriting a header at offset 0 leaves it unchanged.
        m_end = std::max(m_end, offset + int64_t(size));
        return size;
    }
    size_t read(void* buf, size_t size) override
    {
        size_t n = pread(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override
    {
        ssize_t n = ::pread(m_fd, buf, size, off_t(offset));
        return n > 0 ? size_t(n) : 0;
    }
    size_t size() const override { return size_t(m_end); }

    bool Failed() const { return m_failed; }
    // Syncs and closes the file; false when any write, the sync or the close failed.
    bool CloseFile()
    {
        // A second call finds the descriptor gone and repeats the remembered result, so the
        // destructor may run after Finish has already closed the file.
        if (m_fd < 0)
            return !m_failed;
        if (::fsync(m_fd) != 0)
            m_failed = true;
        if (::close(m_fd) != 0)
            m_failed = true;
        m_fd = -1;
        return !m_failed;
    }

private:
    int m_fd;
    int64_t m_end = 0;
    bool m_failed = false;
};

// After a successful Finish temp is empty, so Discard has nothing to unlink; in other cases the
// temporary file goes here.
GflFile::~GflFile()
{
    Discard();
    gfl_detail::FreeMetadata(meta);
}

// Works in any state and can be repeated, since each member is cleared once released. The writer
// is closed before the sink is destroyed, because closing may still write through it; the file is
// unlinked last.
void GflFile::Discard()
{
    if (psd) {
        gfl_detail::PsdDestroy(psd);
        psd = nullptr;
    }
    if (out) {
        out->close();
        (void)out->geterror();
        out.reset();
    }
    sink.reset();
    if (!temp.empty()) {
        ::unlink(temp.c_str());
        temp.clear();
    }
}

GflError GflFile::Create(const char* path)
{
    using namespace ZGflMultiPageDetail;
    target = path;
    // Like any save over a file, refuse one the user may not write (renaming
    // over it would otherwise replace it).
    struct stat old;
    // A target that does not exist passes, since stat fails; an existing directory is refused.
    if (::stat(path, &old) == 0 && (S_ISDIR(old.st_mode) || ::access(path, W_OK) != 0))
        return GFL_ERROR_FILE_CREATE;
    std::string pattern = SaveFile::TemporaryPattern(target);
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkostemp replaces the placeholder characters in place, so it needs a writable,
    // null-terminated buffer rather than the string itself.
    name.push_back(0);
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return GFL_ERROR_FILE_CREATE;
    (void)::fchmod(fd, mode_t(gfl_detail::NewFileMode(path)));
    // From here on Discard removes the file, so later failures need no clean-up of their own.
    temp = name.data();
    // Without a sink the writer opens the file by name, and this descriptor is no longer needed.
    if (format->checkedSink)
        sink = std::make_unique<GflFileSink>(temp, fd);
    else
        ::close(fd);
    if (format->ownWriter) {
        GflError e;
        psd = gfl_detail::PsdCreate(std::strcmp(format->name, "psb") == 0, temp, e);
        if (!psd)
            return e;
    }
    return GFL_NO_ERROR;
}

void GflFile::KeepMetadata(const GflBitmap* b)
{
    // AddPageImpl increments pages before calling this, so 1 means the first page; metadata of
    // later pages is ignored. The blocks are deep copies because Finish needs them after the
    // caller's bitmap may be gone.
    if (pages != 1 || !b->MetaData)
        return;
    meta = static_cast<GflMetadata*>(gflMemoryAlloc(sizeof(GflMetadata)));
    if (meta) {
        // The allocation is raw memory; constructing the struct sets its pointers to null,
        // including the two that are not filled here.
        new (meta) GflMetadata();
        meta->exif = gfl_detail::CopyExif(b->MetaData->exif);
        meta->iptc = gfl_detail::CopyIptc(b->MetaData->iptc);
        meta->xmp = gfl_detail::CopyXmp(b->MetaData->xmp);
    }
}

GflError GflFile::AddPage(const GflBitmap* b, GflWriteLineCallback getLine, void* user)
{
    // One failed page spoils the whole file, even if only its parameters were wrong: later pages
    // are refused and Finish discards the output.
    if (failed)
        return GFL_ERROR_FILE_WRITE;
    GflError e = AddPageImpl(b, getLine, user);
    if (e != GFL_NO_ERROR)
        failed = true;
    return e;
}

GflError GflFile::AddPageImpl(const GflBitmap* b, GflWriteLineCallback getLine, void* user)
{
    if (!b)
        return GFL_ERROR_BAD_BITMAP;
    if (!b->Data && !getLine)
        return GFL_ERROR_BAD_PARAMETERS;
    if (pages > 0 && !format->multiPage)
        return GFL_ERROR_BAD_PARAMETERS;
    if (psd) {
        GflError e = gfl_detail::PsdAddPage(psd, b, getLine, user, (params.Flags & GFL_SAVE_ICC_PROFILE) != 0);
        if (e != GFL_NO_ERROR)
            return e;
        ++pages;
        pageNames.push_back(b->Name ? b->Name : "");
        KeepMetadata(b);
        return GFL_NO_ERROR;
    }
    gfl_detail::PageLayout pl;
    GflError e = gfl_detail::PlanPage(*format, *b, pl);
    if (e != GFL_NO_ERROR)
        return e;
    OIIO::ImageSpec spec = gfl_detail::PageSpec(*format, *b, params, pl);
    // The writer is created with the first page; later pages are appended as further subimages of
    // the same open file.
    if (!out) {
        out = OIIO::ImageOutput::create(format->oiioName);
        if (!out) {
            (void)OIIO::geterror();
            return GFL_ERROR_BAD_FORMAT_INDEX;
        }
        out->threads(1);
        // Writers that cannot take the sink write the file themselves.
        if (sink && (!out->supports("ioproxy") || !out->set_ioproxy(sink.get())))
            sink.reset();
        if (!out->open(temp, spec, OIIO::ImageOutput::Create)) {
            (void)out->geterror();
            return GFL_ERROR_FILE_CREATE;
        }
    } else if (!out->open(temp, spec, OIIO::ImageOutput::AppendSubimage)) {
        (void)out->geterror();
        return GFL_ERROR_FILE_WRITE;
    }
    // Counted before the pixels are written. If WritePixels fails the count is too high, but
    // AddPage then sets failed and Finish never uses it.
    ++pages;
    pageNames.push_back(b->Name ? b->Name : "");
    e = gfl_detail::WritePixels(*out, *b, pl, spec.y, getLine, user);
    if (e != GFL_NO_ERROR)
        return e;
    KeepMetadata(b);
    return GFL_NO_ERROR;
}

GflError GflFile::Finish()
{
    // Discard leaves failed alone, so it can still choose the error afterwards.
    if (failed || pages == 0 || (!out && !psd)) {
        Discard();
        return failed ? GFL_ERROR_FILE_WRITE : GFL_ERROR_BAD_PARAMETERS;
    }
    if (psd) {
        GflError e = gfl_detail::PsdFinish(psd, temp);
        gfl_detail::PsdDestroy(psd);
        psd = nullptr;
        if (e != GFL_NO_ERROR) {
            Discard();
            return e;
        }
    } else {
        // The writer must close first, as it may still write into the sink. CloseFile stands left
        // of the && so that it runs even when the writer reported a failure.
        bool ok = out->close();
        (void)out->geterror();
        out.reset();
        if (sink) {
            ok = sink->CloseFile() && ok;
            sink.reset();
        }
        if (!ok) {
            Discard();
            return GFL_ERROR_FILE_WRITE;
        }
    }
    // Runs on the closed temporary file, so a failure here leaves the target untouched.
    if (ZGflMultiPageDetail::HasExivBlocks(meta) && format->exiv2Writes
        && !ZGflMultiPageDetail::WriteMetadata(temp, meta, format->tiffLayout)) {
        Discard();
        return GFL_ERROR_FILE_WRITE;
    }
    // One named page is enough: for names "" and "B" the list is passed on, and the empty entry
    // leaves the first page alone.
    const bool named = std::any_of(pageNames.begin(), pageNames.end(), [](const std::string& n) { return !n.empty(); });
    if (named && format->tiffLayout && !gfl_detail::TiffSetPageNames(temp, pageNames)) {
        Discard();
        return GFL_ERROR_FILE_WRITE;
    }
    // Synced before the rename, so the target name does not come to stand for data that has not
    // reached the disk. Until the rename succeeds, an old target stays intact.
    if (!ZGflMultiPageDetail::SyncFile(temp) || ::rename(temp.c_str(), target.c_str()) != 0) {
        Discard();
        return GFL_ERROR_FILE_WRITE;
    }
    // The temporary name no longer exists; clearing it keeps the destructor from unlinking it.
    temp.clear();
    return GFL_NO_ERROR;
}

GflError gflFileCreateUTF8(GflFileHandle* handle, const char* path, uint32_t pictureCount, const GflSaveParams* params)
{
    if (!handle)
        return GFL_ERROR_BAD_PARAMETERS;
    *handle = nullptr;
    if (!path || !path[0] || !params || pictureCount == 0)
        return GFL_ERROR_BAD_PARAMETERS;
    gfl_detail::EnsureOiioSetup();
    const auto* f = gfl_detail::Format(params->FormatIndex);
    // pictureCount is only compared with what the format allows and is not stored; AddPageImpl
    // checks the pages that really arrive.
    if (!f || !f->writable || (pictureCount > 1 && !f->multiPage))
        return GFL_ERROR_BAD_FORMAT_INDEX;
    auto file = std::make_unique<GflFile>();
    file->format = f;
    file->params = *params;
    GflError e = file->Create(path);
    // Returning destroys the GflFile, whose destructor removes a temporary file already created.
    if (e != GFL_NO_ERROR)
        return e;
    *handle = file.release();
    return GFL_NO_ERROR;
}

GflError gflFileAddPicture(GflFileHandle handle, const GflBitmap* bitmap)
{
    if (!handle)
        return GFL_ERROR_BAD_PARAMETERS;
    return handle->AddPage(bitmap, handle->params.GetLine, handle->params.GetLineParams);
}

GflError gflFileClose(GflFileHandle handle)
{
    if (!handle)
        return GFL_ERROR_BAD_PARAMETERS;
    // The handle is deleted whatever Finish returns, so it must not be used again, even after an
    // error.
    GflError e = handle->Finish();
    delete handle;
    return e;
}
