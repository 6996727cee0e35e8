/*
 * Hands out temporary files by choosing a folder with enough room, then a private subfolder of
 * this process in it, then a numbered file created there. A request runs from NewTempFile through
 * UniqueName to SubfolderFor. The current manager and whether it is ours live in two atomics, the
 * file counter is atomic too, and a mutex guards the record of subfolders. Prefix and folder list
 * are read without that lock, so they must be set before requests begin. Sweep belongs at the end,
 * since folders it removes stay on record.
 */
#include "DAzido/TempFileManager.h"

#include "DAzido/ZSystemInfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{
std::atomic<TempFileManager*> g_manager{nullptr};
// The current instance was made here (or handed over to us), so replacing it deletes it.
std::atomic<bool> g_owned{false};

// Room that must remain beyond the file itself. Every folder is tried with the first margin before
// any is tried with the second.
constexpr uint64_t kPreferredMargin = 1073741824ull; // 1 GiB
constexpr uint64_t kMinimumMargin = 104857600ull;    // 100 MiB
constexpr int kFilesPerSubfolder = 1024;
constexpr int kNameAttempts = 100;

QString Join(const QString& folder, const QString& name)
{
    // The root folder "/" gives "/name", not "//name".
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// A directory we may keep private files in: a real directory (not a link),
// owned by us, closed to everybody else.
bool IsPrivateDirectory(const QByteArray& path)
{
    // lstat looks at the entry itself, so a link to a directory fails the S_ISDIR test below.
    struct stat st;
    if (lstat(path.constData(), &st) != 0)
        return false;
    // The mask 077 covers all group and other bits: mode 0750 leaves 050 and is refused, 0700
    // leaves 0.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}
}

TempFileManager::TempFileManager()
    : m_prefix(QStringLiteral("ZELVAN")), m_folders(QStringList{QDir::tempPath()})
{
}

TempFileManager::~TempFileManager() = default;

TempFileManager* TempFileManager::instance()
{
    TempFileManager* m = g_manager.load(std::memory_order_acquire);
    if (m)
        return m;
    auto* fresh = new TempFileManager;
    // Two threads may both get here. The one whose exchange succeeds publishes its manager; for
    // the other, the exchange loads the winner into m, which is returned once the spare is
    // deleted.
    if (g_manager.compare_exchange_strong(m, fresh, std::memory_order_acq_rel)) {
        g_owned.store(true, std::memory_order_release);
        return fresh;
    }
    delete fresh;
    return m;
}

void TempFileManager::InitInstance(TempFileManager* manager, bool own)
{
    // Null keeps an existing instance together with its ownership; `own` then plays no part.
    if (!manager) {
        instance();
        return;
    }
    TempFileManager* previous = g_manager.exchange(manager, std::memory_order_acq_rel);
    // The flag read here belongs to the previous manager, the one written to the new one. Passing
    // the current manager again changes only its ownership.
    const bool ownedPrevious = g_owned.exchange(own, std::memory_order_acq_rel);
    // A host's manager is never ours to delete; one we made is, with its files.
    if (previous && previous != manager && ownedPrevious) {
        previous->Sweep();
        delete previous;
    }
}

// Deletes the current instance without consulting g_owned, so it may be called only when that
// instance is ours. ToolkitModule::Shutdown keeps to this by returning early after an adoption.
void TempFileManager::ReleaseInstance()
{
    TempFileManager* m = g_manager.exchange(nullptr, std::memory_order_acq_rel);
    g_owned.store(false, std::memory_order_release);
    if (!m)
        return;
    // The destructor removes nothing from disk, so the sweep has to come before the delete.
    m->Sweep();
    delete m;
}

void TempFileManager::SetPrefix(const QString& prefix)
{
    m_prefix = prefix;
}

void TempFileManager::SetFolders(const QStringList& folders)
{
    m_folders = folders;
}

// Virtual, so a derived class can supply other figures for the choice made in NewTempFile.
void TempFileManager::QueryDiskSpace(const QString& folder, uint64_t& free, uint64_t& total)
{
    ZSystemInfo::DiskInfo(folder, free, total);
}

QString TempFileManager::NewTempFile(uint64_t size)
{
    const QStringList folders = m_folders;
    QList<uint64_t> frees, totals;
    for (const QString& f : folders) {
        // A query that sets nothing leaves 0 free, which is below every need, so the folder is
        // passed over.
        uint64_t free = 0, total = 0;
        QueryDiskSpace(f, free, total);
        frees.append(free);
        totals.append(total);
    }
    // Sums saturate: a size near the top of the range must not wrap to a small need.
    auto need = [size](uint64_t margin) { return size > UINT64_MAX - margin ? UINT64_MAX : size + margin; };
    // A roomier later folder beats a tighter early one. For 500 MiB, with 700 MiB free in the
    // first folder and 2 GiB in the second, the first pass needs 1524 MiB and takes the second
    // folder. With only 1000 MiB free there, the second pass needs 600 MiB and takes the first.
    for (uint64_t margin : {kPreferredMargin, kMinimumMargin}) {
        const uint64_t wanted = need(margin);
        for (int i = 0; i < folders.size(); ++i) {
            // A saturated need is refused even where a volume reports the largest possible free
            // space.
            if (frees[i] >= wanted && totals[i] >= size && wanted != UINT64_MAX)
                return UniqueName(folders[i]);
        }
    }
    return QString();
}

QString TempFileManager::SubfolderFor(const QString& folder, int group)
{
    // Gives names such as "/tmp/ZELVAN.4711.0"; the process number keeps programs running side by
    // side apart.
    const QString wanted = Join(folder, QStringLiteral("%1.%2.%3")
                                            .arg(m_prefix)
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(group));
    // Held through the creation as well, so two threads asking for the same group end up with one
    // folder.
    QMutexLocker lock(&m_mutex);
    const auto it = m_groupFolders.constFind(wanted);
    if (it != m_groupFolders.constEnd())
        return it.value();

    // A folder of that name that we did not make here may belong to someone else or
    // be a link planted in a shared folder: never use it, take another name instead.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString candidate = attempt == 0 ? wanted : wanted + QStringLiteral("_%1").arg(attempt);
        const QByteArray native = QFile::encodeName(candidate);
        // mkdir fails with EEXIST on anything already bearing the name, a dangling link included,
        // so success means the folder was made by this call.
        if (mkdir(native.constData(), 0700) == 0) {
            if (!IsPrivateDirectory(native))
                return QString();
            // Filed under the wanted name even when a suffixed one was taken, so the next request
            // for this group finds the same folder.
            m_groupFolders.insert(wanted, candidate);
            m_subfolders.append(candidate);
            return candidate;
        }
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

QString TempFileManager::UniqueName(const QString& folder)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // Each attempt draws a new number, so a name already taken is skipped for good. Number
        // 2050 becomes file "2" in group 2, as 2050 = 2 * 1024 + 2.
        const int32_t n = m_counter.fetch_add(1, std::memory_order_relaxed);
        const QString sub = SubfolderFor(folder, n / kFilesPerSubfolder);
        if (sub.isEmpty())
            return QString();
        const QString path = Join(sub, QString::number(n % kFilesPerSubfolder));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; other errors would meet the next number as well.
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

void TempFileManager::Remove(const QString& path)
{
    QFile::remove(path);
}

QStringList TempFileManager::Subfolders() const
{
    QMutexLocker lock(&m_mutex);
    return m_subfolders;
}

void TempFileManager::Sweep()
{
    const QStringList subs = Subfolders();
    for (const QString& sub : subs) {
        QDir dir(sub);
        if (!dir.exists())
            continue;
        // Hidden and special files count as content too. Subdirectories are not listed, but rmdir
        // refuses a folder that still holds one.
        if (dir.entryList(QStringList{QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort).isEmpty())
            QDir().rmdir(sub);
    }
}

QString DesktopPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString SystemTempPath()
{
    return QDir::tempPath();
}
