#pragma once
// Files a user's work depends on are written whole or not at all: the new text goes
// to a temporary file beside the old one, which it replaces only once every byte has
// reached the disk. A write that fails on the way (a full disk) is reported and leaves
// the old file in place, never an empty or short one.
//
// The temporary file has a short name of its own in the target's folder: a suffix
// added to the user's name would not fit where that name is already near the longest
// the file system takes (255 bytes), so such names could not be written at all.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <string>

namespace SaveFile
{
// The template (its last six characters "XXXXXX", for mkstemp or QTemporaryFile) of a
// temporary file beside `path`: in the same folder, so that a rename puts it in place.
// The name carries a short tag of the file's own name, so that the temporaries of one
// file can be told from those of the others in the folder.
QString TemporaryPattern(const QString& path);
std::string TemporaryPattern(const std::string& path);

// A new temporary file beside `path` (TemporaryPattern), created exclusively with mode
// 0600 and locked (flock) for as long as the descriptor is open: the lock tells a later
// writer of the same file that this one still runs. The descriptor, or -1 with errno
// set; `name` gets the temporary's path.
int CreateTemporary(const QString& path, QString& name);

// Removes the temporaries of `path` that writers of this program left when they were
// ended before they could clean up (killed, or the machine stopped): those of this user
// that nobody holds locked. Called before the file is written again.
void RemoveStaleTemporaries(const QString& path);

// The mode a new file gets: 0666 less the process's umask.
unsigned NewFileMode();

// The text of a system error number in the user's language (the C library's own texts
// are English here), for the errors a file being written meets.
QString SystemErrorText(int errnum);

// Written under a temporary name beside the file and put in its place by commit(),
// like QSaveFile but with a temporary name that stays short. A link is followed: its
// target is replaced. The file keeps the permissions of the one it replaces, a new one
// gets the usual ones. Dropped unless committed.
class File : public QFile
{
public:
    explicit File(const QString& path);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // For writing only (not appending); false with the reason in errorString().
    bool open(OpenMode mode) override;
    // Closes the file and renames it over the target; false (and the temporary file
    // removed) when a write failed or the rename did.
    bool commit();
    // Drops what was written; the old file stays.
    void cancelWriting();
    QString Target() const { return m_target; }

private:
    void Drop();

    QString m_target;
    QString m_temporary;
};

// Writes all `size` bytes; a short write is retried, so that a full disk ends in an
// error the file reports rather than a short count. False on failure. Files opened
// Unbuffered report the reason best: a failed flush of Qt's buffer may not give one.
bool WriteAll(QIODevice& file, const char* data, qint64 size);

// Flushes and syncs an open File and commits it when every write so far went
// through; otherwise cancels it, so the old file stays, and gives the reason.
bool Commit(File& file, QString* reason = nullptr);

// The whole of `data` as the file at `path` through a File and Commit().
bool Write(const QString& path, const QByteArray& data, QString* reason = nullptr);
} // namespace SaveFile
