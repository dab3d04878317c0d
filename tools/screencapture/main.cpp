// vantrel-screencapture: takes screenshots for Vantrel and for desktop shortcuts.
//
//   vantrel-screencapture [-x] [-t format] [-i] [-s | -W] [path ...]
//
//   -x         no sound (this tool never makes one)
//   -t format  picture format: png (the default), jpg, tiff or bmp
//   -i         interactive: the user selects an area (or, with -W, a window) with the mouse
//   -s         interactive selection of an area
//   -W         interactive selection of a window
//   path ...   where to write: one picture per path; without -i, -s or -W one per screen, in
//              the order of the paths, the primary screen first
//
// Without a path the picture is named "Screenshot <date> at <time>.png" (" (2)", " (3)" ... for
// further screens) and written to the folder that "location" of the "com.apple.screencapture"
// preferences names, else to the Desktop.
//
// Each picture is written to a hidden temporary file in the target folder, flushed to disk and then
// put in place without replacing anything: when the name is taken, the next free one is used
// ("<name>-1.png", ...).
//
// Exit status: 0 on success; 1 with nothing on standard error when the user cancelled an
// interactive capture; 1 with one line on standard error on any failure: the reason alone, without
// the program's name, as the application shows it after the capture's name.
//
// On an X display the screens are read through Qt and the interactive modes use scrot, which writes
// the picture to our standard input pipe (never given a file name) and ends with this program. A
// picture that cannot be what the screen showed (all black from XWayland, all empty) is a failure.
//
// In a Wayland session (DisplayPlatform::waylandSession()) no X client can read
// the screen: every mode goes through the desktop's Screenshot portal, interactive for an area or
// a window (the desktop's own dialog is the selection, and closing it is a cancel), and gives one
// picture, written to the first path. The portal's answer names a file: it is read only when it is
// a regular file (no link followed, never blocking, at most 512 MB), and removed once the picture
// is in place only when it is the portal's own new file for this request (the person's, one link,
// made after the request began, in the Pictures or home folder where the desktops' portals save).
// A request without a dialog fails when it has no answer within a minute.
//
// "--help" prints the usage and "--version" the version, each on standard output with status 0.
#include "intake/Capture.h"
#include "intake/GrabCheck.h"
#include "intake/ScreencaptureDefaults.h"
#include "platform/DisplayPlatform.h"
#include "platform/PortalPicture.h"
#include "platform/ScreenshotPortal.h"
#include "records/Branding.h"
#include "records/Build.h"
#include "records/FreeName.h"
#include "records/PosixFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char usage[] =
    "usage: vantrel-screencapture [-x] [-t format] [-i] [-s | -W] [path ...]\n"
    "\n"
    "Takes screenshots: one picture per screen, or with -i an area (-s) or a window (-W) chosen\n"
    "with the mouse. Without a path the pictures go to the folder that \"location\" of the\n"
    "com.apple.screencapture preferences names, else to the Desktop; an existing file is never\n"
    "replaced.\n"
    "\n"
    "  -x          no sound (this tool never makes one)\n"
    "  -t format   picture format: png (the default), jpg, tiff or bmp\n"
    "  -i          interactive: select an area, or a window with -W\n"
    "  -s          select an area\n"
    "  -W          select a window\n"
    "  --help      print this help\n"
    "  --version   print the version\n"
    "\n"
    "In a Wayland session every picture comes through the desktop's Screenshot portal, whose own\n"
    "dialog chooses the area or window; its one picture goes to the first path.\n"
    "\n"
    "Exit status: 0 on success; 1 and no output when the selection was cancelled; 1 and one line\n"
    "on standard error on failure. When the portal does not answer in time, the line comes and\n"
    "standard output and error close at once; the program waits up to a minute more for the portal's\n"
    "late picture file, removes it when it is the portal's own new file, and ends with status 1.\n";

