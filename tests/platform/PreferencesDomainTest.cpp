/*
 * Checks a store that keeps each preferences domain as a JSON object in a file of its own, and the
 * way that store can be swapped for one held in memory. The tests write through setValue and judge
 * the outcome through copyValue, the raw file named by fileFor, or both, so a value that only
 * lived in an instance would not pass. Several tests play a second party on the same file: a fresh
 * instance, an outside rewrite, or parallel threads. The last one replaces the current store for
 * the length of a block and reads back the journal of calls.
 */
#include "platform/PreferencesDomain.h"

#include "TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <thread>
#include <vector>

namespace {

// Shared by the tests, which therefore need an empty preferences folder each: a key left over from
// another test would spoil the count in ConcurrentWritersLoseNoUpdate.
const QString domain = QStringLiteral("com.example.test");

class PreferencesDomainTest : public TempFolders {};

TEST_F(PreferencesDomainTest, MissingDomainAndKeyReadAsNothing) {
    FilePreferences files;
    EXPECT_FALSE(files.copyValue("location", domain));
    ASSERT_TRUE(files.setValue("other", QJsonValue(1), domain));
    // The file exists by now but lacks this key, which reads the same as having no file at all.
    EXPECT_FALSE(files.copyValue("location", domain));
}

TEST_F(PreferencesDomainTest, ValuesKeepTheirKinds) {
    const QJsonObject dictionary{{"enabled", 0},
                                 {"value", QJsonObject{{"parameters", QJsonArray{52, 21, 1179648}}}}};
    const struct {
        const char* key;
        QJsonValue value;
    } cases[] = {
        {"bool", QJsonValue(false)},
        {"integer", QJsonValue(qint64(9007199254740993))}, // above 2^53: exact only as an integer
        {"double", QJsonValue(0.25)},
        {"text", QJsonValue(QStringLiteral("/home/me/Pictures"))},
        {"array", QJsonArray{1, "two", true}},
        {"dictionary", dictionary},
    };
    {
        // The writer is gone before the reader is made, so the values can only come back through
        // the file.
        FilePreferences writer;
        for (const auto& c : cases)
            ASSERT_TRUE(writer.setValue(c.key, c.value, domain)) << c.key;
    }
    FilePreferences reader; // a fresh instance: nothing can come from memory
    for (const auto& c : cases) {
        const std::optional<QJsonValue> value = reader.copyValue(c.key, domain);
        ASSERT_TRUE(value) << c.key;
        EXPECT_EQ(value->type(), c.value.type()) << c.key;
        EXPECT_EQ(*value, c.value) << c.key;
    }
    // type() gives Double for every JSON number, so the kind check above cannot tell an integer
    // from a double. The variant can: a value that passed through a double would come back as
    // 9007199254740992, one too low.
    const QVariant integer = reader.copyValue("integer", domain)->toVariant();
    EXPECT_EQ(integer.typeId(), QMetaType::LongLong);
    EXPECT_EQ(integer.toLongLong(), 9007199254740993LL);
    EXPECT_TRUE(reader.copyValue("bool", domain)->isBool());
}

TEST_F(PreferencesDomainTest, OneEditableJsonFilePerDomainInThePreferencesFolder) {
    FilePreferences files;
    ASSERT_TRUE(
        files.setValue("location", QJsonValue("/home/me/Pictures/Vantrel/Inbox"), "com.apple.screencapture"));
    const QString path = prefs() + "/com.apple.screencapture.json";
    EXPECT_EQ(files.fileFor("com.apple.screencapture"), path);
    const QJsonDocument document = QJsonDocument::fromJson(TestFiles::read(path));
    ASSERT_TRUE(document.isObject());
    EXPECT_EQ(document.object(), (QJsonObject{{"location", "/home/me/Pictures/Vantrel/Inbox"}}));
    // Readable and writable by the owner alone.
    EXPECT_EQ(TestFiles::mode(path), 0600);
    // Only the domain file and its hidden lock file remain: no temporary files.
    EXPECT_EQ(QDir(prefs()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{".com.apple.screencapture.json.lock", "com.apple.screencapture.json"}));
}

TEST_F(PreferencesDomainTest, EveryReadSeesChangesMadeByOthers) {
    FilePreferences files;
    ASSERT_TRUE(files.setValue("location", QJsonValue("/a"), domain));
    // This read gives the instance its chance to remember "/a"; if it did, the read after the
    // outside change would still return it.
    ASSERT_EQ(files.copyValue("location", domain), QJsonValue("/a"));
    // Another program (or the user) rewrites the file.
    ASSERT_TRUE(TestFiles::write(files.fileFor(domain), R"({"location": "/b", "show-thumbnail": true})"));
    EXPECT_EQ(files.copyValue("location", domain), QJsonValue("/b"));
    // A write keeps what the other program added.
    ASSERT_TRUE(files.setValue("location", QJsonValue("/c"), domain));
    // Holds only if setValue reads the file again before changing its one key; writing back what
    // the instance knew earlier would drop this entry.
    EXPECT_EQ(files.copyValue("show-thumbnail", domain), QJsonValue(true));
    EXPECT_EQ(files.copyValue("location", domain), QJsonValue("/c"));
}

TEST_F(PreferencesDomainTest, NothingOrNullRemovesTheKey) {
    FilePreferences files;
    ASSERT_TRUE(files.setValue("a", QJsonValue(1), domain));
    ASSERT_TRUE(files.setValue("b", QJsonValue(2), domain));
    ASSERT_TRUE(files.setValue("a", std::nullopt, domain));
    // A JSON null is not stored as a value: it removes the key just as std::nullopt does.
    ASSERT_TRUE(files.setValue("b", QJsonValue(QJsonValue::Null), domain));
    EXPECT_FALSE(files.copyValue("a", domain));
    EXPECT_FALSE(files.copyValue("b", domain));
    // Looks at the file itself, because a null left in it might also read as nothing through
    // copyValue.
    EXPECT_EQ(QJsonDocument::fromJson(TestFiles::read(files.fileFor(domain))).object(), QJsonObject());
    // Removing a key that is not there succeeds.
    EXPECT_TRUE(files.setValue("a", std::nullopt, domain));
}

TEST_F(PreferencesDomainTest, ABrokenFileReadsEmptyAndIsNeverWrittenOver) {
    FilePreferences files;
    // The first text is cut off before its closing brace; the other two are well-formed JSON
    // values but not objects, so they hold no keys.
    for (const QByteArray& broken :
         {QByteArray("{\"location\": \"/a\""), QByteArray("[1, 2]"), QByteArray("\"text\"")}) {
        ASSERT_TRUE(TestFiles::write(files.fileFor(domain), broken));
        EXPECT_FALSE(files.copyValue("location", domain)) << broken.constData();
        // The write must fail rather than start from an empty object, which would destroy what a
        // user may still want to repair. The bytes are compared below to prove it.
        EXPECT_FALSE(files.setValue("location", QJsonValue("/b"), domain)) << broken.constData();
        EXPECT_EQ(TestFiles::read(files.fileFor(domain)), broken);
    }
    // An empty file is an empty domain.
    ASSERT_TRUE(TestFiles::write(files.fileFor(domain), "  \n"));
    EXPECT_TRUE(files.setValue("location", QJsonValue("/b"), domain));
    EXPECT_EQ(files.copyValue("location", domain), QJsonValue("/b"));
}

TEST_F(PreferencesDomainTest, DomainNamesThatAreNoFileNamesAreRefused) {
    FilePreferences files;
    // A domain name becomes part of a file path, so an empty name, the two dot folders and
    // anything with a slash are turned down for reads and writes alike.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."),
                               QStringLiteral("../escape"), QStringLiteral("a/b")}) {
        EXPECT_FALSE(PreferencesDomain::isValidName(bad)) << bad.toStdString();
        EXPECT_FALSE(files.setValue("k", QJsonValue(1), bad)) << bad.toStdString();
        EXPECT_FALSE(files.copyValue("k", bad));
    }
    // The folder above the preferences folder is where "../escape" would have landed.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(prefs()).path() + "/escape.json"));
    // Dots within a name are fine; only the names "." and ".." are refused.
    EXPECT_TRUE(PreferencesDomain::isValidName("com.apple.symbolichotkeys"));
}

