/*
 * Checks where the app's folders lie, how they are made and protected, and how JSONStore loads and
 * saves a file in them. The paths follow environment variables, so a test that redirects them
 * calls qputenv first and only then uses Paths or builds a store. A load that fails gives the
 * store's fallback: a missing file is passed over silently, an undecodable one is renamed aside,
 * and one that cannot be read stays in place, the last two with an event in the log.
 */
#include "TestEnv.h"

#include "records/CoreError.h"
#include "records/JSONStore.h"
#include "records/Paths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class PathsTest : public TempFolders {};

// A small stored type: an object with one integer member.
struct Counter {
    qint64 n = 0;
    static std::optional<Counter> fromJson(const QJsonDocument& doc, QString* error) {
        if (!doc.isObject()) {
            *error = "The data isn't an object.";
            return std::nullopt;
        }
        // A missing or non-integer "n" reads as 0, which keeps it apart from the fallback of -1
        // that store() uses.
        return Counter{doc.object().value("n").toInteger(0)};
    }
    // The second member serves the save test: its slashes must stay unescaped, and its key must
    // come before "n" in the sorted output although it is listed after it here.
    QJsonDocument toJson() const { return QJsonDocument(QJsonObject{{"n", n}, {"a/b", "c/d"}}); }
};

JSONStore<Counter> store() {
    return JSONStore<Counter>(Paths::settings(), [] { return Counter{-1}; });
}

// Sorting by name is also sorting by time, because the stamp in the name runs from year down to
// second, so the first copy is the oldest.
QStringList brokenCopies(const QString& folder) {
    return QDir(folder).entryList({"settings.broken-*"}, QDir::Files, QDir::Name);
}

} // namespace

TEST_F(PathsTest, LocationsFollowTheEnvironment) {
    EXPECT_EQ(Paths::support(), support());
    EXPECT_EQ(Paths::inbox(), inbox());
    EXPECT_EQ(Paths::settings(), support() + "/settings.json");
    EXPECT_EQ(Paths::shotLog(), support() + "/shots.jsonl");
    EXPECT_EQ(Paths::diagnostics(), support() + "/diagnostics.jsonl");
    EXPECT_EQ(Paths::recent(), support() + "/Recent");
}

TEST_F(PathsTest, EmptyOverridesCountAsUnset) {
    qputenv("VANTREL_SUPPORT_DIR", "");
    qputenv("VANTREL_INBOX_DIR", "");
    EXPECT_EQ(Paths::support(), QDir::homePath() + "/.local/share/Vantrel");
    EXPECT_EQ(Paths::inbox(), QDir::homePath() + "/Pictures/Vantrel/Inbox");
}

TEST_F(PathsTest, EnsureCreatesSupportRecentAndInbox) {
    qputenv("VANTREL_INBOX_DIR", (scratch() + "/deep/er/Inbox").toUtf8());
    Paths::ensure();
    EXPECT_TRUE(QFileInfo(support()).isDir());
    EXPECT_TRUE(QFileInfo(support() + "/Recent").isDir());
    EXPECT_TRUE(QFileInfo(scratch() + "/deep/er/Inbox").isDir());
    Paths::ensure();  // existing folders are fine
}

TEST_F(PathsTest, EnsureStopsAtTheFirstFailure) {
    TestFiles::write(scratch() + "/file", "x");
    // A regular file stands where a parent folder should be, so making the support folder fails
    // with ENOTDIR. The inbox must then not appear, which shows that ensure went no further.
    qputenv("VANTREL_SUPPORT_DIR", (scratch() + "/file/support").toUtf8());
    try {
        Paths::ensure();
        FAIL() << "expected an error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), ENOTDIR);
    }
    EXPECT_FALSE(QFileInfo::exists(inbox()));
}

