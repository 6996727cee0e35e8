#pragma once
// A small tmpfs mounted on a folder in a mount namespace of the calling thread
// only, for tests of writers on a full disk. Mounted() is false where the system
// does not permit it (no privilege for a private mount namespace).
#include <QtCore/QFile>
#include <QtCore/QString>

#include <algorithm>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk
{
public:
    explicit SmallDisk(const QString& folder, const char* size = "256k")
        : m_folder(QFile::encodeName(folder).toStdString())
    {
        m_home = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (m_home < 0 || ::unshare(CLONE_NEWNS) != 0)
            return;
        m_unshared = true;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const std::string options = std::string("size=") + size + ",mode=0700";
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        if (m_unshared)
            (void)::setns(m_home, CLONE_NEWNS);
        if (m_home >= 0)
            ::close(m_home);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }

    // Fills the disk with a file "filler", then gives `left` bytes back: small
    // files fit, larger ones do not. False when the filler cannot be written.
    bool Fill(qint64 left) const
    {
        QFile f(QString::fromStdString(m_folder) + QStringLiteral("/filler"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush())
            ;
        f.close();
        return f.resize(std::max<qint64>(0, f.size() - left));
    }

private:
    std::string m_folder;
    int m_home = -1;
    bool m_unshared = false;
    bool m_mounted = false;
};
