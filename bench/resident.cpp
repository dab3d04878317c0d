// The resident process: Vantrel started on a virtual X display with private folders, beside
// flameshot (a Qt tray screenshot tool) started the same way. For each: the shared libraries mapped
// at start, resident memory once start-up is over, start-up CPU (user + system time until the
// process goes idle), CPU ticks over an idle period, and resident memory after the first picture
// (Vantrel: a PNG dropped into the inbox and delivered; flameshot: `flameshot full`) and after the
// first recording (Vantrel only: an MP4 dropped into the inbox). Then Vantrel takes full-HD shots
// through its card with the default settings (the clipboard, the photo library and the kept copies),
// each shot sending the one on the card before it as a person taking shot after shot does; its
// resident memory is read 15 s after the 20th and after the 200th shot was handled. Last, the
// packaged copy (scripts/package, as an installed user runs it) starts with its update check
// allowed, checks a feed on a local TLS server and goes idle.
//
//   bench_resident [--idle-seconds N] [--starts N] [--shots N] [--vantrel PATH] [--flameshot PATH]
//                  [--build DIR] [--maps DIR]
//
// With --maps, the memory map of every reading (/proc/<pid>/smaps) is kept in DIR, named after the
// subject and the reading, to see what a figure is made of.
//
// Each subject's session bus starts no service of the desktop's (a portal started for one would
// outlive the bus), and whatever a subject left running is ended when the program ends: the
// program takes in the orphans of what it started and ends them.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);

// Where to keep the memory maps of the readings; none when empty.
QString mapsFolder;

void keepMaps(qint64 pid, const QString& name) {
    if (mapsFolder.isEmpty()) return;
    QFile maps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile kept(QDir(mapsFolder).filePath(name + QStringLiteral(".smaps")));
    if (maps.open(QIODevice::ReadOnly) && kept.open(QIODevice::WriteOnly)) kept.write(maps.readAll());
}

// How long a process must stay without a CPU tick to count as idle.
constexpr auto quietFor = std::chrono::seconds(2);
constexpr auto startLimit = std::chrono::seconds(90);

// utime + stime of the whole process, in clock ticks; nothing once it has ended.
std::optional<long long> ticks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name may hold blanks and parentheses: fields are counted after its last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// The CPU time the whole process has used so far (every thread, also the ended ones), in
// milliseconds to the nanosecond, read from its CPU-time clock; the ticks above only count tens of
// milliseconds. Nothing once it has ended.
std::optional<double> cpuMs(qint64 pid) {
    clockid_t clock = 0;
    timespec now{};
    if (::clock_getcpuclockid(pid_t(pid), &clock) != 0 || ::clock_gettime(clock, &now) != 0) return std::nullopt;
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

long statusKiB(qint64 pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':')) return line.mid(key.size() + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// The distinct shared objects mapped into the process.
QSet<QByteArray> libraries(qint64 pid) {
    QSet<QByteArray> found;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return found;
    static const QRegularExpression so(QStringLiteral("\\.so(\\.[0-9]+)*$"));
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) continue;
        const QByteArray path = line.mid(slash);
        if (so.match(QString::fromUtf8(path)).hasMatch()) found.insert(path);
    }
    return found;
}

// Waits until the process has gone `quietFor` without a CPU tick; its ticks then, or nothing when it
// ended or never settled.
std::optional<long long> idleTicks(qint64 pid) {
    const auto start = Clock::now();
    std::optional<long long> last = ticks(pid);
    auto since = Clock::now();
    while (last && Clock::now() - start < startLimit) {
        QThread::msleep(100);
        const std::optional<long long> now = ticks(pid);
        if (!now) return std::nullopt;
        if (*now != *last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= quietFor) {
            return last;
        }
    }
    return std::nullopt;
}

// The middle value of the samples (the lower middle of an even count); -1 without samples.
template <typename T> T median(std::vector<T> samples) {
    samples.erase(std::remove_if(samples.begin(), samples.end(), [](T v) { return v < 0; }), samples.end());
    if (samples.empty()) return T(-1);
    std::sort(samples.begin(), samples.end());
    return samples[(samples.size() - 1) / 2];
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit) return false;
        QThread::msleep(50);
    }
    return true;
}

qsizetype lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readAll().count('\n');
}

