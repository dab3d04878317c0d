// Opening a shot's file: once, never through a link, never waiting on a pipe, and only the very
// file the shot was read from.
#include "TestEnv.h"

#include "records/CoreError.h"
#include "records/Shot.h"
#include "records/ShotFile.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ShotFileTest : public TempFolders {
protected:
    QString path(const QString& name) const { return scratch() + "/" + name; }
    static QByteArray native(const QString& p) { return QFile::encodeName(p); }

    // The error of opening, or "" when it opened.
    static QString failure(const std::function<void()>& open, long* code = nullptr) {
        try {
            open();
        } catch (const CoreError& error) {
            if (code) *code = error.code();
            return error.reason();
        }
        return {};
    }
};

} // namespace

TEST_F(ShotFileTest, ARegularFileOpensAndReadsFromItsStart) {
    ASSERT_TRUE(TestFiles::write(path("a.png"), "0123456789"));
    const auto file = ShotFile::open(path("a.png"));
    EXPECT_EQ(file->size(), 10);
    EXPECT_EQ(file->readAll().value_or(""), "0123456789");
    EXPECT_EQ(file->head(4), "0123");
    EXPECT_EQ(file->readAll().value_or(""), "0123456789"); // reads never move a shared position
    EXPECT_EQ(file->path(), path("a.png"));
}

// What may be found at a shot's address after it arrived: each is refused at once.
TEST_F(ShotFileTest, ALinkAPipeADirectoryOrAnotherFileIsRefused) {
    ASSERT_TRUE(TestFiles::write(path("secret.txt"), "not the shot"));
    ASSERT_TRUE(TestFiles::write(path("a.png"), "the shot"));
    const Shot shot = *Shot::read(path("a.png"));

    ASSERT_EQ(::symlink(native(path("secret.txt")).constData(), native(path("link.png")).constData()), 0);
    ASSERT_EQ(::mkfifo(native(path("pipe.png")).constData(), 0600), 0);
    ASSERT_EQ(::mkdir(native(path("dir.png")).constData(), 0700), 0);
    const struct {
        const char* name;
        long code;
    } cases[] = {{"link.png", ELOOP}, {"pipe.png", EINVAL}, {"dir.png", EINVAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long code = 0;
        EXPECT_EQ(failure([&] { ShotFile::open(path(c.name)); }, &code), ShotFile::replacedSentence());
        EXPECT_EQ(code, c.code);
    }

    // The shot's own file replaced by another one (a rename over it): not the file that was read.
    Shot swapped = shot;
    ASSERT_TRUE(TestFiles::write(path("b.png"), "another file"));
    ASSERT_EQ(::rename(native(path("b.png")).constData(), native(path("a.png")).constData()), 0);
    long code = 0;
    EXPECT_EQ(failure([&] { ShotFile::open(swapped); }, &code), ShotFile::replacedSentence());
    EXPECT_EQ(code, ESTALE);
    // A caller that gave the shot another address vouches for that file itself.
    swapped.url = path("secret.txt");
    EXPECT_EQ(failure([&] { ShotFile::open(swapped); }), "");
    EXPECT_EQ(failure([&] { ShotFile::open(path("missing.png")); }, &code), "No such file or directory");
    EXPECT_EQ(code, ENOENT);
}

// One opening for every destination: a file swapped after the first one opened it does not matter.
TEST_F(ShotFileTest, OnceOpensOneFileForEveryCaller) {
    ASSERT_TRUE(TestFiles::write(path("a.png"), "the shot"));
    const Shot shot = *Shot::read(path("a.png"));
    const ShotFileOnce once(shot);
    const auto first = once.get();
    ASSERT_TRUE(TestFiles::write(path("secret.txt"), "not the shot"));
    ASSERT_EQ(::unlink(native(path("a.png")).constData()), 0);
    ASSERT_EQ(::symlink(native(path("secret.txt")).constData(), native(path("a.png")).constData()), 0);
    EXPECT_EQ(once.get(), first);
    EXPECT_EQ(once.get()->readAll().value_or(""), "the shot");

    // A failed opening fails every caller the same way.
    const ShotFileOnce later(shot);
    EXPECT_EQ(failure([&] { later.get(); }), ShotFile::replacedSentence());
    EXPECT_EQ(failure([&] { later.get(); }), ShotFile::replacedSentence());
}
