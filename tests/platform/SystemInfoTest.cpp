/*
 * Checks how the computer's model and system are worded from firmware and os-release files. Small
 * file trees under a temporary root make the results independent of the machine, except for the
 * kernel release, which the expected text takes from the running system.
 */
#include "TestEnv.h"

#include "platform/SystemInfo.h"

TEST(SystemInfo, ModelFromTheFirmwareElseAComputer) {
    QTemporaryDir root;
    EXPECT_EQ(SystemInfo::model(root.path()), "a computer");
    // A name of nothing but white space counts as missing.
    ASSERT_TRUE(TestFiles::write(root.filePath("sys/class/dmi/id/product_name"), "  \n"));
    EXPECT_EQ(SystemInfo::model(root.path()), "a computer");
    // The tab becomes a single space and the line end is dropped.
    ASSERT_TRUE(
        TestFiles::write(root.filePath("sys/class/dmi/id/product_name"), "ThinkPad X1 Carbon\tGen 9\n"));
    EXPECT_EQ(SystemInfo::model(root.path()), "ThinkPad X1 Carbon Gen 9");
}

TEST(SystemInfo, SystemFromOsRelease) {
    QTemporaryDir root;
    const QString kernel = SystemInfo::kernelRelease();
    const QString suffix = kernel.isEmpty() ? QString() : ", Linux " + kernel;
    EXPECT_EQ(SystemInfo::system(root.path()), "Linux" + suffix);
    // Without PRETTY_NAME, NAME and VERSION are joined by a space.
    ASSERT_TRUE(TestFiles::write(root.filePath("usr/lib/os-release"),
                                 "NAME=\"Fedora Linux\"\nVERSION='40 (Workstation)'\n"));
    EXPECT_EQ(SystemInfo::system(root.path()), "Fedora Linux 40 (Workstation)" + suffix);
    // Both files exist now: the one in etc wins, and PRETTY_NAME goes before NAME.
    ASSERT_TRUE(TestFiles::write(root.filePath("etc/os-release"),
                                 "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"));
    EXPECT_EQ(SystemInfo::system(root.path()), "Debian GNU/Linux 12 (bookworm)" + suffix);
}

TEST(SystemInfo, OsReleaseValues) {
    const QString text =
        "# comment\nA=plain\nB=\"with \\\"quotes\\\" and \\\\ \\$\"\nC='single'\nA=later\nD=\"\"\n";
    // The last assignment of a repeated key counts.
    EXPECT_EQ(SystemInfo::osReleaseValue(text, "A"), "later");
    EXPECT_EQ(SystemInfo::osReleaseValue(text, "B"), "with \"quotes\" and \\ $");
    EXPECT_EQ(SystemInfo::osReleaseValue(text, "C"), "single");
    EXPECT_EQ(SystemInfo::osReleaseValue(text, "D"), "");
    EXPECT_EQ(SystemInfo::osReleaseValue(text, "E"), "");
}

TEST(SystemInfo, ThisComputer) {
    EXPECT_FALSE(SystemInfo::model().isEmpty());
    EXPECT_FALSE(SystemInfo::system().isEmpty());
}
