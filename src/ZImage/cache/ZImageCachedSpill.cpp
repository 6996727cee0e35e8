/*
 * Moves one block's bytes between memory and its spill file. Spill packs the block, takes a
 * checksum of the exact bytes to be written, writes them, and updates the record only once the
 * file is closed without error. Reload uses the file's size to choose between a direct read and a
 * read followed by unpacking, and compares the checksum before any unpacking. Packing and
 * unpacking share one buffer per thread, so a packed result lasts only until the same thread next
 * asks for that buffer. A record has to be spilled before it is reloaded, because its path and
 * checksum are set there.
 */
#include "ZImage/cache/ZImageCachedSpill.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lzo/lzo1x.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include "DAzido/TempFileManager.h"
#include "DAzido/ZException.h"
#include "ZImage/cache/ZImageCached.h"

namespace ZImageCachedSpillDetail
{
// Moves all n bytes through call (a ::read or ::write), going on after interruptions
// and short transfers: 0 or the errno; EIO when the file ends first.
template <typename Byte, typename Call>
int TransferAll(int fd, Byte* data, size_t n, Call call)
{
    while (n > 0) {
        const ssize_t done = call(fd, data, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A read returns 0 at the end of the file; without this exit the loop would spin forever
        // on a file that is too short.
        if (done == 0)
            return EIO;
        // With 100 bytes asked and 60 moved, the next call asks for the remaining 40 at data + 60.
        data += done;
        n -= size_t(done);
    }
    return 0;
}
} // namespace ZImageCachedSpillDetail

namespace
{
struct ThreadBuffers
{
    std::unique_ptr<uint8_t[]> work;
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;