// Whole path components count, so "/ab" is not inside "/a", and a folder counts as inside itself.
// One trailing slash on the folder makes no difference, but with two, "/a/b" no longer matches.
TEST(PathsIsInside, Table) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {{"/a/b", "/a/", true}, {"/a", "/a/", true}, {"/ab", "/a", false},
                 {"/a/b", "/a//", false}, {"/a/b/c", "/a", true}, {"/b", "/a", false}};
    for (const auto& c : cases) EXPECT_EQ(Paths::isInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(PathsTest, MissingFileGivesFallbackAndCreatesNothing) {
    EXPECT_EQ(store().load().n, -1);
    EXPECT_FALSE(QFileInfo::exists(support()));
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(PathsTest, SaveWritesPrettySortedJsonAndLoadsBack) {
    store().save(Counter{42});
    const QByteArray bytes = TestFiles::read(Paths::settings());
    EXPECT_TRUE(bytes.contains("\n"));
    EXPECT_TRUE(bytes.contains("\"a/b\": \"c/d\""));
    EXPECT_LT(bytes.indexOf("\"a/b\""), bytes.indexOf("\"n\""));
    EXPECT_EQ(store().load().n, 42);
}

TEST_F(PathsTest, UndecodableFilesAreSetAside) {
    // Four ways to be undecodable: no bytes, valid JSON of the wrong type, no JSON at all, and
    // bytes inside a string that are not UTF-8.
    for (const QByteArray& bad : {QByteArray(), QByteArray("[1,2]"), QByteArray("not json"),
                                  QByteArray("{\"n\": \"\xff\xfe\"}")}) {
        QDir(support()).removeRecursively();
        ASSERT_TRUE(TestFiles::write(Paths::settings(), bad));
        EXPECT_EQ(store().load().n, -1);
        EXPECT_FALSE(QFileInfo::exists(Paths::settings())) << bad.constData();
        const QStringList copies = brokenCopies(support());
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(QRegularExpression("^settings\\.broken-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.json$")
                        .match(copies[0]).hasMatch());
        EXPECT_EQ(TestFiles::read(support() + "/" + copies[0]), bad);
        const auto e = events("settings-unreadable");
        ASSERT_FALSE(e.isEmpty());
        EXPECT_EQ(e.last()["file"].toString(), "settings.json");
        EXPECT_EQ(e.last()["moved-to"].toString(), copies[0]);
    }
}

TEST_F(PathsTest, ACopyFromTheSameSecondIsNeverOverwritten) {
    // Two rescues within one second: the second finds its target taken and leaves the file in place.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QDir(support()).removeRecursively();
        TestFiles::write(Paths::settings(), "first");
        // Called for its side effect: the undecodable text is moved to a copy named after the
        // current second.
        store().load();
        TestFiles::write(Paths::settings(), "second");
        store().load();
        const QStringList copies = brokenCopies(support());
        if (copies.size() == 2) continue;  // the seconds differed; try again
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(TestFiles::read(support() + "/" + copies[0]), "first");
        EXPECT_EQ(TestFiles::read(Paths::settings()), "second");
        return;
    }
}

TEST_F(PathsTest, OnlyTheNewestFiveSetAsideCopiesStay) {
    QDir().mkpath(support());
    for (int i = 1; i <= 7; ++i) TestFiles::write(support() + QString("/settings.broken-2020-01-0%1T00-00-00Z.json").arg(i), "x");
    TestFiles::write(support() + "/other.broken-2020-01-01T00-00-00Z.json", "x");
    // This is valid JSON but not an object, so loading sets it aside as the eighth copy, which
    // makes the three oldest surplus.
    TestFiles::write(Paths::settings(), "[]");
    store().load();
    const QStringList copies = brokenCopies(support());
    ASSERT_EQ(copies.size(), 5);
    // Seven old copies and the new one: the newest five are 04 to 07 and today's.
    EXPECT_EQ(copies.first(), "settings.broken-2020-01-04T00-00-00Z.json");
    EXPECT_FALSE(copies.contains("settings.broken-2020-01-03T00-00-00Z.json"));
    // Copies that belong to another file name are neither counted nor removed.
    EXPECT_TRUE(QFileInfo::exists(support() + "/other.broken-2020-01-01T00-00-00Z.json"));
}

TEST_F(PathsTest, UnreadableFileStaysAndIsRecorded) {
    // A folder in the file's place cannot be read as a file.
    QDir().mkpath(Paths::settings());
    EXPECT_EQ(store().load().n, -1);
    EXPECT_TRUE(QFileInfo(Paths::settings()).isDir());
    // A failed read has an event of its own and moves nothing, unlike content that was read but
    // cannot be decoded.
    const auto e = events("settings-read-failed");
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0]["file"].toString(), "settings.json");
    EXPECT_FALSE(e[0]["error"].toString().isEmpty());
}