TEST_F(PreferencesDomainTest, ConcurrentWritersLoseNoUpdate) {
    // Each writer has its own instance, as separate processes would; the file lock serialises
    // their read-modify-write cycles, so every key survives.
    constexpr int writers = 4;
    constexpr int keysEach = 40;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // The writer's number is captured by value, since the loop changes it while the thread
        // runs.
        threads.emplace_back([w] {
            FilePreferences files;
            for (int k = 0; k < keysEach; ++k)
                files.setValue(QStringLiteral("w%1-k%2").arg(w).arg(k), QJsonValue(k), domain);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const QJsonObject all =
        QJsonDocument::fromJson(TestFiles::read(FilePreferences().fileFor(domain))).object();
    // Every key name is unique, w0-k0 to w3-k39, so 4 × 40 = 160 must remain. The threads ignore
    // what setValue returns, but a failed write shows here too, as a missing key.
    EXPECT_EQ(all.size(), writers * keysEach);
}

TEST_F(PreferencesDomainTest, SynchronizeSucceedsWithAndWithoutWrites) {
    FilePreferences files;
    // Succeeds even though the domain has no file yet.
    EXPECT_TRUE(files.synchronize(domain));
    ASSERT_TRUE(files.setValue("a", QJsonValue(1), domain));
    EXPECT_TRUE(files.synchronize(domain));
}

TEST_F(PreferencesDomainTest, ScopePutsADoubleInPlaceOfTheFiles) {
    MemoryPreferences memory;
    {
        // The double is declared outside this block because the scope refers to it; when the block
        // ends, current() stops returning it.
        PreferencesDomain::Scope scope(memory);
        EXPECT_EQ(&PreferencesDomain::current(), &memory);
        PreferencesDomain::current().setValue("a", QJsonValue(true), domain);
        PreferencesDomain::current().setValue("a", std::nullopt, domain);
        PreferencesDomain::current().synchronize(domain);
    }
    EXPECT_NE(&PreferencesDomain::current(), &memory);
    // The journal keeps the calls in order, and a set to std::nullopt is recorded as a removal.
    EXPECT_EQ(memory.journal(),
              (QStringList{"set com.example.test a", "remove com.example.test a", "sync com.example.test"}));
    EXPECT_FALSE(QFileInfo::exists(prefs() + "/com.example.test.json"));
}

} // namespace
