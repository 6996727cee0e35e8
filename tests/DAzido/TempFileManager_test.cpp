/*
 * Checks how the manager picks a folder with enough room, creates private numbered files in
 * subfolders of its own, and clears them up again. The tests follow one order: SetFolders,
 * NewTempFile, Remove for each file, then Sweep, which takes away only subfolders that have become
 * empty. Most use a local manager on a scratch folder with the real disk. The folder choice runs
 * against a table of invented disk sizes, and the last tests cover the process-wide instance and
 * who deletes it.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "DAzido/TempFileManager.h"
#include "TestSupport.h"

namespace
{
constexpr uint64_t GiB = 1073741824ull;
constexpr uint64_t MiB = 1048576ull;

// Answers the space of each folder from a table instead of the real disks.
class FakeSpaceManager : public TempFileManager
{
public:
    // Keys must match the folder strings the manager passes on. A folder without an entry reports
    // 0 free and 0 total, so it is not chosen.
    QHash<QString, QPair<uint64_t, uint64_t>> space; // folder -> free, total

protected:
    void QueryDiskSpace(const QString& folder, uint64_t& free, uint64_t& total) override
    {
        const auto v = space.value(folder, qMakePair(uint64_t(0), uint64_t(0)));
        free = v.first;
        total = v.second;
    }
};

mode_t ModeOf(const QString& path)
{
    struct stat st;
    // lstat does not follow links, so a link can't pass off its target's mode as its own. A
    // failure gives 0, which matches none of the modes expected here.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QString Pid()
{
    return QString::number(QCoreApplication::applicationPid());
}
}

TEST(TempFileManager, NamesFilesByGroupsOf1024InPrivateSubfolders)
{
    ScratchDir dir;
    TempFileManager m;
    m.SetFolders({dir.Path()});
    const QString sub0 = dir.Path() + "/ZELVAN." + Pid() + ".0";
    const QString sub1 = dir.Path() + "/ZELVAN." + Pid() + ".1";

    QStringList paths;
    // File i lands in subfolder i / 1024 under the name i % 1024. 1025 files are the fewest that
    // open a second group: number 1023 is the last in subfolder 0, and 1024 becomes file 0 of
    // subfolder 1.
    for (int i = 0; i < 1025; ++i)
        paths << m.NewTempFile(0);
    EXPECT_EQ(paths[0], sub0 + "/0");
    EXPECT_EQ(paths[1023], sub0 + "/1023");
    EXPECT_EQ(paths[1024], sub1 + "/0");
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 1025);

    // Private folder and an empty private file, created exclusively.
    EXPECT_EQ(ModeOf(sub0), mode_t(0700));
    EXPECT_EQ(ModeOf(sub1), mode_t(0700));
    EXPECT_EQ(ModeOf(paths[0]), mode_t(0600));
    EXPECT_EQ(QFileInfo(paths[0]).size(), 0);
    EXPECT_EQ(m.Subfolders(), (QStringList{sub0, sub1}));

    // Callers write the file as usual.
    QFile f(paths[5]);
    // Opening for writing truncates the file that is already there instead of making a new one, so
    // its 0600 mode survives.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write("abc"), 3);
    f.close();
    EXPECT_EQ(ModeOf(paths[5]), mode_t(0600));

    // Files go before the sweep, because a subfolder that still holds one is kept.
    for (const QString& p : paths)
        m.Remove(p);
    m.Sweep();
}

TEST(TempFileManager, PrefixAndFolderWithTrailingSlash)
{
    ScratchDir dir;
    TempFileManager m;
    m.SetPrefix("QSD");
    m.SetFolders({dir.Path() + "/"});
    const QString p = m.NewTempFile(1024);
    // The slash given with the folder must not be doubled in the path.
    EXPECT_EQ(p, dir.Path() + "/QSD." + Pid() + ".0/0");
    m.Remove(p);
    m.Sweep();
}

// Folders are tried in order twice: first for the size plus 1 GiB, then for the size plus 100 MiB.
// With 500 MiB to spare in A and 2 GiB in B, B wins in the first pass. With 500 MiB and 50 MiB,
// neither passes the first and A wins the second.
TEST(TempFileManager, ChoosesTheFirstFolderWithRoom)
{
    ScratchDir a, b;
    const uint64_t s = 5000;
    struct Case
    {
        const char* name;
        // The total counts as well as the free space: a volume of s - 1 bytes is refused even when
        // it reports 100 GiB free. In the last case, adding 100 MiB to UINT64_MAX - 10 would wrap
        // to a small number that any large disk satisfies, so the sum must not be formed that way.
        uint64_t freeA, totalA, freeB, totalB, size;
        int expect; // 0 = A, 1 = B, -1 = none
    };
    const Case cases[] = {
        {"exactly s + 1 GiB qualifies in the first pass", s + GiB, 10 * GiB, 100 * GiB, 100 * GiB, s, 0},
        {"preferred margin beats order", s + 500 * MiB, 10 * GiB, s + 2 * GiB, 10 * GiB, s, 1},
        {"minimum margin as fallback", s + 500 * MiB, 10 * GiB, s + 50 * MiB, 10 * GiB, s, 0},
        {"exactly s + 100 MiB qualifies in the second pass", s + 100 * MiB, 10 * GiB, 0, 0, s, 0},
        {"both below the minimum margin", s + 99 * MiB, 10 * GiB, s + 50 * MiB, 10 * GiB, s, -1},
        {"size 0 still needs 100 MiB", 100 * MiB - 1, 10 * GiB, 100 * MiB, 10 * GiB, 0, 1},
        {"volume smaller than the file", 100 * GiB, s - 1, 0, 0, s, -1},
        {"size near the top does not wrap", UINT64_MAX, UINT64_MAX, 0, 0, UINT64_MAX - 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpaceManager m;
        m.SetFolders({a.Path(), b.Path()});
        m.space[a.Path()] = qMakePair(c.freeA, c.totalA);
        m.space[b.Path()] = qMakePair(c.freeB, c.totalB);
        const QString p = m.NewTempFile(c.size);
        if (c.expect < 0) {
            EXPECT_TRUE(p.isEmpty()) << p.toStdString();
            // A refused request must not leave a subfolder behind.
            EXPECT_TRUE(m.Subfolders().isEmpty());
        } else {
            const QString folder = c.expect == 0 ? a.Path() : b.Path();
            EXPECT_TRUE(p.startsWith(folder + "/")) << p.toStdString();
            // Only the space figures are invented; the file itself is really created in the
            // scratch folder.
            EXPECT_TRUE(QFileInfo::exists(p));
        }
        if (!p.isEmpty())
            m.Remove(p);
        m.Sweep();
    }
}

TEST(TempFileManager, NoSuchFolderIsNeverChosen)
{
    ScratchDir dir;
    TempFileManager m;
    m.SetFolders({dir.File("missing"), dir.Path()});
    const QString p = m.NewTempFile(0);
    EXPECT_TRUE(p.startsWith(dir.Path() + "/ZELVAN.")) << p.toStdString();
    m.Remove(p);
    m.Sweep();

    TempFileManager none;
    // With no usable folder the result is an empty string, which callers have to check for.
    none.SetFolders({dir.File("missing")});
    EXPECT_TRUE(none.NewTempFile(0).isEmpty());
}

// A name planted in a shared folder (a link to someone else's folder, or a folder made
// before us) is never used: the manager takes another name of its own.
TEST(TempFileManager, PlantedSubfolderIsNotUsed)
{
    ScratchDir dir, elsewhere;
    // The name the manager would take first, so the planted entry is sure to be in its way.
    const QString wanted = dir.Path() + "/ZELVAN." + Pid() + ".0";
    struct Case
    {
        const char* name;
        bool link;
    };
    for (const Case c : {Case{"symbolic link", true}, Case{"existing folder", false}}) {
        SCOPED_TRACE(c.name);
        if (c.link)
            ASSERT_TRUE(QFile::link(elsewhere.Path(), wanted));
        else
            ASSERT_TRUE(QDir().mkdir(wanted));
        TempFileManager m;
        m.SetFolders({dir.Path()});
        const QString p = m.NewTempFile(0);
        ASSERT_FALSE(p.isEmpty());
        EXPECT_FALSE(p.startsWith(wanted + "/")) << p.toStdString();
        EXPECT_TRUE(p.startsWith(dir.Path() + "/")) << p.toStdString();
        EXPECT_EQ(ModeOf(QFileInfo(p).path()), mode_t(0700));
        // Nothing may have been written through the link into the other folder, nor, below, into
        // the planted folder itself.
        EXPECT_TRUE(QDir(elsewhere.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(QDir(wanted).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        m.Remove(p);
        m.Sweep();
        // The second case needs the same name free again. QFile::remove deletes the link and
        // leaves its target alone, while a real folder needs rmdir.
        if (c.link)
            QFile::remove(wanted);
        else
            QDir().rmdir(wanted);
    }
}

TEST(TempFileManager, SweepRemovesOnlyEmptiedSubfolders)
{
    ScratchDir dir;
    TempFileManager m;
    m.SetFolders({dir.Path()});
    QStringList paths;
    for (int i = 0; i < 1025; ++i)
        paths << m.NewTempFile(0);
    // Empties group 0 completely and leaves file 1024 as the only one in group 1, so the sweep has
    // one subfolder to remove and one to keep.
    for (int i = 0; i < 1024; ++i)
        m.Remove(paths[i]);
    m.Remove(dir.Path() + "/no-such-file"); // silently nothing
    // Taken before the sweep, so that the removed path can still be checked afterwards.
    const QStringList subs = m.Subfolders();
    ASSERT_EQ(subs.size(), 2);
    m.Sweep();
    EXPECT_FALSE(QFileInfo::exists(subs[0]));
    EXPECT_TRUE(QFileInfo::exists(subs[1]));
    EXPECT_TRUE(QFileInfo::exists(paths[1024]));
}

TEST(TempFileManager, ReleaseInstanceSweeps)
{
    ScratchDir dir;
    // Drops an instance that an earlier test may have set up, so the prefix and folders checked
    // below are the defaults.
    TempFileManager::ReleaseInstance();
    TempFileManager* m = TempFileManager::instance();
    EXPECT_EQ(TempFileManager::instance(), m);
    EXPECT_EQ(m->Prefix(), "ZELVAN");
    EXPECT_EQ(m->Folders(), QStringList{QDir::tempPath()});
    m->SetFolders({dir.Path()});
    const QString p = m->NewTempFile(10);
    ASSERT_FALSE(p.isEmpty());
    m->Remove(p);
    // Worked out before the release, since m must not be used after it. No Sweep is called here:
    // the release has to remove the emptied subfolder by itself.
    const QString sub = QFileInfo(p).path();
    TempFileManager::ReleaseInstance();
    EXPECT_FALSE(QFileInfo::exists(sub));
    TempFileManager::ReleaseInstance(); // nothing to release
}

TEST(TempFileManager, ManyThreadsGetDistinctFiles)
{
    ScratchDir dir;
    TempFileManager m;
    m.SetFolders({dir.Path()});
    std::mutex lock;
    QStringList all;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread collects into its own list and takes the lock once at the end. The lock
            // guards only the shared list, so the NewTempFile calls really do run side by side.
            QStringList mine;
            for (int i = 0; i < 400; ++i)
                mine << m.NewTempFile(0);
            std::lock_guard<std::mutex> g(lock);
            all << mine;
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(all.size(), 3200);
    // The set drops duplicates, so a path handed out twice would make it smaller than 3200.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 3200);
    for (const QString& p : all) {
        ASSERT_TRUE(QFileInfo::exists(p)) << p.toStdString();
        m.Remove(p);
    }
    EXPECT_EQ(m.Subfolders().size(), 4); // 3200 files: groups 0 to 3, each made once
    m.Sweep();
    EXPECT_TRUE(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(TempFileManager, StandardFolders)
{
    EXPECT_EQ(SystemTempPath(), QDir::tempPath());
    EXPECT_FALSE(DesktopPath().isEmpty());
}

namespace TempFileManagerInstanceTest
{
// Counts its own deletions through a pointer, so the counter has to outlive the manager.
class CountedManager : public TempFileManager
{
public:
    explicit CountedManager(int* deletions) : m_deletions(deletions) {}
    ~CountedManager() override { ++*m_deletions; }

private:
    int* m_deletions;
};
}

// The second argument of InitInstance says whether the manager becomes the owner's to delete; left
// out, the caller keeps that duty. The counter for ours covers two objects: it reaches 1 when the
// host's replaces the first, and 2 when the release deletes the second.
TEST(TempFileManager, ReplacingTheInstanceDeletesOnlyOneItOwns)
{
    using TempFileManagerInstanceTest::CountedManager;
    TempFileManager::ReleaseInstance();
    int ours = 0, hosts = 0;
    TempFileManager::InitInstance(new CountedManager(&ours), true);
    auto* host = new CountedManager(&hosts);
    TempFileManager::InitInstance(host); // adopting a host's: ours goes
    EXPECT_EQ(ours, 1);
    TempFileManager::InitInstance(new CountedManager(&ours), true); // the host's stays
    EXPECT_EQ(hosts, 0);
    EXPECT_EQ(ours, 1);
    TempFileManager::ReleaseInstance();
    EXPECT_EQ(ours, 2);
    // The host's manager was never owned, and it is no longer the instance, so the test deletes it
    // itself.
    delete host;
    TempFileManager::instance(); // leave a default instance for whatever runs next
}
