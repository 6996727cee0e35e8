#pragma once
// The private folder a fuzz program writes its inputs to, in the system's temporary
// folder. It goes when the program ends; those of earlier runs that ended without
// removing theirs (a crash, a timeout) go when the next one starts.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

namespace FuzzFolder
{
inline const QString Prefix = QStringLiteral("quillis-fuzz-");

// Folders of this kind whose process has ended: "quillis-fuzz-<pid>-XXXXXX".
inline void RemoveLeftOvers()
{
    QDir temp(QDir::tempPath());
    const QFileInfoList entries = temp.entryInfoList({Prefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
    {
        if (!entry.isDir() || entry.isSymLink() || entry.ownerId() != ::getuid())
            continue;
        const QStringList parts = entry.fileName().mid(Prefix.size()).split(QLatin1Char('-'));
        bool number = false;
        const qint64 pid = parts.constFirst().toLongLong(&number);
        if (number && pid > 0 && pid != qint64(::getpid()) && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

// The folder's name, once the left-overs are gone.
inline QString Pattern()
{
    RemoveLeftOvers();
    return QDir::tempPath() + QLatin1Char('/') + Prefix + QString::number(qint64(::getpid())) + QStringLiteral("-XXXXXX");
}

// Made at the first call, removed at exit.
inline QTemporaryDir& Get()
{
    static QTemporaryDir folder(Pattern());
    return folder;
}
} // namespace FuzzFolder
