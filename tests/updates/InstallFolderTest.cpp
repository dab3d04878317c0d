// The install folder: which copies may update themselves, the private staging folders, and the
// swap of the whole folder with its undo.
#include "updates/InstallFolder.h"

#include "TestEnv.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The same text as makeBundle's default id, which is why a bundle built without a third argument
// counts as a release bundle here. Changing one without the other turns those bundles into build
// trees.
const QString identifier = QStringLiteral("com.orvane.vantrel");

class InstallFolderTest : public TempFolders {
protected:
    // Parent of the bundle. Staging folders and the previous copy appear here as its siblings, so
    // the tests list this folder and change its permissions.
    QString apps() const { return scratch() + "/Applications"; }
    QString bundle() const { return apps() + "/Vantrel"; }
    // Writes the version twice, into Info.json and into the program's text, so that versionIn()
    // can tell copies apart after folders have moved. A failed ASSERT leaves just this helper; the
    // calling test goes on.
    void makeBundle(const QString& path, const QByteArray& version,
                    const QByteArray& id = "com.orvane.vantrel") {
        ASSERT_TRUE(TestFiles::write(path + "/Info.json", "{\"CFBundleIdentifier\":\"" + id +
                                                              "\",\"CFBundleVersion\":\"" + version + "\"}"));
        ASSERT_TRUE(TestFiles::write(path + "/vantrel", "program " + version));
    }
    // Returns the program's whole text, so version 100 reads as "program 100".
    QByteArray versionIn(const QString& path) const { return TestFiles::read(path + "/vantrel"); }
};

TEST_F(InstallFolderTest, TellsReleaseBundlesFromOtherCopies) {
    makeBundle(bundle(), "100");
    EXPECT_EQ(InstallFolder::kind(bundle(), identifier), InstallFolder::Kind::releaseBundle);
    // Same layout as a release bundle but with another identifier; the folder after it has no
    // Info.json at all. Both count as build trees.
    makeBundle(scratch() + "/other", "100", "com.example.other");
    EXPECT_EQ(InstallFolder::kind(scratch() + "/other", identifier), InstallFolder::Kind::buildTree);
    QDir().mkpath(scratch() + "/build/bin");
    EXPECT_EQ(InstallFolder::kind(scratch() + "/build/bin", identifier), InstallFolder::Kind::buildTree);
    // The test creates nothing under /usr, so the answer here can't depend on a bundle made by
    // makeBundle.
    EXPECT_EQ(InstallFolder::kind("/usr/lib/vantrel", identifier), InstallFolder::Kind::packageManager);
    EXPECT_EQ(InstallFolder::kind("/usr/bin", identifier), InstallFolder::Kind::packageManager);

    EXPECT_EQ(InstallFolder::offReason(InstallFolder::Kind::buildTree), "Debug build");
    EXPECT_EQ(InstallFolder::offReason(InstallFolder::Kind::packageManager),
              "Installed by the package manager");
    EXPECT_EQ(InstallFolder::offReason(InstallFolder::Kind::releaseBundle), "");
}

