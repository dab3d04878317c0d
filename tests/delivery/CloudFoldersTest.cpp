/*
 * Checks how the Dropbox and iCloud Drive folders are found in a home folder, and how a running
 * Dropbox process is recognised. The fixture points HOME at a folder inside the test's scratch
 * folder; the folder tests then build the directories and the .dropbox/info.json they need under
 * it and compare what CloudFolders returns. HOME belongs to the whole process, so the old value is
 * put back after each test. The process test runs copies of /bin/sleep under chosen names.
 */
#include "PeakMemory.h"
#include "PlantedThings.h"
#include "SparseFile.h"
#include "TestEnv.h"

#include "delivery/CloudFolders.h"
#include "records/OutsideFile.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

namespace {

// Each test gets its own home folder.
class CloudFoldersTest : public TempFolders {
protected:
    void SetUp() override {
        // The base goes first, because the new home is made inside scratch().
        TempFolders::SetUp();
        m_home = qgetenv("HOME");
        m_testHome = scratch() + "/home";
        QDir().mkpath(m_testHome);
        qputenv("HOME", m_testHome.toUtf8());
    }
    void TearDown() override {
        qputenv("HOME", m_home);
        TempFolders::TearDown();
    }
    QString home(const QString& relative) const { return m_testHome + "/" + relative; }
    // A failed write marks the test as failed but returns only from this helper, so the calling
    // test carries on.
    void info(const QByteArray& json) { ASSERT_TRUE(TestFiles::write(home(".dropbox/info.json"), json)); }
    QString folder(const QString& relative) {
        QDir().mkpath(home(relative));
        return home(relative);
    }