// What the program started, ended when it ends: it is made the reaper of its descendants' orphans
// (a service the subject's bus started, a helper a subject left behind), and at the end every child
// still there is killed and reaped, whatever signals it ignores.
class Descendants {
public:
    Descendants() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Descendants() {
        // Killing one may hand its own children over to this process: until none is left.
        for (int round = 0; round < 20; ++round) {
            const QList<pid_t> children = childrenOfThisProcess();
            if (children.isEmpty()) return;
            for (const pid_t child : children)
                ::kill(child, SIGKILL);
            for (const pid_t child : children)
                ::waitpid(child, nullptr, 0);
        }
    }

private:
    static QList<pid_t> childrenOfThisProcess() {
        QList<pid_t> children;
        const QString self = QString::number(::getpid());
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            // The parent is the second field after the command's closing parenthesis.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1) == self.toLatin1()) children << pid;
        }
        return children;
    }
};

struct Figures {
    int libraries = -1;
    long startRssKiB = -1;
    double startCpuMs = -1;
    long long idleTicks = -1;
    long pictureRssKiB = -1;
    long recordingRssKiB = -1;
    long shotsRssKiB = -1;     // 15 s after the first `fewShots` shots
    long moreShotsRssKiB = -1; // 15 s after all the shots
    long checkedRssKiB = -1;   // the packaged copy, idle after its update check
    QString problem;
};

// The shots after which memory is read first, and how long after the last shot it is read.
constexpr int fewShots = 20;
constexpr auto afterShots = std::chrono::seconds(15);

// One subject on its own display, session bus and folders.
class Run {
public:
    bool prepare(QString* problem) {
        if (!m_folder.isValid()) return fail(problem, "no temporary folder");
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "support", "inbox", "prefs",
                                "photos", "captures", "staging"})
            QDir(m_folder.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!m_display.start(QStringLiteral("Xvfb"),
                             {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}))
            return fail(problem, "Xvfb did not start");
        if (!m_bus.start(QStringLiteral("dbus-daemon"),
                         {"--config-file=" VANTREL_SOURCE_DIR "/tests/support/bare-session-bus.conf", "--nofork",
                          "--print-address=1"}))
            return fail(problem, "dbus-daemon did not start");
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("DISPLAY", ":" + QString::fromLatin1(m_display.line));
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(m_bus.line));
        m_environment.insert("QT_QPA_PLATFORM", "xcb");
        BenchSupport::usePrivateFolders(m_environment, m_folder.path());
        m_environment.insert("VANTREL_PHOTOS_DIR", path("photos"));
        for (const char* unset : {"XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "SESSION_MANAGER"})
            m_environment.remove(QString::fromLatin1(unset));
        return true;
    }

    // Starts the program and measures its start: libraries, memory, CPU until idle, and the ticks
    // over `idleSeconds` after that (none when 0).
    bool start(const QString& program, int idleSeconds, Figures& f) {
        m_subject.setProcessEnvironment(m_environment);
        m_subject.setWorkingDirectory(path("home"));
        m_subject.setStandardOutputFile(QProcess::nullDevice());
        m_subject.setStandardErrorFile(QProcess::nullDevice());
        m_subject.start(program, {});
        if (!m_subject.waitForStarted(10'000)) return fail(&f.problem, "did not start");
        m_pid = m_subject.processId();
        const std::optional<long long> started = idleTicks(m_pid);
        if (!started) return fail(&f.problem, "ended or never went idle");
        f.startCpuMs = cpuMs(m_pid).value_or(double(*started) * 1000.0 / double(ticksPerSecond));
        f.startRssKiB = statusKiB(m_pid, "VmRSS");
        keepMaps(m_pid, (m_label.isEmpty() ? QFileInfo(program).fileName() : m_label) + QStringLiteral("-start"));
        f.libraries = int(libraries(m_pid).size());
        if (idleSeconds <= 0) return true;
        QThread::sleep(unsigned(idleSeconds));
        const std::optional<long long> later = ticks(m_pid);
        if (!later) return fail(&f.problem, "ended while idle");
        f.idleTicks = *later - *started;
        return true;
    }

    // Resident memory once the process is idle again after `work` reported done.
    long settledRss(const std::function<bool()>& done, QString* problem) {
        if (!waitFor(done, std::chrono::seconds(60))) {
            fail(problem, "the shot was not handled in time");
            return -1;
        }
        if (!idleTicks(m_pid)) {
            fail(problem, "never went idle after the shot");
            return -1;
        }
        return statusKiB(m_pid, "VmRSS");
    }

    // Drops a file into the inbox the way a capture tool finishes one: written beside it, then
    // renamed in.
    bool drop(const QString& staged) {
        const QString name = QFileInfo(staged).fileName();
        return QFile::rename(staged, QDir(path("inbox")).filePath(name));
    }

    int runCommand(const QString& program, const QStringList& arguments) {
        QProcess command;
        command.setProcessEnvironment(m_environment);
        command.setStandardOutputFile(QProcess::nullDevice());
        command.setStandardErrorFile(QProcess::nullDevice());
        command.start(program, arguments);
        if (!command.waitForFinished(60'000)) {
            command.kill();
            command.waitForFinished();
            return -1;
        }
        return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
    }

    QString path(const char* sub) const { return QDir(m_folder.path()).filePath(QString::fromLatin1(sub)); }

    long rss() const { return statusKiB(m_pid, "VmRSS"); }
    void keep(const QString& name) const { keepMaps(m_pid, name); }
    // Names the kept maps when the program's file name would not tell the subjects apart.
    void setLabel(const QString& label) { m_label = label; }
    bool idle() const { return idleTicks(m_pid).has_value(); }

    ~Run() { BenchSupport::stop(m_subject, 10'000); }

private:
    static bool fail(QString* problem, const char* text) {
        if (problem && problem->isEmpty()) *problem = QString::fromLatin1(text);
        return false;
    }

    QTemporaryDir m_folder;
    BenchSupport::Service m_display;
    BenchSupport::Service m_bus;
    QProcessEnvironment m_environment;
    QProcess m_subject;
    qint64 m_pid = 0;
    QString m_label;
};

bool writePicture(const QString& file) {
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(QColor(236, 239, 244));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 1280, 36), QColor(46, 52, 64));
    for (int i = 0; i < 12; ++i)
        painter.fillRect(QRect(80, 90 + i * 48, 400 + (i * 97) % 600, 20), QColor(76, 86, 106));
    painter.end();
    return image.save(file, "PNG");
}

// A full-HD screenshot: a window with a title bar, a side bar, lines of text-like strokes and a photo
// (noise that does not compress, as a photo or a wallpaper barely does), laid out a little
// differently for every `index`, so no two shots are the same file. About 0.5 MB as PNG.
bool writeShot(const QString& file, int index) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 248));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 1920, 32), QColor(40, 44, 52));
    painter.fillRect(QRect(0, 32, 280, 1048), QColor(226, 229, 235));
    for (int i = 0; i < 40; ++i) {
        const int width = 300 + (i * 137 + index * 53) % 1200;
        painter.fillRect(QRect(320, 60 + i * 25, width, 9), QColor::fromHsv((i * 29 + index * 7) % 360, 60, 90));
    }
    painter.end();
    QRandomGenerator random{quint32(index)};
    const int left = 1400 - (index * 37) % 400, top = 120 + (index * 53) % 300;
    for (int y = top; y < top + 270; ++y)
        for (int x = left; x < left + 480; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000);
    return image.save(file, "PNG");
}

