// Desktop entries: the Exec line split by the quoting rules, and the argument list that opens a
// file, with field codes expanded and no shell anywhere.
#include "platform/DesktopEntry.h"

#include "TestEnv.h"

#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Checks how a desktop entry becomes a program call. Splitting and unescaping are tried directly
// on literal strings, while the fixture's tests write a small entry into a scratch folder, read it
// back and ask it for its command, its installed state or its names. Tables pair each input with
// the result expected, where nullopt means that no command can be made.
TEST(DesktopEntry, SplitsExecLinesByTheQuotingRules) {
    struct Case {
        const char* exec;
        std::optional<QStringList> expect;
    };
    const Case cases[] = {
        {"kolourpaint %U", QStringList{"kolourpaint", "%U"}},
        {"  gimp-2.10   %U  ", QStringList{"gimp-2.10", "%U"}},
        {R"("/opt/My Editor/bin/edit" --new %f)", QStringList{"/opt/My Editor/bin/edit", "--new", "%f"}},
        {R"(edit "say \"hi\" \$HOME \\ \`x\`")", QStringList{"edit", R"(say "hi" $HOME \ `x`)"}},
        {R"(edit "unterminated)", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntry::split(QString::fromUtf8(c.exec)), c.expect) << c.exec;
    EXPECT_EQ(DesktopEntry::unescape(R"(a\sb\tc\\d\n)"), "a b\tc\\d\n");
}

class DesktopEntryFile : public TempFolders {
protected:
    std::optional<DesktopEntry> entry(const QByteArray& keys) {
        const QString path = scratch() + "/app.desktop";
        // The second group has an Exec of its own, so a reader that ran past the first group would
        // find a command even for the case without one.
        TestFiles::write(path, "[Desktop Entry]\nType=Application\nName=Draw\nIcon=draw\n" + keys +
                                   "\n[Desktop Action new]\nExec=other\n");
        return DesktopEntry::read(path);
    }
};

TEST_F(DesktopEntryFile, OpensAFileWithFieldCodesExpanded) {
    const QString sh = QStandardPaths::findExecutable(QStringLiteral("sh"));
    const QString file = scratch() + "/Shot $(rm -rf x); `id` 1.png";
    const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    struct Case {
        const char* exec;
        std::optional<QStringList> expect;
    };
    // A code inside a word is replaced in place, %i gives two arguments and %d none. A line
    // without a file code gets the file at its end, as "sh" and "sh %i %c %d" show.
    const Case cases[] = {
        {"sh %f", QStringList{sh, file}},
        {"sh %F", QStringList{sh, file}},
        {"sh %U", QStringList{sh, url}},
        {"sh --file=%f %%", QStringList{sh, "--file=" + file, "%"}},
        {"sh %i %c %d", QStringList{sh, "--icon", "draw", "Draw", file}},
        {"sh", QStringList{sh, file}},
        {"no-such-program-anywhere %f", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<DesktopEntry> e = entry(QByteArray("Exec=") + c.exec);
        ASSERT_TRUE(e) << c.exec;
        EXPECT_EQ(e->command(file), c.expect) << c.exec;
    }
    EXPECT_FALSE(entry("Exec=sh\nHidden=true"));
    EXPECT_FALSE(entry("NoExec=1"));
    EXPECT_TRUE(entry("Exec=sh %f")->installed());
    // sh exists, so here it is the missing TryExec program alone that makes the entry count as not
    // installed.
    EXPECT_FALSE(entry("Exec=sh %f\nTryExec=no-such-program-anywhere")->installed());
    EXPECT_EQ(entry("Exec=sh")->name(), "Draw");
}

TEST_F(DesktopEntryFile, TheShownNameLeavesOutBuildSettings) {
    struct Case {
        const char* name;
        const char* shown;
    };
    // The bracketed tail holding a setting is cut and "(Beta)" stays. A name that is nothing but
    // such a bracket is kept whole, since cutting it would leave nothing to show.
    const Case cases[] = {
        {"ImageMagick (color depth=q16)", "ImageMagick"},
        {"Draw (Beta)", "Draw (Beta)"},
        {"Pinta", "Pinta"},
        {"(depth=q16)", "(depth=q16)"},
    };
    for (const Case& c : cases) {
        const QString path = scratch() + "/named.desktop";
        TestFiles::write(path, QByteArray("[Desktop Entry]\nType=Application\nExec=sh %f\nName=") + c.name + "\n");
        const std::optional<DesktopEntry> e = DesktopEntry::read(path);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->name(), QString::fromUtf8(c.name));
        EXPECT_EQ(e->displayName(), QString::fromUtf8(c.shown)) << c.name;
    }
}

} // namespace
