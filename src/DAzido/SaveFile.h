#pragma once
// Files a user's work depends on are written whole or not at all: the new text goes
// to a temporary file beside the old one, which it replaces only once every byte has
// reached the disk. Qt keeps a small file in QSaveFile's buffer until commit(), and a
// write that fails there (a full disk) would otherwise go unseen and leave an empty
// file in place of the old one.

#include <QtCore/QByteArray>
#include <QtCore/QSaveFile>
#include <QtCore/QString>

namespace SaveFile
{
// Writes all `size` bytes; a short write is retried, so that a full disk ends in an
// error the file reports rather than a short count. False on failure. Files opened
// Unbuffered report the reason best: a failed flush of Qt's buffer may not give one.
bool WriteAll(QSaveFile& file, const char* data, qint64 size);

// Flushes and syncs an open QSaveFile and commits it when every write so far went
// through; otherwise cancels it, so the old file stays, and gives the reason.
bool Commit(QSaveFile& file, QString* reason = nullptr);

// The whole of `data` as the file at `path` through QSaveFile and Commit().
bool Write(const QString& path, const QByteArray& data, QString* reason = nullptr);
} // namespace SaveFile