    QByteArray m_home;
    QString m_testHome;
};

// A process with the given name (a copy of sleep), stopped when the test ends.
class NamedProcess {
public:
    // Linux names a process after the file it executes, so a copy under another file name is
    // enough to pose as another program.
    NamedProcess(const QString& folder, const QString& name) {
        const QString program = folder + "/" + name;
        QFile::copy("/bin/sleep", program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        m_process.start(program, {"60"});
        m_process.waitForStarted(30000);
    }
    ~NamedProcess() {
        // Waiting after the kill means the process is gone, and its name with it, before the next
        // check runs.
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

} // namespace

TEST_F(CloudFoldersTest, DropboxFromTheInfoFile) {
    const QString personal = folder("Personal Dropbox");
    const QString business = folder("Business Dropbox");
    struct Case {
        QByteArray json;
        std::optional<QString> expected;
    };
    // Neither folder is ~/Dropbox, so the fallback cannot hide a wrong answer. The personal
    // account wins over the business one even when listed second, and business counts when alone.
    // An account entry that is not an object, such as "other":"text", voids the whole file, even
    // beside a good personal path.
    const QList<Case> cases{
        {"{\"business\":{\"path\":\"" + business.toUtf8() + "\"},\"personal\":{\"path\":\"" + personal.toUtf8() + "\"}}",
         personal},
        {"{\"business\":{\"path\":\"" + business.toUtf8() + "\",\"host\":1}}", business},
        {"{\"personal\":{\"path\":\"" + home("gone").toUtf8() + "\"}}", std::nullopt},
        {"{\"personal\":{\"path\":42}}", std::nullopt},
        {"{\"personal\":{\"path\":\"" + personal.toUtf8() + "\"},\"other\":\"text\"}", std::nullopt},
        {"[{\"path\":\"" + personal.toUtf8() + "\"}]", std::nullopt},
        {"{}", std::nullopt},
        {"{not json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        info(c.json);
        EXPECT_EQ(CloudFolders::dropbox(), c.expected);
    }
}

TEST_F(CloudFoldersTest, DropboxFallsBackToTheUsualFolders) {
    // The file is well formed but names a folder that does not exist yet.
    info("{\"personal\":{\"path\":\"" + home("moved away").toUtf8() + "\"}}");
    EXPECT_EQ(CloudFolders::dropbox(), std::nullopt);
    EXPECT_EQ(CloudFolders::dropboxScreenshots(), std::nullopt);

    // A folder where only the Mac's client keeps it is not where the Linux client does.
    folder("Library/CloudStorage/Dropbox");
    EXPECT_EQ(CloudFolders::dropbox(), std::nullopt);
    const QString plain = folder("Dropbox");
    EXPECT_EQ(CloudFolders::dropbox(), plain);
    EXPECT_EQ(CloudFolders::dropboxScreenshots(), plain + "/Screenshots");
    EXPECT_EQ(CloudFolders::dropboxPlace(), "~/Dropbox");

    // Found again at the next call once the account's folder exists.
    const QString moved = folder("moved away");
    // The info file's folder now wins over ~/Dropbox, which still exists.
    EXPECT_EQ(CloudFolders::dropbox(), moved);
    EXPECT_FALSE(QFileInfo::exists(moved + "/Screenshots"));
}

// The info file is asked for at every shot's arrival, on the main thread: a FIFO in its place is
// never waited on, and a file past its bound counts as missing, is said once in the event log
// however often it is asked for, and takes no memory. Replaced, it is read again.
TEST_F(CloudFoldersTest, TheInfoFileIsReadWithinItsBoundWithoutWaiting) {
    const QString plain = folder("Dropbox");
    const QString personal = folder("Personal Dropbox");
    const QString file = home(CloudFolders::infoFile);
    ASSERT_TRUE(QDir().mkpath(home(".dropbox")));

    // Opening a FIFO to read normally blocks until a writer opens it, and nothing here ever
    // writes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    std::optional<QString> found;
    EXPECT_TRUE(endsWithoutWaiting([&] { found = CloudFolders::dropbox(); }, {file}));
    EXPECT_EQ(found, plain);
    ASSERT_TRUE(QFile::remove(file));

    const QByteArray json = "{\"personal\":{\"path\":\"" + personal.toUtf8() + "\"}}";
    // The file is 1 GiB plus the length of the JSON. The JSON names the personal folder, so
    // getting the plain folder below shows that it was not used.
    ASSERT_TRUE(SparseFile::make(file, qint64(1) << 30, json));
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CloudFolders::dropbox(), plain);
    const long grown = PeakMemory::peakKiB() - before;
    // The limit is 16 MiB, far below the 1 GiB that reading the whole file would take.
    EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
    const QList<QJsonObject> said = events("outside-file-too-large");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["file"].toString(), "~/.dropbox/info.json");
    EXPECT_EQ(said[0]["bytes"].toString(), QString::number((qint64(1) << 30) + json.size()));
    EXPECT_EQ(said[0]["bound"].toString(), QString::number(OutsideFile::recordBound));

    ASSERT_TRUE(QFile::remove(file));
    info(json);
    // The answer changes from the plain folder to the personal one, so the earlier refusal is not
    // remembered.
    EXPECT_EQ(CloudFolders::dropbox(), personal);
}

TEST_F(CloudFoldersTest, ICloudDrive) {
    EXPECT_EQ(CloudFolders::icloudDrive(), std::nullopt);
    EXPECT_EQ(CloudFolders::icloudScreenshots(), std::nullopt);
    folder("Library/Mobile Documents/com~apple~CloudDocs");
    EXPECT_EQ(CloudFolders::icloudDrive(), std::nullopt);
    const QString drive = folder("iCloudDrive");
    EXPECT_EQ(CloudFolders::icloudDrive(), drive);
    EXPECT_EQ(CloudFolders::icloudDrivePlace(), "~/iCloudDrive");
    EXPECT_EQ(CloudFolders::icloudScreenshots(), drive + "/Screenshots");
}

TEST_F(CloudFoldersTest, DropboxRunsOnlyUnderItsExactName) {
    // A real Dropbox on the machine would make the later checks meaningless, so the test stops
    // here.
    ASSERT_FALSE(CloudFolders::isDropboxRunning()) << "a dropbox process already runs on this machine";
    {
        NamedProcess lookalike(scratch(), QString(CloudFolders::dropboxProcessName) + "d");
        ASSERT_TRUE(lookalike.running());
        NamedProcess capitalised(scratch(), "Dropbox");
        ASSERT_TRUE(capitalised.running());
        EXPECT_FALSE(CloudFolders::isDropboxRunning());
    }
    // Both lookalikes ended with the block above, so only this process can turn the answer to
    // true.
    NamedProcess daemon(scratch(), CloudFolders::dropboxProcessName);
    ASSERT_TRUE(daemon.running());
    EXPECT_TRUE(CloudFolders::isDropboxRunning());
}