    uint8_t* Work()
    {
        if (!work)
            work.reset(new uint8_t[LZO1X_1_MEM_COMPRESS]);
        return work.get();
    }
    // Grows but never shrinks, and does not keep the old content. The old buffer goes before the
    // new one is allocated, so the two never coexist, and capacity is 0 meanwhile so that a failed
    // allocation leaves a consistent empty state.
    uint8_t* Data(size_t bytes)
    {
        if (capacity < bytes) {
            data.reset();
            capacity = 0;
            data.reset(new uint8_t[bytes]);
            capacity = bytes;
        }
        return data.get();
    }
};

thread_local ThreadBuffers t_buffers;

void InitLzo()
{
    static std::once_flag once;
    std::call_once(once, [] { lzo_init(); });
}

// LZO1X's own bound for incompressible input.
size_t CompressBound(size_t n)
{
    // For 1600 bytes this gives 1600 + 100 + 67 = 1767.
    return n + n / 16 + 64 + 3;
}

// text: marked with QT_TRANSLATE_NOOP("ZException", ...) and translated here, after
// the caller has read errno; %1 is the path.
QString IoMessage(const char* text, const QString& path, int error)
{
    QString message = ZTr("ZException", text).arg(path);
    // Error 0 means that no system call failed but the file's size or content is wrong; the
    // message then carries no system text.
    if (error)
        message += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    return message;
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }
    // Closes now and reports a failed close (a deferred write error).
    int Close()
    {
        const int fd = m_fd;
        // Cleared before the close, so the destructor cannot close the same number again after
        // another thread has been given it.
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

int WriteAll(int fd, const uint8_t* data, size_t n)
{
    return ZImageCachedSpillDetail::TransferAll(
        fd, data, n, [](int f, const uint8_t* d, size_t k) { return ::write(f, d, k); });
}

int ReadAll(int fd, uint8_t* data, size_t n)
{
    return ZImageCachedSpillDetail::TransferAll(
        fd, data, n, [](int f, uint8_t* d, size_t k) { return ::read(f, d, k); });
}
}

const uint8_t* CacheSpill::Compress(const uint8_t* data, size_t n, size_t* size)
{
    InitLzo();
    uint8_t* out = t_buffers.Data(CompressBound(n));
    lzo_uint packed = 0;
    const int rc = lzo1x_1_compress(data, lzo_uint(n), out, &packed, t_buffers.Work());
    // A result of exactly n bytes counts as not shrunk, because a length of n is what marks raw
    // bytes.
    if (rc != LZO_E_OK || packed >= n) {
        *size = n;
        return data;
    }
    *size = size_t(packed);
    return out;
}

bool CacheSpill::Decompress(const uint8_t* packed, size_t size, uint8_t* out, size_t n)
{
    if (size == n) {
        if (packed != out)
            std::memcpy(out, packed, n);
        return true;
    }
    if (size > n)
        return false;
    InitLzo();
    // On entry this is the room in out, which the decompressor may not exceed; on return it is the
    // count produced.
    lzo_uint produced = lzo_uint(n);
    const int rc = lzo1x_decompress_safe(packed, lzo_uint(size), out, &produced, nullptr);
    return rc == LZO_E_OK && produced == n;
}

void CacheSpill::Spill(ZImageCachedBloc& record, const uint8_t* data)
{
    const size_t n = size_t(record.byteSize);
    if (record.tempFile.isEmpty()) {
        record.tempFile = TempFileManager::instance()->NewTempFile(uint64_t(n));
        if (record.tempFile.isEmpty())
            ZTHROW_TR("ZException", "No more space in temporary folder");
    }

    size_t size = 0;
    const uint8_t* packed = Compress(data, n, &size);

    const uint32_t checksum = uint32_t(lzo_adler32(1, packed, lzo_uint(size)));
    const QByteArray path = QFile::encodeName(record.tempFile);
    // There is no O_CREAT, so the file must already exist. O_TRUNC drops an earlier, longer spill,
    // whose leftover tail would falsify the size Reload depends on.
    Fd fd(::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        ZTHROW(IoMessage(QT_TRANSLATE_NOOP("ZException", "Cannot write into temporary file \"%1\""), record.tempFile, errno));
    int error = WriteAll(fd.Get(), packed, size);
    const int closeError = fd.Close();
    // The first failure is the one reported; a close error counts only when every write went
    // through.
    if (!error)
        error = closeError;
    if (error)
        ZTHROW(IoMessage(QT_TRANSLATE_NOOP("ZException", "Cannot write into temporary file \"%1\""), record.tempFile, error));

    BlocWriteBytes.fetch_add(size, std::memory_order_relaxed);
    record.dirty.store(false, std::memory_order_relaxed);
    record.spillChecksum = checksum;
    record.onDisk = true;
}

void CacheSpill::Reload(ZImageCachedBloc& record, uint8_t* data)
{
    const size_t n = size_t(record.byteSize);
    const QByteArray path = QFile::encodeName(record.tempFile);
    Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        ZTHROW(IoMessage(QT_TRANSLATE_NOOP("ZException", "Cannot read temporary file \"%1\""), record.tempFile, errno));
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        ZTHROW(IoMessage(QT_TRANSLATE_NOOP("ZException", "Cannot read temporary file \"%1\""), record.tempFile, errno));
    const size_t size = st.st_size > 0 ? size_t(st.st_size) : 0;
    // Spill writes between 1 and n bytes for a non-empty block, so other sizes are refused before
    // anything is read.
    if (size == 0 || size > n)
        ZTHROW(IoMessage(QT_TRANSLATE_NOOP("ZException", "Cannot read temporary file \"%1\""), record.tempFile, 0));

    int error = 0;
    bool ok = true;
    if (size == n) {
        error = ReadAll(fd.Get(), data, n);
        if (!error)
            ok = uint32_t(lzo_adler32(1, data, lzo_uint(n))) == record.spillChecksum;
    } else {
        // The size is below n here, so the packed bytes fit the buffer.
        uint8_t* packed = t_buffers.Data(CompressBound(n));
        error = ReadAll(fd.Get(), packed, size);
        if (!error)
            ok = uint32_t(lzo_adler32(1, packed, lzo_uint(size))) == record.spillChecksum
                 && Decompress(packed, size, data, n);
    }
    if (error || !ok)
        ZTHROW(IoMessage(QT_TRANSLATE_NOOP("ZException", "Cannot read temporary file \"%1\""), record.tempFile, error));
    BlocReadBytes.fetch_add(size, std::memory_order_relaxed);
}
