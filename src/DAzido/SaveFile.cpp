/*
 * Replaces a file in one step: the data goes to a temporary in the target's own folder, and a
 * rename puts it in place once everything is written. File::open resolves links, clears
 * temporaries of ended writers, then creates and locks a new one. After that either commit renames
 * it or Drop deletes it, also from the destructor. Write does all this for one byte array; for
 * data in pieces, call open, WriteAll and then the free Commit, which also syncs to disk, unlike
 * File::commit. The lock held while writing is what tells a live temporary from a stale one.
 */
#include "DAzido/SaveFile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SaveFileDetail
{
// Short: the target's name may already be as long as a name can be.
constexpr char kTemporaryPrefix[] = ".qv-";
// mkostemp needs the name to end in exactly these six X, and RemoveStaleTemporaries replaces the
// same six by wildcards, so the two must change together.
constexpr char kTemporaryRandom[] = "-XXXXXX";

QString Tr(const char* text)
{
    return QCoreApplication::translate("SaveFile", text);
}

QString Errno(int e)
{
    return SaveFile::SystemErrorText(e);
}

// Eight hex digits of the file's name (FNV-1a): the same for every run of the program.
std::string NameTag(const std::string& fileName)
{
    // Unsigned arithmetic wraps at 32 bits, as the hash expects. Different names may share a tag;
    // their temporaries still differ in the random part, and the lock protects the one in use.
    uint32_t hash = 2166136261u;
    for (const char c : fileName)
    {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    // Eight digits and the closing NUL.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", unsigned(hash));
    return text;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a new file gets: 0666 less the process's umask. The kernel tells the umask in
// /proc/self/status; without that it is read once, by setting it and back (which a
// file made meanwhile by another thread could meet).
mode_t NewFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
            if (line.startsWith("Umask:"))
            {
                // The value is octal: "0022" gives 0666 & ~022 = 0644. If it cannot be parsed, the
                // loop goes on and the fallback below decides.
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask);
            }
    // Read once and kept, so this way does not notice a later change of the umask, while the
    // status file is read again at every call.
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
    using namespace SaveFileDetail;
    // In the target's folder, so that the rename stays within one file system. The name is 19
    // bytes long (4 + 8 + 7) whatever the length of the target's.
    const QFileInfo info(path);
    const std::string name = kTemporaryPrefix + NameTag(QFile::encodeName(info.fileName()).toStdString())
        + kTemporaryRandom;
    return info.absolutePath() + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name));
}

std::string TemporaryPattern(const std::string& path)
{
    using namespace SaveFileDetail;
    const size_t slash = path.rfind('/');
    // "a.txt" gives "." and needs the slash added below; "dir/a.txt" gives "dir/" and "/a.txt"
    // gives "/", which already end in one. Unlike the other overload, a relative path stays
    // relative.
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    return (folder.empty() || folder.back() != '/' ? folder + '/' : folder) + kTemporaryPrefix
        + NameTag(BaseName(path)) + kTemporaryRandom;
}

int CreateTemporary(const QString& path, QString& name)
{
    // mkostemp writes the chosen letters over the X in this buffer, so it must be writable and
    // afterwards holds the real name. On failure errno is left for the caller.
    QByteArray pattern = QFile::encodeName(TemporaryPattern(path));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Nobody else has the new file open: the lock is always had.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    name = QFile::decodeName(pattern);
    return fd;
}

void RemoveStaleTemporaries(const QString& path)
{
    const QFileInfo pattern(TemporaryPattern(path));
    QString glob = pattern.fileName();
    // The rest of the name is a fixed prefix and hex digits, so no character of the target's name
    // can act as a wildcard. Hidden entries must be listed because the prefix starts with a dot.
    glob.replace(QLatin1String("XXXXXX"), QLatin1String("??????"));
    const QDir folder = pattern.absoluteDir();
    const QStringList found = folder.entryList({glob}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : found)
    {
        const QByteArray name = QFile::encodeName(folder.absoluteFilePath(entry));
        // O_NOFOLLOW refuses a symbolic link in the last part of the name, and O_NONBLOCK keeps a
        // named pipe from blocking the save.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Taken from the open descriptor, so the type and owner tested belong to the very file
        // whose lock is tried. Closing the descriptor releases that lock again.
        struct stat st;
        // Only our own files, and only when their writer is gone: a running writer holds the lock.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(name.constData());
        ::close(fd);
    }
}

unsigned NewFileMode()
{
    return SaveFileDetail::NewFileMode();
}

