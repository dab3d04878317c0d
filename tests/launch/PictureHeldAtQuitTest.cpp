// A picture of a few hundred bytes whose header claims 20000×20000 pixels, written into the inbox
// and held open by its writer: the application looks at it without decoding its pixels, and a quit
// while it is held ends with the quit's own steps, never by the quit's backstop.
#include "LaunchFixture.h"
#include "Pictures.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using PictureHeldAtQuit = Launch;

// The peak resident memory of process `pid` in KiB; -1 when /proc does not say.
long peakKiBOf(qint64 pid) {
    for (const QByteArray& line : TestFiles::read(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

TEST_F(PictureHeldAtQuit, AQuitWhileAHugeProgressiveJpegIsHeldOpenEndsWithinItsBound) {
    tourSeen();
    launchAndWait();
    const QByteArray bytes = Pictures::claiming("jpeg", {20000, 20000}, true);
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_LT(bytes.size(), 1024);

    // Reads of the picture by the application, ended: the watcher's look at it or the card's
    // picture of it.
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, QFile::encodeName(inbox()).constData(), IN_CLOSE_NOWRITE), 0);
    const QByteArray name = "Claimed.jpg";
    const QByteArray path = QFile::encodeName(inbox()) + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    // Its bytes have been read: whatever the application does with them, it does it now.
    int read = 0;
    ASSERT_TRUE(until([&] {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(reads, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name) == name) ++read;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return read > 0;
    }));
    ::close(reads);
    // Held on until the application has taken the picture as a shot and shown its card (the
    // watcher's look at it and the card's picture of it have begun by then), or until its peak
    // resident memory passes the bound: the peak is read across the hold, not only up to the first
    // read of the picture's bytes.
    constexpr long boundKiB = 400 * 1024;
    long peak = -1;
    ASSERT_TRUE(until([&] {
        peak = peakKiBOf(app->processId());
        return peak >= boundKiB || names().contains("card-shown");
    })) << names().join(" ").toStdString();

    terminate();
    ::close(fd);
    EXPECT_FALSE(names().contains("quit-forced")) << names().join(" ").toStdString();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, boundKiB) << "peak resident memory " << peak << " KiB";
}

} // namespace
