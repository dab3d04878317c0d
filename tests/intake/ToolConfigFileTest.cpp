/*
 * Checks the line editor for settings files in three dialects, from the escaping of single values
 * up to saving. The usual path is load(), a look at state(), then value() or line() to read,
 * setLine() to change the copy in memory and save() to write it out. A file that is missing or
 * damaged refuses to save, so content that was not understood is not overwritten. Lines that
 * nobody asked to change keep their exact bytes, which lets an edit be undone completely.
 */
#include "intake/ToolConfigFile.h"

#include "TestEnv.h"

#include <QFile>

namespace {

using Dialect = ToolConfigFile::Dialect;
using State = ToolConfigFile::State;

class ToolConfigFileTest : public TempFolders {
protected:
    // Calls with the default name replace the same tool.rc, so a test loads each file before it
    // makes the next. EXPECT_TRUE is used because GoogleTest's ASSERT macros need a function that
    // returns void.
    QString file(const QByteArray& bytes, const QString& name = "tool.rc") {
        const QString path = scratch() + "/" + name;
        EXPECT_TRUE(TestFiles::write(path, bytes));
        return path;
    }
};

TEST(ToolConfigFileEscapes, EachDialectWritesAsItsProgramDoes) {
    // Each row is checked in both directions, so it holds only exact inverses; forms that are read
    // but not written are in the next test. Spaces at the ends need protection because reading
    // trims plain ones: quotes in qsettings, \s in kconfig, a backslash before the space in
    // xfceRc. A leading @ is doubled in qsettings, where a single one starts a typed value.
    const struct {
        Dialect dialect;
        QString value;
        QByteArray written;
    } cases[] = {
        {Dialect::qsettings, "/home/u/Pictures", "/home/u/Pictures"},
        // Qt 5 without a codec: characters beyond ASCII as \x, a following hex digit escaped too.
        {Dialect::qsettings, QString::fromUtf8("/home/jos\u00e9/Bilder"), "/home/jos\\xe9/Bilder"},
        {Dialect::qsettings, QString::fromUtf8("/a/\u00e91"), "/a/\\xe9\\x31"},
        {Dialect::qsettings, "/home/u/My, Pics", "\"/home/u/My, Pics\""},
        {Dialect::qsettings, " lead", "\" lead\""},
        {Dialect::qsettings, "back\\slash \"q\"", "back\\\\slash \\\"q\\\""},
        {Dialect::qsettings, "@home", "@@home"},
        {Dialect::kconfig, "file:///home/u/My Pics/", "file:///home/u/My Pics/"},
        {Dialect::kconfig, " both ", "\\sboth\\s"},
        {Dialect::kconfig, "a\\b\tc\nd", "a\\\\b\\tc\\nd"},
        {Dialect::kconfig, QString::fromUtf8("/home/jos\u00e9"), "/home/jos\xc3\xa9"},
        {Dialect::xfceRc, "file:///home/u/My%20Pics", "file:///home/u/My%20Pics"},
        {Dialect::xfceRc, "  two", "\\ \\ two"},
        {Dialect::xfceRc, "end ", "end\\ "},
        {Dialect::xfceRc, "a\\b", "a\\\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolConfigFile::escape(c.value, c.dialect), c.written) << c.value.toStdString();
        EXPECT_EQ(ToolConfigFile::unescape(c.written, c.dialect), c.value) << c.written.toStdString();
    }
}

TEST(ToolConfigFileEscapes, ValuesThatAreNotOneText) {
    // No value means that the raw bytes do not stand for one text, so the caller gets nothing
    // instead of a guess. In the last row the first space after the path is escaped and stays,
    // while the second is trimmed.
    const struct {
        Dialect dialect;
        QByteArray raw;
        std::optional<QString> value;
    } cases[] = {
        {Dialect::qsettings, "a, b", std::nullopt},            // a list
        {Dialect::qsettings, "@ByteArray(abc)", std::nullopt}, // a typed value
        {Dialect::qsettings, "\"open", std::nullopt},          // an unclosed quote
        {Dialect::qsettings, "  /x/y   ", QString("/x/y")},    // unquoted spaces go
        {Dialect::qsettings, "/x ; a comment", QString("/x")},
        {Dialect::qsettings, "\"/x ; y\"", QString("/x ; y")},
        {Dialect::qsettings, "/caf\xc3\xa9", QString::fromUtf8("/caf\u00e9")}, // Qt 6 writes UTF-8
        {Dialect::kconfig, "/bad\xff", std::nullopt},                          // not UTF-8
        {Dialect::kconfig, "  /x  ", QString("/x")},
        {Dialect::kconfig, "a\\x41b", QString("aAb")},
        {Dialect::xfceRc, "  /x\\  ", QString("/x ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolConfigFile::unescape(c.raw, c.dialect), c.value) << c.raw.toStdString();
}

TEST_F(ToolConfigFileTest, EditsOnlyTheLinesAskedFor) {
    // The bytes \xff\xfe are not UTF-8. They survive only if untouched lines are kept as bytes and
    // never pass through text decoding.
    const QByteArray original = "# kept comment\n"
                                "[General]\n"
                                "other=1\n"
                                "savePath=/old\n"
                                "odd bytes=\xff\xfe\n"
                                "\n"
                                "[Later]\n"
                                "x=y\n";
    ToolConfigFile f = ToolConfigFile::load(file(original), Dialect::qsettings);
    ASSERT_EQ(f.state(), State::ok) << f.why().toStdString();
    EXPECT_EQ(f.value("General", "savePath"), QString("/old"));
    EXPECT_EQ(f.line("General", "savePath"), QByteArray("savePath=/old"));

    // The three calls take three ways: an existing key is replaced where it stands, a new key goes
    // below the last line of its group but above the blank line, and a new group is added at the
    // end after a blank line.
    f.setLine("General", "savePath", f.lineFor("savePath", "/new"));
    f.setLine("General", "savePathFixed", f.lineFor("savePathFixed", "true"));
    f.setLine("Fresh", "k", QByteArray("k=v"));
    EXPECT_EQ(f.bytes(), QByteArray("# kept comment\n"
                                    "[General]\n"
                                    "other=1\n"
                                    "savePath=/new\n"
                                    "odd bytes=\xff\xfe\n"
                                    "savePathFixed=true\n"
                                    "\n"
                                    "[Later]\n"
                                    "x=y\n"
                                    "\n"
                                    "[Fresh]\n"
                                    "k=v\n"));
    ASSERT_FALSE(f.save());
    EXPECT_EQ(TestFiles::read(f.path()), f.bytes());

    // Removing what was added and putting the old line back gives the original bytes.
    f.setLine("General", "savePath", QByteArray("savePath=/old"));
    // Nothing instead of a line removes the key. When Fresh loses its only key, the header and the
    // blank line added with it must go as well.
    f.setLine("General", "savePathFixed", std::nullopt);
    f.setLine("Fresh", "k", std::nullopt);
    EXPECT_EQ(f.bytes(), original);
}

TEST_F(ToolConfigFileTest, LineEndsAndTheTopGroup) {
    // Carriage returns stay, a missing last line end stays missing, keys before any header are the
    // group "".
    ToolConfigFile f = ToolConfigFile::load(file("a=1\r\n\r\n[G]\r\nb=2"), Dialect::xfceRc);
    ASSERT_EQ(f.state(), State::ok);
    EXPECT_EQ(f.value("", "a"), QString("1"));
    // The added line takes the \r\n of its neighbours and goes above the blank line, still inside
    // the top group.
    f.setLine("", "screenshot_dir", QByteArray("screenshot_dir=file:///x"));
    // The last line had no line end, so its replacement gets none either.
    f.setLine("G", "b", QByteArray("b=3"));
    EXPECT_EQ(f.bytes(), QByteArray("a=1\r\nscreenshot_dir=file:///x\r\n\r\n[G]\r\nb=3"));

    ToolConfigFile empty = ToolConfigFile::load(file("", "empty.rc"), Dialect::xfceRc);
    ASSERT_EQ(empty.state(), State::ok);
    // An empty file has no line end to copy, so a plain newline is used.
    empty.setLine("", "k", QByteArray("k=v"));
    EXPECT_EQ(empty.bytes(), QByteArray("k=v\n"));
}

TEST_F(ToolConfigFileTest, FilesThatAreNotTaken) {
    // The binary row gives its length, 10, because it ends in two zero bytes, which a plain C
    // string would drop.
    const struct {
        const char* what;
        QByteArray bytes;
        Dialect dialect;
    } cases[] = {
        {"a line without '='", "[General]\nsavePath /x\n", Dialect::qsettings},
        {"an unclosed header", "[General\nsavePath=/x\n", Dialect::qsettings},
        {"an empty key", "=x\n", Dialect::kconfig},
        {"binary junk", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), Dialect::xfceRc},
    };
    for (const auto& c : cases) {
        const ToolConfigFile f = ToolConfigFile::load(file(c.bytes), c.dialect);
        EXPECT_EQ(f.state(), State::damaged) << c.what;
        EXPECT_TRUE(f.why().contains("not in the form")) << f.why().toStdString();
        // Saving a damaged file must report an error, since writing it back could lose what was
        // not understood.
        EXPECT_TRUE(f.save().has_value()) << c.what;
    }
    const ToolConfigFile missing = ToolConfigFile::load(scratch() + "/none.ini", Dialect::qsettings);
    EXPECT_EQ(missing.state(), State::missing);
    EXPECT_TRUE(missing.save().has_value());
    // A refused save must not create the file either.
    EXPECT_FALSE(QFile::exists(scratch() + "/none.ini"));

    // A path that exists but is a folder counts as damaged, not as missing.
    const ToolConfigFile folder = ToolConfigFile::load(scratch(), Dialect::qsettings);
    EXPECT_EQ(folder.state(), State::damaged);
}

TEST_F(ToolConfigFileTest, KdeImmutableMarks) {
    // The mark is not part of the key's name: the key is found without it, and its neighbour in
    // the same group stays free.
    const ToolConfigFile key =
        ToolConfigFile::load(file("[Save]\ndefaultSaveLocation[$i]=file:///x/\nother=1\n"), Dialect::kconfig);
    ASSERT_EQ(key.state(), State::ok);
    EXPECT_TRUE(key.locked("Save", "defaultSaveLocation"));
    EXPECT_FALSE(key.locked("Save", "other"));
    EXPECT_EQ(key.value("Save", "defaultSaveLocation"), QString("file:///x/"));

    const ToolConfigFile group =
        ToolConfigFile::load(file("[Save][$i]\na=1\n[General]\nb=2\n"), Dialect::kconfig);
    // A mark on a group header reaches every key below it but ends at the next header.
    EXPECT_TRUE(group.locked("Save", "a"));
    EXPECT_FALSE(group.locked("General", "b"));

    // A mark on a line of its own before the first group locks the whole file, later groups
    // included.
    const ToolConfigFile whole = ToolConfigFile::load(file("[$i]\n[General]\nb=2\n"), Dialect::kconfig);
    EXPECT_TRUE(whole.locked("General", "b"));

    // A localised key is another key.
    const ToolConfigFile local = ToolConfigFile::load(file("[G]\nk[de]=x\n"), Dialect::kconfig);
    EXPECT_FALSE(local.line("G", "k"));
}

TEST_F(ToolConfigFileTest, KeepsPermissionsAndFollowsALink) {
    const QString real = file("[General]\na=1\n", "real.ini");
    // The mode is set here so that the 0644 expected at the end does not depend on the umask of
    // the process.
    QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString link = scratch() + "/link.ini";
    ASSERT_TRUE(QFile::link(real, link));
    ToolConfigFile f = ToolConfigFile::load(link, Dialect::qsettings);
    ASSERT_EQ(f.state(), State::ok);
    f.setLine("General", "a", QByteArray("a=2"));
    ASSERT_FALSE(f.save());
    // Renaming a new file over the link's path would turn the link into a plain file and leave the
    // real one with its old content.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TestFiles::read(real), QByteArray("[General]\na=2\n"));
    EXPECT_EQ(TestFiles::mode(real), 0644);
}

} // namespace
