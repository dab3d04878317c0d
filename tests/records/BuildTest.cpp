// Product facts: the information dictionary's fallbacks, the build stamp and the script that writes it.
#include "records/Build.h"
#include "records/Branding.h"
#include "records/IsoDate.h"

#include "TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// The "+" marks uncommitted changes, as the script test below shows; the extra number must not
// disturb decoding.
const QByteArray fullStamp =
    R"({"sha":"abc123+","subject":"Fix it","committed":"2026-03-01T09:15:02Z","branch":"main","built_at":"2026-03-02T10:00:00Z","extra":1})";

} // namespace

TEST(Build, StampOfTheRunningBuildIsEmbeddedAndDecodes) {
    QFile resource(":/Stamp/build-stamp.json");
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const auto stamp = Build::decode(resource.readAll());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(Build::sha(), stamp->sha);
    // Either a full commit of 40 hex digits, with "+" for uncommitted changes, or "unknown" where
    // git gave nothing, so the check holds for different checkouts.
    EXPECT_TRUE(QRegularExpression("^([0-9a-f]{40}\\+?|unknown)$").match(Build::sha()).hasMatch())
        << Build::sha().toStdString();
    EXPECT_TRUE(Build::builtAt().has_value());
    // "0.0.0" is the fallback, so this shows that the running program finds its own version.
    EXPECT_NE(Branding::version(), "0.0.0");
    EXPECT_EQ(Build::version(), Branding::version());
    EXPECT_EQ(Build::shortText(), "v" + Branding::version() + QStringLiteral(" \u00B7 ") + Build::sha());
}

// Decoding is all or nothing: a missing built_at, or one that is a number, gives no stamp, while
// an extra key is ignored. The strings need not be dates, as the next test loads a stamp whose
// dates are empty.
TEST(Build, DecodeNeedsAllFiveStrings) {
    const auto stamp = Build::decode(fullStamp);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp,
              (Build::Stamp{"abc123+", "Fix it", "2026-03-01T09:15:02Z", "main", "2026-03-02T10:00:00Z"}));
    EXPECT_FALSE(Build::decode(R"({"sha":"a","subject":"s","committed":"c","branch":"b"})").has_value());
    EXPECT_FALSE(
        Build::decode(R"({"sha":"a","subject":"s","committed":"c","branch":"b","built_at":5})").has_value());
    EXPECT_FALSE(Build::decode("[]").has_value());
    EXPECT_FALSE(Build::decode("not json").has_value());
}

TEST(Build, StampFolderWinsOverTheTopAndBrokenStampsFallBack) {
    QTemporaryDir root;
    EXPECT_EQ(Build::load(root.path()), Build::Stamp::fallback());
    ASSERT_TRUE(TestFiles::write(root.filePath("build-stamp.json"),
                                 R"({"sha":"top","subject":"s","committed":"","branch":"b","built_at":""})"));
    EXPECT_EQ(Build::load(root.path()).sha, "top");
    QDir(root.path()).mkdir("Stamp");
    ASSERT_TRUE(TestFiles::write(root.filePath("Stamp/build-stamp.json"), fullStamp));
    EXPECT_EQ(Build::load(root.path()).sha, "abc123+");
    // A file in Stamp decides alone: with built_at missing, load gives the fallback, although the
    // good file with sha "top" is still there.
    ASSERT_TRUE(TestFiles::write(root.filePath("Stamp/build-stamp.json"),
                                 R"({"sha":"a","subject":"s","committed":"c","branch":"b"})"));
    const Build::Stamp fallback = Build::load(root.path());
    EXPECT_EQ(fallback.sha, "unknown");
    EXPECT_EQ(fallback.committed, "");
}

TEST(Build, InformationDictionaryFallbacks) {
    const QJsonObject empty;
    // The two version functions differ when the dictionary has no entry: "0.0.0" from Branding,
    // "0" from Build.
    EXPECT_EQ(Branding::version(empty), "0.0.0");
    EXPECT_EQ(Build::version(empty), "0");
    EXPECT_EQ(Branding::build(empty), "0");
    EXPECT_EQ(Build::name(empty), "This app");
    EXPECT_EQ(Build::name(QJsonObject{{"CFBundleName", "Vantrel"}}), "Vantrel");
    EXPECT_EQ(Branding::version(QJsonObject{{"CFBundleShortVersionString", 2}}), "0.0.0");

    // Wraps the value in the dictionary's nesting, an array of URL types that each hold their
    // schemes. The first scheme counts; an empty list, or text in place of the list, gives
    // "vantrel".
    const auto withSchemes = [](const QJsonValue& schemes) {
        return QJsonObject{{"CFBundleURLTypes", QJsonArray{QJsonObject{{"CFBundleURLSchemes", schemes}}}}};
    };
    EXPECT_EQ(Branding::urlScheme(withSchemes(QJsonArray{"x-vt", "other"})), "x-vt");
    EXPECT_EQ(Branding::urlScheme(withSchemes(QJsonArray{})), "vantrel");
    EXPECT_EQ(Branding::urlScheme(withSchemes("x-vt")), "vantrel");
    EXPECT_EQ(Branding::urlScheme(QJsonObject{{"CFBundleURLTypes", "x"}}), "vantrel");
    EXPECT_EQ(Branding::urlScheme(), "vantrel");
}

