#include "TestEnv.h"

#include "records/CoreError.h"
#include "records/JSONStore.h"
#include "records/Paths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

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
        return Counter{doc.object().value("n").toInteger(0)};
    }
    QJsonDocument toJson() const { return QJsonDocument(QJsonObject{{"n", n}, {"a/b", "c/d"}}); }
};

JSONStore<Counter> store() {
    return JSONStore<Counter>(Paths::settings(), [] { return Counter{-1}; });
}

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
    qputenv("VANTREL_SUPPORT_DIR", (scratch() + "/file/support").toUtf8());
    try {
        Paths::ensure();
        FAIL() << "expected an error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), ENOTDIR);
    }
    EXPECT_FALSE(QFileInfo::exists(inbox()));
}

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
    TestFiles::write(Paths::settings(), "[]");
    store().load();
    const QStringList copies = brokenCopies(support());
    ASSERT_EQ(copies.size(), 5);
    // Seven old copies and the new one: the newest five are 04 to 07 and today's.
    EXPECT_EQ(copies.first(), "settings.broken-2020-01-04T00-00-00Z.json");
    EXPECT_FALSE(copies.contains("settings.broken-2020-01-03T00-00-00Z.json"));
    EXPECT_TRUE(QFileInfo::exists(support() + "/other.broken-2020-01-01T00-00-00Z.json"));
}

TEST_F(PathsTest, UnreadableFileStaysAndIsRecorded) {
    // A folder in the file's place cannot be read as a file.
    QDir().mkpath(Paths::settings());
    EXPECT_EQ(store().load().n, -1);
    EXPECT_TRUE(QFileInfo(Paths::settings()).isDir());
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
