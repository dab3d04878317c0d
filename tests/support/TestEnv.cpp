/*
 * Gives each test a fresh temporary root, points the program at it through environment variables,
 * and reads back what the code left there. The private home is set once, before the application
 * object is built, because Qt picks its platform then; SetUp and TearDown bracket each test. They
 * share one flight recorder, flushed before the folders change or vanish, and one list of roots,
 * which outlives the tests so that the closing check can look for any that came back.
 */
#include "TestEnv.h"

#include "records/FlightRecorder.h"
#include "records/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool usePrivateHome(const QTemporaryDir& home) {
    if (!home.isValid()) return false;
    const QByteArray h = home.path().toUtf8();
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    QDir().mkpath(home.path() + "/Pictures");
    // Nor the desktop's settings database: GSettings answers from memory unless a test program
    // chooses another backend.
    if (qEnvironmentVariableIsEmpty("GSETTINGS_BACKEND")) qputenv("GSETTINGS_BACKEND", "memory");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

namespace {
// A function-local static, so the list exists from its first use and lasts for the whole run,
// across fixtures.
QStringList& madeFolders() {
    static QStringList folders;
    return folders;
}
} // namespace

const QStringList& TempFolders::made() {
    return madeFolders();
}

void TempFolders::SetUp() {
    m_root = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_root->isValid());
    madeFolders().append(m_root->path());
    // Lines still queued from an earlier test belong to that test's folders.
    FlightRecorder::shared().flush();
    qputenv("VANTREL_SUPPORT_DIR", support().toUtf8());
    qputenv("VANTREL_INBOX_DIR", inbox().toUtf8());
    qputenv("VANTREL_PREFS_DIR", prefs().toUtf8());
    qputenv("VANTREL_PHOTOS_DIR", (m_root->path() + "/photos").toUtf8());
    // Of the folders named here only scratch is created; the others are just paths until some code
    // makes them.
    QDir().mkpath(scratch());
}

void TempFolders::TearDown() {
    // Must come before the reset: a line still queued could otherwise be written after the removal
    // and bring the folder back.
    FlightRecorder::shared().flush();
    m_root.reset();
}

void NoFolderLeftBehind::TearDown() {
    FlightRecorder::shared().flush();
    for (const QString& folder : TempFolders::made())
        EXPECT_FALSE(QFileInfo::exists(folder)) << "left behind: " << folder.toStdString();
}

QString TempFolders::support() const {
    return m_root->path() + "/support";
}
QString TempFolders::inbox() const {
    return m_root->path() + "/inbox";
}
QString TempFolders::prefs() const {
    return m_root->path() + "/prefs";
}
QString TempFolders::scratch() const {
    return m_root->path() + "/scratch";
}

QList<QJsonObject> TempFolders::events() const {
    FlightRecorder::shared().flush();
    QList<QJsonObject> out;
    // A missing log reads as empty bytes, which gives no events rather than an error.
    const QByteArray bytes = TestFiles::read(Paths::diagnostics());
    for (const QByteArray& line : bytes.split('\n')) {
        // Splitting a log that ends in a newline leaves an empty last piece.
        if (line.isEmpty()) continue;
        out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QList<QJsonObject> TempFolders::events(const QString& name) const {
    QList<QJsonObject> out;
    for (const QJsonObject& e : events())
        if (e.value("event").toString() == name) out.append(e);
    return out;
}

namespace TestFiles {
QByteArray read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

int mode(const QString& path) {
    // stat follows symbolic links, so the bits are those of the target.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // The mask drops the file type: 0100600 becomes 0600.
    return int(st.st_mode & 07777);
}

bool setModified(const QString& path, const QDateTime& when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    // The rest below a second, in nanoseconds: 1500 ms gives 1 s and 500,000,000 ns.
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString nullDevice(const QString& folder) {
    const QString node = folder + QStringLiteral("/null-device");
    if (::geteuid() == 0 && ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        return node;
    return QStringLiteral("/dev/null");
}
} // namespace TestFiles