// A failure: the reason alone on one line of standard error, and status 1.
[[noreturn]] void fail(const QString& reason) {
    QString line = reason.simplified();
    if (line.isEmpty()) line = QStringLiteral("the capture failed");
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

// A failure said at once, with standard output and error closed (so a caller reading them to their
// end has its answer), while the program goes on a while before it ends with status 1.
void failLater(const QString& reason) {
    QString line = reason.simplified();
    if (line.isEmpty()) line = QStringLiteral("the capture failed");
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

// The user cancelled: status 1 and no output at all.
[[noreturn]] void cancelled() {
    std::fflush(stderr);
    std::_Exit(1);
}

// Qt's own messages would break the error-output contract: drop them, and turn a fatal one (no
// display, for example) into our one line.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) fail(message);
}

struct Options {
    QString format = QStringLiteral("png");
    bool interactive = false;
    bool window = false;
    QStringList paths;
};

Options parse(const QStringList& args) {
    Options options;
    bool optionsDone = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (optionsDone || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            options.paths << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsDone = true;
            continue;
        }
        if (arg.startsWith(QLatin1String("--"))) fail(QStringLiteral("unknown option %1").arg(arg));
        for (qsizetype j = 1; j < arg.size(); ++j) {
            const QChar flag = arg.at(j);
            if (flag == QLatin1Char('x')) continue;
            if (flag == QLatin1Char('i') || flag == QLatin1Char('s')) {
                options.interactive = true;
            } else if (flag == QLatin1Char('W')) {
                options.interactive = true;
                options.window = true;
            } else if (flag == QLatin1Char('t')) {
                QString value = arg.mid(j + 1);
                if (value.isEmpty()) {
                    if (++i >= args.size()) fail(QStringLiteral("option -t needs a format"));
                    value = args.at(i);
                }
                options.format = value.toLower();
                break;
            } else {
                fail(QStringLiteral("unknown option -%1").arg(flag));
            }
        }
    }
    if (options.format == QLatin1String("jpeg")) options.format = QStringLiteral("jpg");
    if (options.format == QLatin1String("tif")) options.format = QStringLiteral("tiff");
    const QStringList known{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("tiff"),
                            QStringLiteral("bmp")};
    if (!known.contains(options.format) ||
        !QImageWriter::supportedImageFormats().contains(options.format.toLatin1()))
        fail(QStringLiteral("unsupported format %1").arg(options.format));
    return options;
}

// Where a picture goes without a path: the preferences' "location", else the Desktop.
QString defaultFolder() {
    const std::optional<QString> location = ScreencaptureDefaults::location();
    if (location && !location->isEmpty()) return ScreencaptureDefaults::canonical(*location);
    return ScreencaptureDefaults::systemDefaultLocation();
}

QStringList defaultPaths(int count) {
    const QString folder = defaultFolder();
    const QDateTime now = QDateTime::currentDateTime();
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        const QString suffix = i == 1 ? QString() : QStringLiteral(" (%1)").arg(i);
        paths << folder + QLatin1Char('/') +
                     Capture::fileName(now, suffix, QLocale(), QTimeZone::systemTimeZone());
    }
    return paths;
}

QByteArray encodeImage(const QImage& image, const QString& format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format.toLatin1().constData()))
        fail(QStringLiteral("the picture could not be encoded"));
    return bytes;
}