TEST_F(PathsTest, SaveFailsBeforeWritingWhenFoldersCannotBeMade) {
    TestFiles::write(scratch() + "/file", "x");
    qputenv("VANTREL_SUPPORT_DIR", (scratch() + "/file/support").toUtf8());
    JSONStore<Counter> s(Paths::settings(), [] { return Counter{}; });
    EXPECT_THROW(s.save(Counter{1}), CoreError);
}

namespace {

mode_t modeOf(const QString& path) {
    struct stat st = {};
    // lstat looks at a link itself and not at its target. A missing path gives 0, which matches
    // none of the expected modes.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Runs `work` under `mask`, then puts the umask back.
template <class Work> void underUmask(mode_t mask, Work work) {
    // The umask belongs to the whole process. A failing ASSERT inside work only returns from the
    // lambda, so the old mask is still put back.
    const mode_t before = ::umask(mask);
    work();
    ::umask(before);
}

} // namespace

// The support folder and "Recent" hold the settings (bucket, key id, folders), the logs and the kept
// shots: they are the user's alone, also when an earlier build left them open to everybody. The
// inbox follows the umask like any picture folder.
TEST_F(PathsTest, TheSupportFolderAndRecentAreTheUsersAlone) {
    const QString outside = scratch() + "/outside.txt";
    // The mask is fixed so that the starting modes do not depend on who runs the test: a folder
    // asked for with 0777 loses 022 and gets 0755, and a file asked for with 0666 gets 0644.
    underUmask(022, [&] {
        // What an earlier build left: everything readable by others.
        ASSERT_TRUE(QDir().mkpath(support() + "/Recent/.copying-1"));
        for (const QString& file : {support() + "/settings.json", support() + "/shots.jsonl",
                                    support() + "/Recent/Shot.png", outside})
            ASSERT_TRUE(TestFiles::write(file, "x"));
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(support() + "/link.txt").constData()),
                  0);
        ASSERT_EQ(modeOf(support()), 0755u);
        ASSERT_EQ(modeOf(support() + "/settings.json"), 0644u);

        Paths::ensure();
        // Both folders existed with open modes, so ensure has to tighten them and not merely
        // create them.
        EXPECT_EQ(modeOf(support()), 0700u);
        EXPECT_EQ(modeOf(support() + "/Recent"), 0700u);
        EXPECT_EQ(modeOf(inbox()), 0755u);

        // This goes down into the folders as well: the nested folder ends with 0700 and the files
        // with 0600.
        Paths::makePrivate();
        const struct {
            QString path;
            mode_t mode;
        } expected[] = {
            {support(), 0700},
            {support() + "/Recent", 0700},
            {support() + "/Recent/.copying-1", 0700},
            {support() + "/settings.json", 0600},
            {support() + "/shots.jsonl", 0600},
            {support() + "/Recent/Shot.png", 0600},
            {outside, 0644}, // a link is never followed
        };
        for (const auto& e : expected)
            EXPECT_EQ(modeOf(e.path), e.mode) << e.path.toStdString();
        EXPECT_TRUE(QFileInfo(support() + "/link.txt").isSymLink());

        // Fresh folders are made private, and a settings file written now is private too.
        ASSERT_TRUE(QDir(support()).removeRecursively());
        // save makes the missing folders itself, "Recent" included, and gives them their private
        // modes.
        store().save(Counter{3});
        EXPECT_EQ(modeOf(support()), 0700u);
        EXPECT_EQ(modeOf(support() + "/Recent"), 0700u);
        EXPECT_EQ(modeOf(support() + "/settings.json"), 0600u);
    });
}