TEST_F(InstallFolderTest, OnlyAFolderOfTheUsersOwnIsReplaced) {
    makeBundle(bundle(), "100");
    EXPECT_TRUE(InstallFolder::canReplace(bundle()));
    // Reached through a link, the folder is not replaced: the swap would move the link.
    ASSERT_TRUE(QFile::link(bundle(), scratch() + "/linked"));
    EXPECT_FALSE(InstallFolder::canReplace(scratch() + "/linked"));
    EXPECT_FALSE(InstallFolder::canReplace(scratch() + "/missing"));
    if (::geteuid() == 0) {
        // Root passes every permission check; a folder of another user is what stops it.
        ASSERT_EQ(::chown(QFile::encodeName(apps()).constData(), 65534, 65534), 0);
    } else {
        // Moving a folder needs write permission on its parent, so the parent is made read-only
        // while the bundle itself stays as it was.
        ASSERT_TRUE(QFile::setPermissions(apps(), QFile::ReadOwner | QFile::ExeOwner));
    }
    // The same path passed at the top of the test; the parent's owner or permissions are all that
    // changed since.
    EXPECT_FALSE(InstallFolder::canReplace(bundle()));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(apps()).constData(), 0, 0), 0);
    }
    // Write permission has to come back, or an ordinary user could not delete the entries below
    // when the scratch folder is cleared.
    QFile::setPermissions(apps(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(InstallFolderTest, StagingIsPrivateAndBesideTheBundle) {
    makeBundle(bundle(), "100");
    const QString staging = InstallFolder::makeStaging(bundle());
    // Sharing a parent with the bundle lets the later swap be a rename within one folder.
    EXPECT_EQ(QFileInfo(staging).absolutePath(), apps());
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(".Vantrel.update-"));
    EXPECT_EQ(TestFiles::mode(staging), 0700);
}

TEST_F(InstallFolderTest, SwapsAndRollsBack) {
    makeBundle(bundle(), "100");
    const QString staging = InstallFolder::makeStaging(bundle());
    // Three versions tell the copies apart: 99 is the old leftover, 100 is installed and 101 is
    // the new one waiting in staging.
    makeBundle(staging + "/unpacked/Vantrel", "101");
    // An earlier copy left behind is replaced.
    makeBundle(InstallFolder::previousOf(bundle()), "99");

    const InstallFolder::Swap swap = InstallFolder::swap(bundle(), staging + "/unpacked/Vantrel");
    EXPECT_EQ(swap.folder, bundle());
    EXPECT_EQ(swap.previous, apps() + "/.Vantrel.previous");
    EXPECT_EQ(versionIn(bundle()), "program 101");
    EXPECT_EQ(versionIn(swap.previous), "program 100");
    // The new folder is moved into place, not copied, so nothing stays at its staging path.
    EXPECT_FALSE(QFileInfo::exists(staging + "/unpacked/Vantrel"));

    // Undo needs the Swap returned above, which holds both paths. Afterwards 100 is back at the
    // bundle's path and the previous path is free again.
    InstallFolder::rollBack(swap);
    EXPECT_EQ(versionIn(bundle()), "program 100");
    EXPECT_FALSE(QFileInfo::exists(swap.previous));
}

TEST_F(InstallFolderTest, ASwapThatCannotHappenChangesNothing) {
    makeBundle(bundle(), "100");
    // The new folder doesn't exist, so the swap throws, and version 100 must still be at its usual
    // path rather than set aside.
    EXPECT_ANY_THROW(InstallFolder::swap(bundle(), scratch() + "/no-such-folder"));
    EXPECT_EQ(versionIn(bundle()), "program 100");
}

TEST_F(InstallFolderTest, LeftoversOfEarlierUpdatesAreRemoved) {
    makeBundle(bundle(), "101");
    makeBundle(InstallFolder::previousOf(bundle()), "100");
    const QString staging = InstallFolder::makeStaging(bundle());
    // The staging folder gets a file so that removing it has to work on a folder with contents.
    ASSERT_TRUE(TestFiles::write(staging + "/Vantrel-101.tar.xz", "archive"));
    // Carries the same ".update-" part in its name but belongs to another application, so a match
    // on that part alone would delete too much.
    ASSERT_TRUE(TestFiles::write(apps() + "/.Other.update-abc/keep", "other"));
    ASSERT_TRUE(TestFiles::write(apps() + "/notes.txt", "mine"));

    InstallFolder::removeLeftovers(bundle());
    // Without QDir::Hidden the dot folders would be missing from the list, and leftovers would go
    // unnoticed.
    QStringList left = QDir(apps()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    // The sort compares character codes: "." comes before "V", and capitals come before "n".
    EXPECT_EQ(left, (QStringList{".Other.update-abc", "Vantrel", "notes.txt"}));
    EXPECT_EQ(versionIn(bundle()), "program 101");
}

} // namespace