QString SystemErrorText(int errnum)
{
    using SaveFileDetail::Tr;
    switch (errnum)
    {
    case ENOSPC:
        return Tr("No space left on the disk");
    case EDQUOT:
        return Tr("The disk quota is used up");
    case EFBIG:
        return Tr("The file is too large for the file system");
    case EACCES:
    case EPERM:
        return Tr("Permission denied");
    case EROFS:
        return Tr("The file system is read-only");
    case ENOENT:
        return Tr("No such file or folder");
    case ENOTDIR:
        return Tr("A part of the path is not a folder");
    case EISDIR:
        return Tr("The name is that of a folder");
    case ENAMETOOLONG:
        return Tr("The file name is too long");
    case EIO:
        return Tr("Input/output error");
    case EMFILE:
    case ENFILE:
        return Tr("Too many open files");
    case ENOMEM:
        return Tr("Not enough memory");
    default:
        return QString::fromLocal8Bit(std::strerror(errnum));
    }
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
    // Closing resets the error state, so callers that report a failure copy the text before they
    // come here.
    if (isOpen())
        QFile::close();
    if (!m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    // With no name left, a second Drop, such as the destructor's, removes nothing.
    m_temporary.clear();
}

bool File::open(OpenMode mode)
{
    using namespace SaveFileDetail;
    // The temporary starts empty, so modes that build on the old content or on whether the target
    // exists cannot be served.
    if (isOpen() || !(mode & WriteOnly) || (mode & (Append | NewOnly | ExistingOnly)))
    {
        setErrorString(Tr("Unsupported open mode"));
        return false;
    }
    // The file a link points to is the one replaced, as a save through the link would.
    QFileInfo existing(m_target);
    // The limit ends the walk when links point at each other in a circle.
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
    // mkostemp creates the file for its owner only, so the replaced file's mode, with its special
    // bits, or that of a new file has to be set by hand.
    const mode_t permissions = ::stat(QFile::encodeName(target).constData(), &old) == 0 ? (old.st_mode & 07777)
                                                                                          : NewFileMode();
    // Called with the resolved target, since the temporaries lie beside the real file and not
    // beside the link.
    RemoveStaleTemporaries(target);
    QString name;
    const int fd = CreateTemporary(target, name);
    if (fd < 0)
    {
        setErrorString(Errno(errno));
        return false;
    }
    (void)::fchmod(fd, permissions);
    // Noted before QFile opens the descriptor, so that Drop can delete the file if that fails.
    m_temporary = name;
    m_target = target;
    setFileName(m_temporary);
    // With AutoCloseHandle, QFile closes the descriptor from here on; if the open fails it has not
    // taken it over, and it is closed by hand.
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
    // Also false after a cancel or an earlier commit, as both leave the file closed.
    if (!isOpen() || m_temporary.isEmpty())
        return false;
    // Buffered bytes must reach the file before the rename, or a short file could take the
    // target's place.
    const bool written = error() == NoError && flush();
    if (!written || error() != NoError)
    {
        const QString reason = errorString();
        Drop();
        setErrorString(reason);
        return false;
    }
    // Renamed while still open: the lock that marks the temporary as in use holds until
    // it has its name.
    if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0)
    {
        // Saved first, because the close and unlink in Drop may change errno.
        const int e = errno;
        Drop();
        setErrorString(SaveFileDetail::Errno(e));
        return false;
    }
    // The temporary's name no longer exists; clearing it keeps the destructor from trying to
    // unlink it.
    m_temporary.clear();
    QFile::close();
    // A QFile can only be renamed while closed, so this follows close().
    setFileName(m_target);
    return true;
}

void File::cancelWriting()
{
    Drop();
}

bool WriteAll(QIODevice& file, const char* data, qint64 size)
{
    // A write may take only part of the data, so the rest is offered again. A result of 0 counts
    // as failure, or the loop might never end; a size of 0 succeeds at once.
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
        // The text is copied before the cancel, which closes the file and resets its error. The
        // reason pointer may be null.
        if (reason)
            *reason = why;
        file.cancelWriting();
        return false;
    };
    // Covers a file whose open failed: its own error text is passed on.
    if (!file.isOpen())
        return fail(file.errorString());
    // A failed write() leaves error() set; a failed flush of the buffer may not.
    if (file.error() != QFileDevice::NoError || !file.flush())
        return fail(file.errorString());
    // Some file systems report a full disk only when the data is synced.
    if (file.handle() >= 0 && ::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(SaveFileDetail::Errno(errno));
    // A failed commit has already removed the temporary, so only the reason is left to copy.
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
    // The data is already in one piece, so no buffer is needed, and a write error shows up in
    // WriteAll itself.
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
