#include "DAzido/SaveFile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SaveFileDetail
{
// Short: the target's name may already be as long as a name can be.
constexpr char kTemporaryName[] = ".qv-XXXXXX";

QString Tr(const char* text)
{
    return QCoreApplication::translate("SaveFile", text);
}

QString Errno(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// What a new file gets: 0666 less the process's umask (read once; umask() cannot be
// read without being set).
mode_t NewFileMode()
{
    static mode_t mode = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        mode = 0666 & ~mask;
    });
    return mode;
}
} // namespace SaveFileDetail

namespace SaveFile
{
QString TemporaryPattern(const QString& path)
{
    return QFileInfo(path).absolutePath() + QLatin1Char('/') + QLatin1String(SaveFileDetail::kTemporaryName);
}

std::string TemporaryPattern(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    return (folder.empty() || folder.back() != '/' ? folder + '/' : folder) + SaveFileDetail::kTemporaryName;
}

File::File(const QString& path) : m_target(path)
{
}

File::~File()
{
    Drop();
}

void File::Drop()
{
    if (isOpen())
        QFile::close();
    if (!m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    m_temporary.clear();
}

bool File::open(OpenMode mode)
{
    using namespace SaveFileDetail;
    if (isOpen() || !(mode & WriteOnly) || (mode & (Append | NewOnly | ExistingOnly)))
    {
        setErrorString(Tr("Unsupported open mode"));
        return false;
    }
    // The file a link points to is the one replaced, as a save through the link would.
    QFileInfo existing(m_target);
    for (int depth = 0; depth < 128 && existing.isSymLink(); ++depth)
        existing.setFile(existing.symLinkTarget());
    if (existing.isDir())
    {
        setErrorString(Tr("Filename refers to a directory"));
        return false;
    }
    if (existing.exists() && !existing.isWritable())
    {
        setErrorString(Tr("Existing file %1 is not writable").arg(m_target));
        return false;
    }
    const QString target = existing.filePath();
    struct stat old;
    const mode_t permissions = ::stat(QFile::encodeName(target).constData(), &old) == 0 ? (old.st_mode & 07777)
                                                                                          : NewFileMode();
    QByteArray name = QFile::encodeName(TemporaryPattern(target));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
    {
        setErrorString(Errno(errno));
        return false;
    }
    (void)::fchmod(fd, permissions);
    m_temporary = QFile::decodeName(name);
    m_target = target;
    setFileName(m_temporary);
    if (!QFile::open(fd, mode, AutoCloseHandle))
    {
        ::close(fd);
        const QString why = errorString();
        Drop();
        setErrorString(why);
        return false;
    }
    return true;
}

bool File::commit()
{
    if (!isOpen() || m_temporary.isEmpty())
        return false;
    const bool written = error() == NoError && flush();
    const QString why = errorString();
    QFile::close();
    if (!written || error() != NoError)
    {
        const QString reason = written ? errorString() : why;
        Drop();
        setErrorString(reason);
        return false;
    }
    if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0)
    {
        const int e = errno;
        Drop();
        setErrorString(SaveFileDetail::Errno(e));
        return false;
    }
    m_temporary.clear();
    setFileName(m_target);
    return true;
}

void File::cancelWriting()
{
    Drop();
}

bool WriteAll(QIODevice& file, const char* data, qint64 size)
{
    while (size > 0)
    {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool Commit(File& file, QString* reason)
{
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        file.cancelWriting();
        return false;
    };
    if (!file.isOpen())
        return fail(file.errorString());
    // A failed write() leaves error() set; a failed flush of the buffer may not.
    if (file.error() != QFileDevice::NoError || !file.flush())
        return fail(file.errorString());
    // Some file systems report a full disk only when the data is synced.
    if (file.handle() >= 0 && ::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(SaveFileDetail::Errno(errno));
    if (!file.commit())
    {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

bool Write(const QString& path, const QByteArray& data, QString* reason)
{
    File file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    if (!WriteAll(file, data.constData(), data.size()))
    {
        if (reason)
            *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return Commit(file, reason);
}
} // namespace SaveFile
