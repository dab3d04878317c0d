/*
 * Exercises Router::copy on real files in a scratch folder. A helper writes a source file, the
 * copy goes into a target folder that most tests leave unmade, and the result is judged by the
 * returned path, the bytes on disk and a listing of that folder. Failures pass through one helper
 * that turns the thrown CoreError into its errno value, so a test can compare plain numbers.
 */
#include "delivery/RouterCopy.h"
#include "records/CoreError.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class RouterCopyTest : public TempFolders {
protected:
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    QString source(const QString& name, const QByteArray& bytes = "data") {
        const QString path = scratch() + "/src/" + name;
        EXPECT_TRUE(TestFiles::write(path, bytes));
        return path;
    }
    QString target() const { return scratch() + "/target"; }
    // Hidden and System make dot files, pipes and dangling links show up, so a leftover of a
    // failed copy is counted. A folder that does not exist gives an empty list.
    QStringList entries() const {
        return QDir(target()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
    // Gives 0 when the copy succeeds, so an expected errno also fails the test if nothing was
    // thrown.
    int errorOf(const QString& from, const QString& folder) {
        try {
            Router::copy(from, folder);
        } catch (const CoreError& e) {
            // Without this, a code from another domain could equal the expected errno by chance.
            EXPECT_EQ(e.domain(), CoreError::Domain::Posix);
            return int(e.code());
        }
        return 0;
    }
};

TEST_F(RouterCopyTest, TakenNamesGetACounter) {
    // The counter goes before the last suffix only, so archive.tar.gz becomes archive.tar-1.gz.
    // The leading dot of .hidden does not start a suffix, so its counter goes at the end.
    const struct {
        const char* name;
        QStringList names;
    } cases[] = {
        {"a.png", {"a.png", "a-1.png", "a-2.png"}},
        {"notes", {"notes", "notes-1", "notes-2"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar-1.gz", "archive.tar-2.gz"}},
        {".hidden", {".hidden", ".hidden-1", ".hidden-2"}},
    };
    for (const auto& c : cases) {
        // Each case starts with no target folder, otherwise the count of 3 below would include the
        // files of the case before.
        QDir(target()).removeRecursively();
        const QString from = source(c.name, "bytes of " + QByteArray(c.name));
        QStringList made;
        for (int i = 0; i < 3; ++i)
            made << QFileInfo(Router::copy(from, target())).fileName();
        EXPECT_EQ(made, c.names) << c.name;
        for (const QString& n : made)
            EXPECT_EQ(TestFiles::read(target() + "/" + n), "bytes of " + QByteArray(c.name));
        EXPECT_TRUE(QFileInfo::exists(from));
        EXPECT_EQ(entries().size(), 3) << "no temporary file is left";
    }
}

TEST_F(RouterCopyTest, AMissingFolderIsMadeOneLevelOnly) {
    const QString from = source("a.png");
    EXPECT_EQ(Router::copy(from, target() + "/"), target() + "/a.png");
    // Two parents are missing here, and the check after it shows that not even the first was made.
    EXPECT_EQ(errorOf(from, scratch() + "/no/such/folder"), ENOENT);
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/no"));
}

TEST_F(RouterCopyTest, ALinkAtTheTargetNameIsNeitherFollowedNorReplaced) {
    QDir().mkpath(target());
    const QString victim = scratch() + "/victim.txt";
    ASSERT_TRUE(TestFiles::write(victim, "keep me"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(target() + "/a.png").constData()),
        0);
    // An existence test that follows links would call this name free; it must count as taken,
    // which makes a-2.png the first free name.
    ASSERT_EQ(::symlink("/nonexistent/dangling", QFile::encodeName(target() + "/a-1.png").constData()), 0);
    EXPECT_EQ(Router::copy(source("a.png", "new"), target()), target() + "/a-2.png");
    EXPECT_EQ(TestFiles::read(victim), "keep me");
    EXPECT_TRUE(QFileInfo(target() + "/a.png").isSymLink());
    EXPECT_EQ(TestFiles::read(target() + "/a-2.png"), "new");
}

TEST_F(RouterCopyTest, CopiesAtTheSameTimeGiveSeparateFiles) {
    constexpr int copiers = 6;
    const QString from = source("same.png", "same");
    std::vector<std::thread> threads;
    // No folder is made beforehand, so the threads compete for making it as well as for the names.
    for (int i = 0; i < copiers; ++i)
        threads.emplace_back([&] { Router::copy(from, target()); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(entries().size(), copiers);
    for (const QString& name : entries())
        EXPECT_EQ(TestFiles::read(target() + "/" + name), "same") << name.toStdString();
}

TEST_F(RouterCopyTest, FailuresAreErrnoErrorsAndLeaveNothingBehind) {
    EXPECT_EQ(errorOf(scratch() + "/missing.png", target()), ENOENT);
    const QString fifo = scratch() + "/pipe.png";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nothing opens the pipe for writing, so a copy that did a blocking open would hang here
    // instead of failing.
    EXPECT_EQ(errorOf(fifo, target()), EINVAL);
    EXPECT_EQ(errorOf(scratch(), target()), EISDIR);
    const QString file = source("file.png");
    EXPECT_EQ(errorOf(file, file), ENOTDIR);
    // Root ignores the permission bits, so the copy would succeed and give 0.
    if (::geteuid() != 0) {
        QDir().mkpath(target());
        ::chmod(QFile::encodeName(target()).constData(), 0555);
        EXPECT_EQ(errorOf(file, target()), EACCES);
        ::chmod(QFile::encodeName(target()).constData(), 0755);
    }
    EXPECT_TRUE(entries().isEmpty());
}

// A file whose contents are not what its size said when it was opened (here a file of /proc, which
// says 0 bytes and gives many) is no whole picture: refused, and no copy of it is left.
TEST_F(RouterCopyTest, AFileThatChangesWhileItIsReadIsRefused) {
    struct stat st {};
    // The case rests on a regular file that reports 0 bytes; these checks stop the test if /proc
    // behaves otherwise.
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(st.st_size, 0);
    EXPECT_EQ(errorOf("/proc/self/status", target()), EAGAIN);
    EXPECT_TRUE(entries().isEmpty());
}

} // namespace
