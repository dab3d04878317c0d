/*
 * Checks replacing a file as a whole and moving files without overwriting. replacePrivately writes
 * a temporary file and renames it over the target, so the tests look for the new bytes, the mode
 * 0600 and no leftover beside it. It reports success as a bool, while the PosixFile functions for
 * moving and making folders return 0 or an errno value.
 */
#include "TestEnv.h"

#include "records/PosixFile.h"
#include "records/ShotLog.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrivateReplacementTest : public TempFolders {};

QStringList namesIn(const QString& folder) {
    // Hidden brings in the temporary names, which start with a dot, and System adds broken links
    // and special files, so such leftovers are listed too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST_F(PrivateReplacementTest, ReplacesWithExactBytesAndMode0600) {
    const QString target = scratch() + "/shots.jsonl";
    ASSERT_TRUE(TestFiles::write(target, "old"));
    ::chmod(QFile::encodeName(target).constData(), 0644);
    EXPECT_TRUE(ShotLog::replacePrivately(target, "new bytes\n"));
    EXPECT_EQ(TestFiles::read(target), "new bytes\n");
    // The old file's 0644 is not carried over: the new file brings its own mode.
    EXPECT_EQ(TestFiles::mode(target), 0600);
    EXPECT_EQ(namesIn(scratch()), QStringList{"shots.jsonl"});
}

TEST_F(PrivateReplacementTest, ZeroBytesAndAMissingTarget) {
    const QString target = scratch() + "/new.jsonl";
    // An empty array still has to produce a file and must not count as nothing to write.
    EXPECT_TRUE(ShotLog::replacePrivately(target, QByteArray()));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST_F(PrivateReplacementTest, UnwritableFolderLeavesTargetAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const QString target = scratch() + "/t";
    ASSERT_TRUE(TestFiles::write(target, "keep"));
    ::chmod(QFile::encodeName(scratch()).constData(), 0500);
    // Without write permission on the folder no temporary file can be made in it, although the
    // target itself is writable.
    EXPECT_FALSE(ShotLog::replacePrivately(target, "new"));
    ::chmod(QFile::encodeName(scratch()).constData(), 0700);
    EXPECT_EQ(TestFiles::read(target), "keep");
}

TEST_F(PrivateReplacementTest, FailedRenameRemovesTheTemporaryFile) {
    // The target is a non-empty folder: rename fails after the temporary file was written.
    const QString target = scratch() + "/folder";
    QDir().mkpath(target + "/inside");
    EXPECT_FALSE(ShotLog::replacePrivately(target, "x"));
    EXPECT_EQ(namesIn(scratch()), QStringList{"folder"});
}

TEST_F(PrivateReplacementTest, TemporaryNameIsHiddenBesideTargetAndShort) {
    const QString name = PosixFile::temporaryNameFor("/a/b/shots.jsonl");
    EXPECT_TRUE(QRegularExpression("^/a/b/\\.vantrel-[0-9a-f]{16}\\.tmp$").match(name).hasMatch())
        << name.toStdString();
    // Two calls for the same target give different names, so two writers do not share a temporary
    // file.
    EXPECT_NE(PosixFile::temporaryNameFor("/a/b/shots.jsonl"), name);
    // Its length does not grow with the target's name.
    EXPECT_EQ(PosixFile::temporaryNameFor("/a/b/" + QString(255, 'n')).size(), name.size());
    EXPECT_TRUE(PosixFile::isTemporaryName(QFileInfo(name).fileName()));
}

TEST_F(PrivateReplacementTest, MoveNeverOverwrites) {
    const QString a = scratch() + "/a", b = scratch() + "/b";
    TestFiles::write(a, "A");
    TestFiles::write(b, "B");
    EXPECT_EQ(PosixFile::moveNoReplace(a, b), EEXIST);
    EXPECT_EQ(TestFiles::read(a), "A");
    EXPECT_EQ(TestFiles::read(b), "B");
    EXPECT_EQ(PosixFile::moveNoReplace(a, scratch() + "/c"), 0);
    EXPECT_EQ(TestFiles::read(scratch() + "/c"), "A");
    EXPECT_FALSE(QFileInfo::exists(a));
}

TEST_F(PrivateReplacementTest, MoveAcrossFileSystemsCopiesThenRemoves) {
    // /dev/shm is a separate tmpfs on most Linux machines; skip where it is not.
    const QString other = "/dev/shm/vantrel-test-" + QString::number(::getpid());
    if (!QDir().mkpath(other)) GTEST_SKIP() << "no /dev/shm";
    struct stat s1 {}, s2 {};
    ::stat(QFile::encodeName(other).constData(), &s1);
    ::stat(QFile::encodeName(scratch()).constData(), &s2);
    // Different devices rule out a plain rename, which is what forces the copy; on one device this
    // would only repeat the test above.
    if (s1.st_dev == s2.st_dev) {
        // This folder lies outside the scratch folder, so the test removes it itself, here and at
        // its end.
        QDir(other).removeRecursively();
        GTEST_SKIP() << "same file system";
    }
    const QString from = other + "/shot.png";
    TestFiles::write(from, QByteArray(200000, 'p'));
    const QString to = scratch() + "/shot.png";
    EXPECT_EQ(PosixFile::moveNoReplace(from, to), 0);
    EXPECT_EQ(TestFiles::read(to), QByteArray(200000, 'p'));
    EXPECT_FALSE(QFileInfo::exists(from));
    // And across file systems it still refuses to replace.
    TestFiles::write(from, "again");
    EXPECT_EQ(PosixFile::moveNoReplace(from, to), EEXIST);
    // The source may go only after a completed copy, so a refused move has to leave it untouched.
    EXPECT_EQ(TestFiles::read(from), "again");
    EXPECT_EQ(namesIn(scratch()), QStringList{"shot.png"});
    QDir(other).removeRecursively();
}

TEST_F(PrivateReplacementTest, MakeFoldersReportsAFileInTheWay) {
    TestFiles::write(scratch() + "/file", "x");
    EXPECT_EQ(PosixFile::makeFolders(scratch() + "/file/sub"), ENOTDIR);
    // Missing parents are made along the way, so one call creates all three levels.
    EXPECT_EQ(PosixFile::makeFolders(scratch() + "/x/y/z"), 0);
    EXPECT_TRUE(QFileInfo(scratch() + "/x/y/z").isDir());
}