TEST(Build, AddressesAndDates) {
    EXPECT_EQ(Branding::releaseNotesURL("1.4"),
              Branding::publicSiteURL() + "/release-notes/Vantrel-1.4.html");
    EXPECT_TRUE(Branding::publicSiteURL().startsWith("https://"));
    EXPECT_EQ(Build::when(std::nullopt), "unknown");
    // The default locale is shared by the whole process, so it is set back after the check. The
    // date is made in local time, so it reads 9:15 whatever the computer's zone.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime local(QDate(2026, 3, 1), QTime(9, 15, 2), Qt::LocalTime);
    EXPECT_EQ(QString(Build::when(local)).replace(QChar(0x202F), ' '), "Mar 1, 9:15 AM");
    QLocale::setDefault(QLocale::system());
}

TEST(Build, WhenFollowsTheLocalesOwnOrder) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // 08:15 UTC on 1 March 2026 is 09:15 in Berlin, 17:15 in Tokyo.
    const Case cases[] = {
        {"en_US", "Europe/Berlin", "Mar 1, 9:15 AM"},
        {"de_DE", "Europe/Berlin", "1. März, 09:15"},
        {"en_GB", "Europe/Berlin", "1 Mar, 09:15"},
        {"ja_JP", "Asia/Tokyo", "3月1日, 17:15"},
        {"C", "UTC", "1 Mar, 08:15"},
    };
    const QDateTime built = QDateTime::fromString("2026-03-01T08:15:02Z", Qt::ISODate);
    for (const Case& c : cases) {
        // Locale and zone are both passed in, so the result does not depend on the computer's own
        // settings.
        const QString text =
            Build::when(built, QLocale(QString::fromLatin1(c.locale)), QTimeZone(QByteArray(c.zone)));
        // Some locale data put a narrow no-break space before AM/PM; compare with plain blanks.
        EXPECT_EQ(QString(text).replace(QChar(0x202F), ' '), QString::fromUtf8(c.expected)) << c.locale;
    }
    EXPECT_EQ(Build::when(QDateTime()), "unknown");
}

namespace {

// Runs the stamp script through cmake and returns the text it wrote. The output lies in a
// temporary folder that lives as long as the Script, and a second run writes to the same path.
struct Script {
    QTemporaryDir dir;
    QByteArray run(const QString& git, const QString& source) {
        QProcess cmake;
        const QString output = dir.filePath("stamp.json");
        // The -D definitions must stand before -P, since cmake handles them in order and the
        // script needs them set.
        cmake.start("cmake", {"-DGIT=" + git, "-DSOURCE=" + source, "-DOUTPUT=" + output, "-P",
                              VANTREL_SOURCE_DIR "/scripts/build-stamp.cmake"});
        cmake.waitForFinished(60000);
        return TestFiles::read(output);
    }
};

bool git(const QString& repo, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(repo);
    // Name and mail address are given with each call, so a commit works where git has no identity
    // configured.
    p.start("git", QStringList{"-c", "user.name=T", "-c", "user.email=t@example.com"} + args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

} // namespace

TEST(BuildStampScript, WritesFiveStringsWithOrWithoutGit) {
    const QString gitPath = QStandardPaths::findExecutable("git");
    ASSERT_FALSE(gitPath.isEmpty());
    QTemporaryDir repo;
    // Naming the branch keeps the check for "trunk" independent of git's configured default.
    ASSERT_TRUE(git(repo.path(), {"init", "-q", "-b", "trunk"}));
    ASSERT_TRUE(TestFiles::write(repo.filePath("a.txt"), "one"));
    ASSERT_TRUE(git(repo.path(), {"add", "a.txt"}));
    // Quotes need escaping in JSON and a semicolon separates list items in CMake, so both must
    // come through the script intact.
    ASSERT_TRUE(git(repo.path(), {"commit", "-q", "-m", "First \"quoted\"; subject"}));

    Script script;
    auto clean = Build::decode(script.run(gitPath, repo.path()));
    ASSERT_TRUE(clean.has_value());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{40}$").match(clean->sha).hasMatch())
        << clean->sha.toStdString();
    EXPECT_EQ(clean->subject, "First \"quoted\"; subject");
    EXPECT_EQ(clean->branch, "trunk");
    EXPECT_TRUE(IsoDate::parse(clean->committed).has_value()) << clean->committed.toStdString();
    EXPECT_TRUE(IsoDate::parse(clean->builtAt).has_value()) << clean->builtAt.toStdString();

    // a.txt is tracked, so changing it without a commit must give the same sha with "+" added.
    ASSERT_TRUE(TestFiles::write(repo.filePath("a.txt"), "two"));
    auto dirty = Build::decode(script.run(gitPath, repo.path()));
    ASSERT_TRUE(dirty.has_value());
    EXPECT_EQ(dirty->sha, clean->sha + "+");

    QTemporaryDir notARepo;
    Script withoutGit;
    // Two ways to have no commit: an empty git command, and a working git in a folder that is no
    // repository. The time of building does not come from git, so it is still filled in.
    for (const QString& gitCommand : {QString(), gitPath}) {
        auto none = Build::decode(withoutGit.run(gitCommand, notARepo.path()));
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->sha, "unknown");
        EXPECT_EQ(none->subject, "unknown");
        EXPECT_EQ(none->branch, "unknown");
        EXPECT_EQ(none->committed, "");
        EXPECT_TRUE(IsoDate::parse(none->builtAt).has_value());
    }
}
