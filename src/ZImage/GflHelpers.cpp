/*
 * Turns format names and levels into the picture-file library's save options, and turns library
 * codes, disk trouble and missing files into ZException. Options are chosen by exact lower-case
 * name, so a name has to pass through NormaliseGflFormatName before SetFormatSaveParams. The
 * throwing functions return normally when they find nothing to report, so a caller still has to
 * deal with its failed write when ThrowWriteError comes back.
 */
#include "ZImage/GflHelpers.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStorageInfo>

#include <unistd.h>

#include "DAzido/ZException.h"

QString NormaliseGflFormatName(const QString& format)
{
    QString name = format.toLower();
    if (name == QLatin1String("jpg"))
        return QStringLiteral("jpeg");
    if (name == QLatin1String("tif"))
        return QStringLiteral("tiff");
    if (name == QLatin1String("hdr"))
        return QStringLiteral("hdri");
    return name;
}

void SetFormatSaveParams(const QString& format, int level, GflSaveParams* params)
{
    if (level == -1 || !params)
        return;
    if (format == QLatin1String("jpeg")) {
        // Level 0 gives quality 4 and level 12 gives 100, since 12 * 8 + 4 = 100; the level is not
        // clamped here.
        params->Quality = int16_t(level * 8 + 4);
    } else if (format == QLatin1String("png")) {
        params->Compression = int16_t(level);
    } else if (format == QLatin1String("tiff")) {
        // Only levels 2 and 3 compress; any other level, such as 0 or 4, stores the pixels
        // uncompressed.
        params->Compression = level == 2 ? GFL_LZW : level == 3 ? GFL_ZIP : GFL_NO_COMPRESSION;
    } else if (format == QLatin1String("hdri")) {
        params->Compression = int16_t(level);
    } else if (format == QLatin1String("exr")) {
        // Levels 1 to 8 become 0 to 7, so 3 gives 2; a level outside that range, such as 0 or 9,
        // gives 4.
        params->Compression = int16_t(level >= 1 && level <= 8 ? level - 1 : 4);
    }
}

QString GflErrorName(int code)
{
    switch (code) {
    case GFL_ERROR_FILE_OPEN: return QStringLiteral("GFL_ERROR_FILE_OPEN");
    case GFL_ERROR_FILE_READ: return QStringLiteral("GFL_ERROR_FILE_READ");
    case GFL_ERROR_FILE_CREATE: return QStringLiteral("GFL_ERROR_FILE_CREATE");
    case GFL_ERROR_FILE_WRITE: return QStringLiteral("GFL_ERROR_FILE_WRITE");
    case GFL_ERROR_NO_MEMORY: return QStringLiteral("GFL_ERROR_NO_MEMORY");
    case GFL_ERROR_UNKNOWN_FORMAT: return QStringLiteral("GFL_ERROR_UNKNOWN_FORMAT");
    case GFL_ERROR_BAD_BITMAP: return QStringLiteral("GFL_ERROR_BAD_BITMAP");
    case GFL_ERROR_BAD_FORMAT_INDEX: return QStringLiteral("GFL_ERROR_BAD_FORMAT_INDEX");
    case GFL_ERROR_BAD_PARAMETERS: return QStringLiteral("GFL_ERROR_BAD_PARAMETERS");
    default: return QStringLiteral("GFL_UNKNOWN_ERROR");
    }
}

void ThrowGflError(int code, const QString& fileName, const QString& context)
{
    if (code == 0)
        return;
    QString message = ZTr("ZException", "Error GFL : \"%1\"").arg(GflErrorName(code));
    if (!fileName.isEmpty())
        message += QLatin1Char('\n') + ZTr("ZException", "File : \"%1\"").arg(QFileInfo(fileName).absoluteFilePath());
    throw ZException(message, context);
}

void ThrowWriteError(const QString& fileName, qint64 bytesNeeded, const QString& context)
{
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    QStorageInfo storage(folder);
    // A volume that cannot be queried skips the space test and goes straight to the permission
    // test below.
    if (storage.isValid() && storage.isReady()) {
        if (storage.bytesAvailable() < bytesNeeded)
            throw ZException(ZTr("ZException", "Not enough free space on \"%1\" to finish operation").arg(folder), context);
    }
    // Ask whether the file could be written without opening it: opening for
    // writing would create an empty file where the failed save left none.
    const QString path = info.absoluteFilePath();
    const QByteArray native = QFile::encodeName(path);
    // Saves write a temporary file in the folder and rename it over the target, so
    // the folder must take a new file, and an existing target must be replaceable.
    bool writable = ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
    // A target that does not exist yet needs only the folder's permission. A directory of that
    // name counts as not writable even when access() grants writing.
    if (writable && ::access(native.constData(), F_OK) == 0)
        writable = ::access(native.constData(), W_OK) == 0 && !info.isDir();
    if (!writable)
        throw ZException(ZTr("ZException", "Cannot write into file \"%1\"").arg(path), context);
}

void ThrowFileNotFound(const QString& path)
{
    QFileInfo info(path);
    // exists() follows symbolic links, so a link whose target is gone counts as not found.
    if (!info.exists())
        throw ZException(QLatin1Char('\n') + ZTr("ZException", "File \"%1\" is not found").arg(info.absoluteFilePath()), QString());
}