// Writes `bytes` to a hidden temporary file beside `path`, flushes it and puts it in place under
// the path's name or the next free one. Returns the path written.
QString writeInPlace(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(ScreencaptureDefaults::canonical(path));
    const QString folder = info.path();
    if (!QFileInfo(folder).isDir()) fail(QStringLiteral("%1 is not a folder").arg(folder));
    const QString temp = PosixFile::temporaryNameFor(info.filePath());
    const QByteArray tempBytes = PosixFile::encode(temp);
    const int fd = ::open(tempBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(QStringLiteral("cannot write in %1: %2")
                 .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    int err = PosixFile::writeAll(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    QString written;
    if (err == 0) written = FreeName::place(temp, folder, info.fileName(), &err);
    if (written.isEmpty()) {
        ::unlink(tempBytes.constData());
        fail(QStringLiteral("cannot write %1: %2")
                 .arg(info.filePath(), QString::fromLocal8Bit(std::strerror(err))));
    }
    return written;
}

QList<QScreen*> screensPrimaryFirst() {
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary && screens.removeOne(primary)) screens.prepend(primary);
    return screens;
}

QImage grab(QScreen* screen, GrabCheck::Source source) {
    // The whole screen: the root window's area that this screen shows.
    const QRect area = screen->geometry();
    QPixmap pixmap = screen->grabWindow(0, 0, 0, area.width(), area.height());
    const QImage image = pixmap.toImage();
    if (const std::optional<QString> failure = GrabCheck::failure(image, source)) fail(*failure);
    return image;
}

// The picture the desktop's Screenshot portal takes; a closed dialog is a cancel. Gives the picture
// and the portal's file as it was read, which is removed once the picture is in place only when it
// is the portal's own new file for this request.
std::pair<QImage, PortalPicture> grabThroughPortal(bool interactive) {
    std::optional<ScreenshotPortal::Outcome> outcome;
    QEventLoop loop;
    const qint64 began = PortalPicture::now();
    bool lateDone = false;
    // A file the portal writes after the request ran out of time goes by the same rule as one in time.
    const auto late = [&](const QString& file) {
        if (const std::optional<PortalPicture> picture = PortalPicture::read(file, began)) picture->removeIfPortalsOwn();
        lateDone = true;
        loop.quit();
    };
    ScreenshotPortal::take(
        QDBusConnection::sessionBus(), interactive,
        [&](ScreenshotPortal::Outcome o) {
            outcome = std::move(o);
            loop.quit();
        },
        ScreenshotPortal::unansweredLimitMs, late);
    if (!outcome) loop.exec();
    switch (outcome->kind) {
    case ScreenshotPortal::Outcome::Kind::cancelled:
        cancelled();
    case ScreenshotPortal::Outcome::Kind::failed:
        if (outcome->answerMayFollow) {
            // The failure is said now and the output closed, which is what the caller waits for;
            // the program stays a while for the portal's late file, then ends as failed.
            failLater(outcome->error);
            QTimer::singleShot(ScreenshotPortal::lateLimitMs, &loop, &QEventLoop::quit);
            if (!lateDone) loop.exec();
            std::_Exit(1);
        }
        fail(outcome->error);
    case ScreenshotPortal::Outcome::Kind::taken:
        break;
    }
    QString error;
    const std::optional<PortalPicture> file = PortalPicture::read(outcome->file, began, PortalPicture::saveFolders(), &error);
    if (!file) fail(error);
    QImage image;
    // The portal's file was made for this capture alone: a picture that is no good goes too.
    if (!image.loadFromData(file->bytes())) {
        file->removeIfPortalsOwn();
        fail(QStringLiteral("the picture that the desktop portal gave cannot be read"));
    }
    if (const std::optional<QString> failure = GrabCheck::failure(image, GrabCheck::Source::portal)) {
        file->removeIfPortalsOwn();
        fail(*failure);
    }
    return {image, *file};
}

// Runs scrot for an interactive selection and gives the picture it took.
QImage grabInteractively(bool window) {
    const QString scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
    if (scrot.isEmpty()) fail(QStringLiteral("scrot is not installed; interactive captures need it"));
    QStringList args{QStringLiteral("--select"), QStringLiteral("--silent")};
    if (window) args << QStringLiteral("--border");
    args << QStringLiteral("-"); // the picture on standard output
    QProcess process;
    process.setProgram(scrot);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    // scrot ends with this program, however that ends: it must never keep the pointer and keyboard.
    const pid_t self = ::getpid();
    process.setChildProcessModifier([self] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(127);
    });
    process.start();
    if (!process.waitForStarted(-1)) fail(process.errorString());
    process.waitForFinished(-1);
    const QByteArray picture = process.readAllStandardOutput();
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit) fail(QStringLiteral("scrot stopped unexpectedly"));
    if (process.exitCode() != 0) {
        // A key press (Escape) ends scrot's selection with this message: the user cancelled.
        if (errors.contains(QLatin1String("aborting shot"), Qt::CaseInsensitive)) cancelled();
        // scrot's own line, without its name in front.
        QString first = errors.trimmed().section(QLatin1Char('\n'), 0, 0);
        static const QRegularExpression ownName(QStringLiteral("^scrot:\\s*"));
        first.remove(ownName);
        fail(first.isEmpty() ? QStringLiteral("scrot failed with status %1").arg(process.exitCode()) : first);
    }
    QImage image;
    if (!image.loadFromData(picture)) fail(QStringLiteral("scrot gave no picture"));
    const GrabCheck::Source source = DisplayPlatform::onXWayland() ? GrabCheck::Source::xwayland : GrabCheck::Source::x11;
    if (const std::optional<QString> failure = GrabCheck::failure(image, source)) fail(*failure);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quietMessages);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    for (qsizetype i = 1; i < args.size() && args.at(i) != QLatin1String("--"); ++i) {
        if (args.at(i) == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (args.at(i) == QLatin1String("--version")) {
            std::printf("vantrel-screencapture %s (%s)\n", qPrintable(Branding::version()),
                        qPrintable(Build::sha()));
            return 0;
        }
    }
    const Options options = parse(args); // usage errors need no display

    if (ScreenshotPortal::waylandSession(QProcessEnvironment::systemEnvironment())) {
        QCoreApplication app(argc, argv);
        const auto [image, portalFile] = grabThroughPortal(options.interactive);
        const QString path = options.paths.isEmpty() ? defaultPaths(1).first() : options.paths.first();
        writeInPlace(path, encodeImage(image, options.format));
        portalFile.removeIfPortalsOwn();
        return 0;
    }

    QGuiApplication app(argc, argv);

    if (options.interactive) {
        const QImage image = grabInteractively(options.window);
        const QString path = options.paths.isEmpty() ? defaultPaths(1).first() : options.paths.first();
        writeInPlace(path, encodeImage(image, options.format));
        return 0;
    }

    const QList<QScreen*> screens = screensPrimaryFirst();
    if (screens.isEmpty()) fail(QStringLiteral("no screen to capture"));
    const QStringList paths = options.paths.isEmpty() ? defaultPaths(int(screens.size())) : options.paths;
    const qsizetype count = qMin(paths.size(), screens.size());
    // Grab every screen first, so that the pictures show one moment.
    const GrabCheck::Source source = DisplayPlatform::onXWayland() ? GrabCheck::Source::xwayland : GrabCheck::Source::x11;
    QList<QImage> images;
    for (qsizetype i = 0; i < count; ++i)
        images << grab(screens.at(i), source);
    for (qsizetype i = 0; i < count; ++i)
        writeInPlace(paths.at(i), encodeImage(images.at(i), options.format));
    return 0;
}
