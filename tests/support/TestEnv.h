#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for Qt's text types.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& s, std::ostream* os) {
    *os << s.join(", ").toStdString();
}

// Every test runs with its own support, inbox and preferences folders, so nothing ever touches the
// real home folder. Derive a fixture from TempFolders (or hold one) to get fresh folders per test.
class TempFolders : public ::testing::Test {
public:
    // The folders every fixture of this program made, each removed at its test's end.
    static const QStringList& made();

protected:
    void SetUp() override;
    void TearDown() override;

    QString support() const;
    QString inbox() const;
    QString prefs() const;
    // A scratch folder of the test's own, outside the support and inbox folders.
    QString scratch() const;

    // Waits for the event log to be written, then returns its lines as JSON objects.
    QList<QJsonObject> events() const;
    // The events with the given name, in order.
    QList<QJsonObject> events(const QString& name) const;

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

// Fails the program when the folder of a finished test exists again at its end: something wrote
// into it after the test (a line of the event log, a late answer's work). Add it with
// ::testing::AddGlobalTestEnvironment.
class NoFolderLeftBehind : public ::testing::Environment {
public:
    void TearDown() override;
};

// Points HOME and the XDG folders into `home` (a fresh temporary folder with a Pictures folder),
// so that no test reads or writes the real home folder, and picks the offscreen platform unless the
// test program asks for a real display. False when the folder could not be made.
bool usePrivateHome(const QTemporaryDir& home);

namespace TestFiles {
QByteArray read(const QString& path);
bool write(const QString& path, const QByteArray& bytes);
// The permission bits of a file (e.g. 0600), or -1 when it cannot be read.
int mode(const QString& path);
// Sets the modification (and access) time of `path` itself, not of a link's target.
bool setModified(const QString& path, const QDateTime& when);
// A character device of the test's own in `folder` that reads and writes as the null device does
// (made with mknod where the test may, as root); /dev/null itself otherwise, which an ordinary user
// cannot re-mode. Code under test that writes to it or re-modes it harms no device of the computer.
QString nullDevice(const QString& folder);
} // namespace TestFiles