bool writeRecording(const QString& file) {
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=1280x720:rate=30:duration=3", "-c:v", "mpeg4", "-q:v", "4",
                            "-pix_fmt", "yuv420p", file});
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// A full run measures the idle period and the shots too; otherwise only the start.
Figures measureVantrel(const QString& program, int idleSeconds, bool full, int shots = 0) {
    Figures f;
    Run run;
    if (!run.prepare(&f.problem)) return f;
    // A returning user: the welcome tour was seen, so start-up ends in the resident state.
    QFile settings(QDir(run.path("support")).filePath("settings.json"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("{\"hasSeenWelcome\": true}\n") < 0) {
        f.problem = "could not write settings.json";
        return f;
    }
    settings.close();
    if (!run.start(program, full ? idleSeconds : 0, f) || !full) return f;
    const QString log = QDir(run.path("support")).filePath("shots.jsonl");

    const QString picture = QDir(run.path("staging")).filePath("Screenshot first.png");
    if (!writePicture(picture) || !run.drop(picture)) {
        f.problem = "could not drop the picture";
        return f;
    }
    f.pictureRssKiB = run.settledRss([&] { return lineCount(log) >= 1; }, &f.problem);
    if (f.pictureRssKiB < 0) return f;
    run.keep(QStringLiteral("vantrel-picture"));

    const QString recording = QDir(run.path("staging")).filePath("Recording first.mp4");
    if (!writeRecording(recording) || !run.drop(recording)) {
        f.problem = "could not drop the recording";
        return f;
    }
    f.recordingRssKiB = run.settledRss([&] { return lineCount(log) >= 2; }, &f.problem);
    if (f.recordingRssKiB < 0 || shots <= 0) return f;

    // Shot after shot: each one dropped once the card has sent the one before it (its line is in the
    // Shot Log), the last one sent by its own countdown.
    const qsizetype before = lineCount(log);
    const auto shotsThrough = [&](int from, int to) -> long {
        for (int i = from; i <= to; ++i) {
            const QString shot =
                QDir(run.path("staging")).filePath(QStringLiteral("Screenshot %1.png").arg(i, 3, 10, QLatin1Char('0')));
            if (!writeShot(shot, i) || !run.drop(shot)) {
                f.problem = "could not drop a shot";
                return -1;
            }
            if (!waitFor([&] { return lineCount(log) >= before + i - 1; }, std::chrono::seconds(60))) {
                f.problem = "a shot was not sent in time";
                return -1;
            }
        }
        if (!waitFor([&] { return lineCount(log) >= before + to; }, std::chrono::seconds(60))) {
            f.problem = "the last shot was not sent in time";
            return -1;
        }
        QThread::sleep(unsigned(afterShots.count()));
        run.keep(QStringLiteral("vantrel-shots-%1").arg(to));
        return run.rss();
    };
    f.shotsRssKiB = shotsThrough(1, std::min(fewShots, shots));
    if (f.shotsRssKiB < 0 || shots <= fewShots) return f;
    f.moreShotsRssKiB = shotsThrough(fewShots + 1, shots);
    return f;
}

// A TLS server on the loopback interface with a certificate of its own (which nobody trusts), for
// the packaged copy's update check: the check loads HTTP and TLS, loads the system's certificate
// authorities, shakes hands and fails on the certificate, as a check does without leaving the
// machine.
struct TlsServer {
    std::unique_ptr<BenchSupport::Service> server;
    int port = 0;

    bool start(const QString& folder) {
        const QString key = QDir(folder).filePath("server.key");
        const QString certificate = QDir(folder).filePath("server.pem");
        QProcess make;
        make.setStandardOutputFile(QProcess::nullDevice());
        make.setStandardErrorFile(QProcess::nullDevice());
        make.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj",
                               "/CN=localhost"});
        if (!make.waitForFinished(30'000) || make.exitCode() != 0) return false;
        // A free port: taken by the server, or the next one is tried. It prints "ACCEPT" once listening.
        for (int attempt = 0; attempt < 8; ++attempt) {
            port = 20000 + int((::getpid() * 7 + attempt * 131) % 20000);
            auto candidate = std::make_unique<BenchSupport::Service>();
            if (!candidate->start("openssl", {"s_server", "-accept", QString::number(port), "-cert", certificate,
                                              "-key", key, "-www"}))
                continue;
            QProcess& process = candidate->process;
            while (candidate->line != "ACCEPT" && (process.canReadLine() || process.waitForReadyRead(10'000)))
                while (process.canReadLine() && candidate->line != "ACCEPT")
                    candidate->line = process.readLine().trimmed();
            if (candidate->line != "ACCEPT") continue;
            server = std::move(candidate);
            return true;
        }
        return false;
    }
};

// The packaged copy made from the build in `build`, started with its update check allowed, the feed
// on a local TLS server; resident memory once idle after the check ended.
Figures measurePackaged(const QString& build, int starts) {
    Figures f;
    QTemporaryDir folder;
    TlsServer tls;
    if (!folder.isValid() || !tls.start(folder.path())) {
        f.problem = "the local TLS server did not start";
        return f;
    }
    // Any 32 bytes make a usable public key: the check never comes as far as a signature.
    const QString key = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
    const QString feed = QStringLiteral("https://localhost:%1/feed.xml").arg(tls.port);
    QProcess package;
    package.setStandardOutputFile(QProcess::nullDevice());
    package.start("bash", {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/package"), "--build", build, "--out",
                           folder.path(), "--folder-only", "--feed", feed, "--public-key", key});
    if (!package.waitForFinished(120'000) || package.exitCode() != 0) {
        f.problem = "scripts/package failed";
        return f;
    }
    const QString program = QDir(folder.path()).filePath("Vantrel/vantrel");
    std::vector<long> started, checked;
    for (int i = 0; i < starts; ++i) {
        Run run;
        if (!run.prepare(&f.problem)) return f;
        run.setLabel(QStringLiteral("packaged"));
        QFile settings(QDir(run.path("support")).filePath("settings.json"));
        QFile updater(QDir(run.path("prefs")).filePath("com.orvane.vantrel.updater.json"));
        if (!settings.open(QIODevice::WriteOnly) || settings.write("{\"hasSeenWelcome\": true}\n") < 0 ||
            !updater.open(QIODevice::WriteOnly) || updater.write("{\"automaticChecks\": true}\n") < 0) {
            f.problem = "could not write the settings";
            return f;
        }
        settings.close();
        updater.close();
        Figures one;
        if (!run.start(program, 0, one)) {
            f.problem = one.problem;
            return f;
        }
        started.push_back(one.startRssKiB);
        const QString events = QDir(run.path("support")).filePath("diagnostics.jsonl");
        const auto ended = [&] {
            QFile file(events);
            if (!file.open(QIODevice::ReadOnly)) return false;
            const QByteArray text = file.readAll();
            return text.contains("\"update-check-started\"") &&
                   (text.contains("\"update-check-failed\"") || text.contains("\"update-cycle-ended\"") ||
                    text.contains("\"update-none\"") || text.contains("\"update-available\""));
        };
        const long rss = run.settledRss(ended, &f.problem);
        if (rss < 0) return f;
        run.keep(QStringLiteral("packaged-checked"));
        checked.push_back(rss);
    }
    f.startRssKiB = median(started);
    f.checkedRssKiB = median(checked);
    return f;
}

Figures measureFlameshot(const QString& program, int idleSeconds, bool full) {
    Figures f;
    Run run;
    if (!run.prepare(&f.problem) || !run.start(program, full ? idleSeconds : 0, f) || !full) return f;
    const QDir captures(run.path("captures"));
    if (run.runCommand(program, {"full", "-p", captures.path()}) != 0) {
        f.problem = "`flameshot full` failed";
        return f;
    }
    f.pictureRssKiB =
        run.settledRss([&] { return !captures.entryList({"*.png"}, QDir::Files).isEmpty(); }, &f.problem);
    return f;
}

QString megabytes(long kib) {
    return kib < 0 ? QStringLiteral("-") : QString::number(double(kib) / 1024.0, 'f', 1);
}

QString tenths(double value) {
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 1);
}

QString whole(double value) {
    return value < 0 ? QStringLiteral("-") : QString::number(qint64(value));
}

void row(const char* label, const QString& ours, const QString& theirs) {
    std::printf("%-38s %12s %12s\n", label, qPrintable(ours), qPrintable(theirs));
}

} // namespace

int main(int argc, char** argv) {
    const Descendants descendants;
    QCoreApplication app(argc, argv);
    int idleSeconds = 10;
    int starts = 5;
    int shots = 200;
    QString vantrel = QDir(QCoreApplication::applicationDirPath()).filePath("vantrel");
    QString flameshot = QStringLiteral("flameshot");
    QString build = QFileInfo(QCoreApplication::applicationDirPath()).path();
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--idle-seconds")
            idleSeconds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == "--starts")
            starts = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == "--shots")
            shots = std::max(0, arguments[i + 1].toInt());
        else if (arguments[i] == "--vantrel")
            vantrel = arguments[i + 1];
        else if (arguments[i] == "--flameshot")
            flameshot = arguments[i + 1];
        else if (arguments[i] == "--build")
            build = arguments[i + 1];
        else if (arguments[i] == "--maps")
            mapsFolder = arguments[i + 1];
    }

    std::printf("Resident process on Xvfb, private folders and session bus; idle period %d s; start-up "
                "figures are the median of %d starts, taken in turns; %d full-HD shots through the card.\n",
                idleSeconds, starts, shots);
    std::fflush(stdout);
    Figures ours = measureVantrel(vantrel, idleSeconds, true, shots);
    Figures theirs = measureFlameshot(flameshot, idleSeconds, true);
    // Start-up CPU depends on what else the machine is doing: more starts, in turns, and the median.
    std::vector<double> ourCpu{ours.startCpuMs}, theirCpu{theirs.startCpuMs};
    std::vector<long> ourRss{ours.startRssKiB}, theirRss{theirs.startRssKiB};
    for (int i = 1; i < starts; ++i) {
        const Figures again = measureVantrel(vantrel, idleSeconds, false);
        const Figures other = measureFlameshot(flameshot, idleSeconds, false);
        ourCpu.push_back(again.startCpuMs);
        theirCpu.push_back(other.startCpuMs);
        ourRss.push_back(again.startRssKiB);
        theirRss.push_back(other.startRssKiB);
    }
    ours.startCpuMs = median(ourCpu);
    theirs.startCpuMs = median(theirCpu);
    ours.startRssKiB = median(ourRss);
    theirs.startRssKiB = median(theirRss);
    Figures packaged = measurePackaged(build, std::max(1, starts / 2));
    const auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1-%2").arg(tenths(v.front()), tenths(v.back()));
    };
    const QString theirIdle = megabytes(theirs.startRssKiB);
    row("", QStringLiteral("vantrel"), QStringLiteral("flameshot"));
    row("shared libraries mapped at start", whole(ours.libraries), whole(theirs.libraries));
    row("resident after start (MB)", megabytes(ours.startRssKiB), theirIdle);
    row("start-up CPU, user + system (ms)", tenths(ours.startCpuMs), tenths(theirs.startCpuMs));
    row("  lowest-highest of the starts (ms)", range(ourCpu), range(theirCpu));
    row(qPrintable(QStringLiteral("CPU ticks while idle (%1 s)").arg(idleSeconds)),
        whole(double(ours.idleTicks)), whole(double(theirs.idleTicks)));
    row("resident after the first picture (MB)", megabytes(ours.pictureRssKiB),
        megabytes(theirs.pictureRssKiB));
    row("resident after the first recording (MB)", megabytes(ours.recordingRssKiB), QStringLiteral("n/a"));
    row(qPrintable(QStringLiteral("15 s after %1 full-HD shots (MB)").arg(std::min(fewShots, shots))),
        megabytes(ours.shotsRssKiB), theirIdle + QStringLiteral(" idle"));
    row(qPrintable(QStringLiteral("15 s after %1 full-HD shots (MB)").arg(shots)), megabytes(ours.moreShotsRssKiB),
        theirIdle + QStringLiteral(" idle"));
    row("packaged copy after start (MB)", megabytes(packaged.startRssKiB), theirIdle);
    row("packaged copy idle after its check (MB)", megabytes(packaged.checkedRssKiB), theirIdle);

    // Each figure against flameshot's idle one (or its start-up CPU), with the aim beside it.
    const auto against = [&](const char* what, double ours, double theirs, double aim) {
        if (ours < 0 || theirs <= 0) {
            std::printf("%-46s      -   x flameshot's (aim: at most %.2f)\n", what, aim);
            return;
        }
        const double ratio = ours / theirs;
        std::printf("%-46s %6.2f x flameshot's (aim: at most %.2f)%s\n", what, ratio, aim,
                    ratio <= aim ? "" : "  -- above the aim");
    };
    const double idle = double(theirs.startRssKiB);
    against("idle resident memory:", double(ours.startRssKiB), idle, 1.2);
    against(qPrintable(QStringLiteral("resident 15 s after %1 shots:").arg(std::min(fewShots, shots))),
            double(ours.shotsRssKiB), idle, 1.2);
    against(qPrintable(QStringLiteral("resident 15 s after %1 shots:").arg(shots)), double(ours.moreShotsRssKiB),
            idle, 1.2);
    against("packaged copy idle after its update check:", double(packaged.checkedRssKiB), idle, 1.2);
    against("start-up CPU:", ours.startCpuMs, theirs.startCpuMs, 1.0);
    if (ours.shotsRssKiB > 0 && ours.moreShotsRssKiB > 0) {
        // Flat: what the later shots add stays within 2 % of the figure after the first ones.
        const double grown = double(ours.moreShotsRssKiB - ours.shotsRssKiB);
        const double allowed = 0.02 * double(ours.shotsRssKiB);
        std::printf("growth from shot %d to shot %d: %.1f MB, %.1f KB a shot (aim: flat, at most %.1f MB)%s\n",
                    std::min(fewShots, shots), shots, grown / 1024.0, grown / double(shots - fewShots),
                    allowed / 1024.0, grown <= allowed ? "" : "  -- above the aim");
    }
    for (const auto& [name, figures] :
         {std::pair{"vantrel", &ours}, std::pair{"flameshot", &theirs}, std::pair{"packaged vantrel", &packaged}})
        if (!figures->problem.isEmpty()) std::printf("%s: %s\n", name, qPrintable(figures->problem));
    return ours.problem.isEmpty() && theirs.problem.isEmpty() && packaged.problem.isEmpty() ? 0 : 1;
}
