#pragma once
// Hands out paths of temporary files in the first folder with enough free space.
// Every path lies in a subfolder private to this process (mode 0700) and the file
// itself is created empty, exclusively, with mode 0600, so nobody else can own or
// pre-place it. Users delete their files through Remove(); at shut-down the
// subfolders left empty are removed.

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QHash>

#include <atomic>
#include <cstdint>

class TempFileManager
{
public:
    TempFileManager();
    virtual ~TempFileManager();
    TempFileManager(const TempFileManager&) = delete;
    TempFileManager& operator=(const TempFileManager&) = delete;

    // The process-wide manager, created with the defaults on first use.
    static TempFileManager* instance();
    // A given manager becomes the instance; with null one is created if none exists.
    // own: the instance is ours from now on, so a later replacement deletes it. The
    // instance replaced is deleted when it was ours (made here or given with own).
    static void InitInstance(TempFileManager* manager, bool own = false);
    // Sweeps the emptied subfolders, then destroys the instance.
    static void ReleaseInstance();

    // Set once at start-up, before the first request.
    void SetPrefix(const QString& prefix);
    void SetFolders(const QStringList& folders);
    QString Prefix() const { return m_prefix; }
    QStringList Folders() const { return m_folders; }

    // Path of a new, empty private file able to take `size` bytes; empty when no
    // folder has room (size + 1 GiB preferred, size + 100 MiB at least) or the
    // file cannot be created.
    QString NewTempFile(uint64_t size);
    // The next unique path in `folder`; the file is created there (empty, 0600).
    QString UniqueName(const QString& folder);
    // Deletes the file; failures are not reported.
    void Remove(const QString& path);

    // Removes every subfolder this manager created that holds no file.
    void Sweep();
    // Subfolders created so far, in creation order.
    QStringList Subfolders() const;

protected:
    // Free space available to the caller and total size of the folder's volume.
    virtual void QueryDiskSpace(const QString& folder, uint64_t& free, uint64_t& total);

private:
    QString SubfolderFor(const QString& folder, int group);

    QString m_prefix;
    QStringList m_folders;
    std::atomic<int32_t> m_counter{0};

    mutable QMutex m_mutex;                 // guards the two members below
    QHash<QString, QString> m_groupFolders; // wanted subfolder name -> the private folder in use
    QStringList m_subfolders;
};

// The user's desktop folder.
QString DesktopPath();
// The system's temporary folder.
QString SystemTempPath();
