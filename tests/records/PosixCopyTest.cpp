/*
 * Checks that copyNoReplace copies the whole file, keeps the source, and returns 0 or an errno
 * value, with an existing target left as it was.
 */
#include "TestEnv.h"

#include "records/PosixFile.h"

#include <QDir>

#include <cerrno>

namespace {
class PosixCopyTest : public TempFolders {};
} // namespace

TEST_F(PosixCopyTest, CopiesCompletelyAndNeverReplaces) {
    const QString from = scratch() + "/from.png";
    const QString to = scratch() + "/out/to.png";
    QDir().mkpath(scratch() + "/out");
    ASSERT_TRUE(TestFiles::write(from, QByteArray(200000, 'p')));
    EXPECT_EQ(PosixFile::copyNoReplace(from, to), 0);
    EXPECT_EQ(TestFiles::read(to), QByteArray(200000, 'p'));
    EXPECT_EQ(TestFiles::read(from), QByteArray(200000, 'p'));

    ASSERT_TRUE(TestFiles::write(from, "newer"));
    EXPECT_EQ(PosixFile::copyNoReplace(from, to), EEXIST);
    EXPECT_EQ(TestFiles::read(to), QByteArray(200000, 'p'));
    EXPECT_EQ(PosixFile::copyNoReplace(scratch() + "/missing", scratch() + "/out/x"), ENOENT);
    EXPECT_EQ(PosixFile::copyNoReplace(scratch() + "/out", scratch() + "/y"), EINVAL);
    // Hidden names are listed too, so a temporary file left in "out" by the refused copy or the
    // missing source would show.
    EXPECT_EQ(QDir(scratch() + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"to.png"});
}
