#pragma once

// A small disk of the test's own (a tmpfs mounted on a folder of its scratch space) that a test can
// fill to the last byte, to see what its writers do when the disk refuses more. Mounting needs root:
// mounted() says whether it is there, and why() why not.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk {
public:
    // Mounts a disk of `size` (as tmpfs reads it: "1m", "64k") on `folder`, made when missing.
    SmallDisk(const QString& folder, const char* size) : m_folder(folder) {
        QDir().mkpath(folder);
        if (::geteuid() != 0) {
            m_why = "mounting a small disk needs root";
            return;
        }
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_why = QByteArray("no tmpfs here: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const QByteArray& why() const { return m_why; }
    const QString& folder() const { return m_folder; }
    // The file that fills the disk; removing it gives the room back.
    QString filler() const { return m_folder + QStringLiteral("/filler"); }

    // Fills the disk until it refuses another byte. False when the filler could not be made.
    bool fill() const {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const QByteArray byte(1, 'f');
        while (::write(fd, byte.constData(), 1) > 0) {
        }
        ::close(fd);
        return true;
    }

private:
    QString m_folder;
    bool m_mounted = false;
    QByteArray m_why;
};
