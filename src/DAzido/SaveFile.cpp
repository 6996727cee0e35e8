#include "DAzido/SaveFile.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace SaveFile
{
bool WriteAll(QSaveFile& file, const char* data, qint64 size)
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

bool Commit(QSaveFile& file, QString* reason)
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
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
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
    QSaveFile file(path);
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
