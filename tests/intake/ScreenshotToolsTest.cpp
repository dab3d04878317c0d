// The settings-file programs (Flameshot, Spectacle, Xfce's screenshooter) routed into the inbox and
// back, against settings files written the way each program writes them, in a private home.
#include "intake/ScreenshotTools.h"
#include "intake/ConfigFileTool.h"

#include "PrivateDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <functional>

namespace {

using Kind = ScreenshotTool::Kind;
using State = ScreenshotTool::Result::State;

// One program as a test parameter. The list of samples is built once, while the inbox path is
// known only inside a running test, so the expected lines come from a function. The written bytes
// are also what restoring must give back exactly.
struct Sample {
    const char* name;
    std::function<ConfigFileTool::Layout()> layout;
    // The settings file as the program writes it, saving into /home/u/Pictures/Shots.
    QByteArray written;
    // The lines that routing to `inbox` must leave in the file.
    std::function<QList<QByteArray>(const QString& inbox)> routed;
};

QByteArray kdeUrl(const QString& folder) {
    return QUrl::fromLocalFile(folder + "/").toString().toUtf8();
}

const QList<Sample>& samples() {
    // The order matters: the tests of the whole set take [0] as Flameshot and [1] as Spectacle.
    static const QList<Sample> list{
        {"flameshot", &ConfigFileTool::flameshot,
         "[General]\n"
         "contrastOpacity=188\n"
         "filenamePattern=%F_%H-%M-%S\n"
         "savePath=/home/u/Pictures/Shots\n"
         "savePathFixed=false\n"
         "showStartupLaunchMessage=false\n",
         [](const QString& inbox) {
             // Two lines are owned here: savePathFixed must turn from the sample's false to true
             // along with the folder.
             return QList<QByteArray>{"savePath=" +
                                          ToolConfigFile::escape(inbox, ToolConfigFile::Dialect::qsettings),
                                      "savePathFixed=true"};
         }},
        {"spectacle", &ConfigFileTool::spectacle,
         "[General]\n"
         "autoSaveImage=false\n"
         "onLaunchAction=UseLastUsedCapturemode\n"
         "\n"
         "[GuiConfig]\n"
         "captureMode=0\n"
         "\n"
         "[Save]\n"
         "defaultSaveLocation=file:///home/u/Pictures/Shots/\n"
         "lastSaveLocation=file:///home/u/Pictures/Shots/Screenshot_20240101_101010.png\n",
         [](const QString& inbox) {
             // The sample has no [ImageSave] group, so routing has to add the header as well as
             // the key. The lastSaveLocation line is not among the changed ones and must stay.
             return QList<QByteArray>{"autoSaveImage=true", "defaultSaveLocation=" + kdeUrl(inbox),
                                      "[ImageSave]", "imageSaveLocation=" + kdeUrl(inbox)};
         }},
        {"xfce4-screenshooter", &ConfigFileTool::xfceScreenshooter,
         "app=none\n"
         "custom_action_command=none\n"
         "last_user=\n"
         "last_extension=png\n"
         "show_in_folder=false\n"
         "screenshot_dir=file:///home/u/Pictures/Shots\n"
         "action=1\n"
         "delay=0\n"
         "region=1\n"
         "show_mouse=0\n"
         "show_border=1\n"
         "\n",
         [](const QString& inbox) {
             // Unlike kdeUrl(), this form has no slash at the end and is percent-encoded, so "My
             // Inbox" is written as My%20Inbox.
             return QList<QByteArray>{"screenshot_dir=" + QUrl::fromLocalFile(inbox).toEncoded()};
         }},
    };
    return list;
}

// Runs each test once for every entry of samples(), on a settings file placed where the tool
// itself says it belongs.
class ConfigFileTools : public PrivateDesktop, public ::testing::WithParamInterface<Sample> {
protected:
    // An inbox with a space, so that every form of writing a path shows.
    QString box() const { return scratch() + "/My Inbox"; }
    // Each call makes a new tool, so two calls in one test stand for two starts of the
    // application. What the second one knows comes from the settings file and the stored
    // preferences, not from an object in memory.
    ConfigFileTool tool() const { return ConfigFileTool(GetParam().layout()); }
    QString path() const { return tool().configPath(); }
    void write(const QByteArray& bytes) { ASSERT_TRUE(TestFiles::write(path(), bytes)); }
    QByteArray bytes() const { return TestFiles::read(path()); }
};

TEST_P(ConfigFileTools, RoutesKeepingEveryOtherLineAndRestoresEveryByte) {
    const Sample& sample = GetParam();
    write(sample.written);
    ConfigFileTool t = tool();
    // Before routing, the answer comes from the file. The three ways of writing the folder (a
    // plain path, a URL with a final slash and one without) all give the same path. After routing,
    // the same call must still name this folder and not the inbox.
    EXPECT_EQ(t.previousLocation(Kind::screenshots), "/home/u/Pictures/Shots");

    const ScreenshotTool::Result routed = t.route(Kind::screenshots, box());
    ASSERT_EQ(routed.state, State::routed) << routed.why.toStdString();
    const QList<QByteArray> lines = bytes().split('\n');
    for (const QByteArray& line : sample.routed(box()))
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << bytes().toStdString();
    // Every line of the program's own that routing does not own is still there, in order.
    QList<QByteArray> before = sample.written.split('\n'), after = lines;
    // The "=" is part of the match, so a key is compared whole: savePath does not also take
    // savePathFixed, which is listed by itself. The filter runs on both versions, since owned
    // lines may be changed as well as added.
    const auto owned = [&](const QByteArray& line) {
        for (const char* key : {"savePath", "savePathFixed", "autoSaveImage", "defaultSaveLocation",
                                "imageSaveLocation", "screenshot_dir"})
            if (line.startsWith(QByteArray(key) + "=")) return true;
        return line == "[ImageSave]";
    };
    before.removeIf(owned);
    after.removeIf(owned);
    after.removeAll(QByteArray()); // the blank line before an added group
    before.removeAll(QByteArray());
    EXPECT_EQ(after, before);
    EXPECT_EQ(t.previousLocation(Kind::screenshots), "/home/u/Pictures/Shots");

    // Routing again writes nothing and keeps what it remembered.
    const QByteArray once = bytes();
    // If the second call remembered the folder that the file names now, it would remember the
    // inbox, and the restore below would put that back instead of the user's folder.
    EXPECT_EQ(t.route(Kind::screenshots, box()).state, State::routed);
    EXPECT_EQ(bytes(), once);

    const ScreenshotTool::Result restored = t.restore(Kind::screenshots, box());
    EXPECT_EQ(restored.state, State::restored) << restored.why.toStdString();
    EXPECT_EQ(bytes(), sample.written);
    EXPECT_EQ(t.previousLocation(Kind::screenshots), "/home/u/Pictures/Shots");
}

TEST_P(ConfigFileTools, AbsentKeysAreAddedAndRemovedAgain) {
    // The location key is missing in both forms. The xfceRc one has no group header, as in that
    // program's sample.
    const QByteArray bare = GetParam().layout().dialect == ToolConfigFile::Dialect::xfceRc
                                ? QByteArray("# comment kept\nlast_extension=png\n")
                                : QByteArray("# comment kept\n[General]\nother=1\n");
    write(bare);
    ConfigFileTool t = tool();
    // No location reads as an empty text, and routing must not turn that into the inbox path
    // afterwards.
    EXPECT_EQ(t.previousLocation(Kind::screenshots), QString());
    ASSERT_EQ(t.route(Kind::screenshots, box()).state, State::routed);
    EXPECT_TRUE(bytes().startsWith("# comment kept\n"));
    EXPECT_EQ(t.previousLocation(Kind::screenshots), QString());
    ASSERT_EQ(t.restore(Kind::screenshots, box()).state, State::restored);
    // Equal bytes mean that any group header or blank line added with the keys has gone too.
    EXPECT_EQ(bytes(), bare);
}

TEST_P(ConfigFileTools, ANewStartAfterACrashPutsTheRememberedLinesBack) {
    const Sample& sample = GetParam();
    write(sample.written);
    // The tool is a temporary that is gone after this statement, so nothing it held in memory can
    // reach the next one.
    ASSERT_EQ(tool().route(Kind::screenshots, box()).state, State::routed);
    // The process ended without restoring. A new start with routing on keeps the memory: the file
    // already names the inbox, and the user's folder is still what it remembers.
    ConfigFileTool relaunched = tool();
    EXPECT_EQ(relaunched.route(Kind::screenshots, box()).state, State::routed);
    EXPECT_EQ(relaunched.previousLocation(Kind::screenshots), "/home/u/Pictures/Shots");
    // A later start with routing off puts it back.
    ConfigFileTool third = tool();
    EXPECT_EQ(third.restore(Kind::screenshots, box()).state, State::restored);
    EXPECT_EQ(bytes(), sample.written);
}

TEST_P(ConfigFileTools, AFolderTheUserChoseWhileRoutedIsLeftAsItIs) {
    ConfigFileTool t = tool();
    write(GetParam().written);
    ASSERT_EQ(t.route(Kind::screenshots, box()).state, State::routed);
    // The user points the program elsewhere.
    const ConfigFileTool::Key location = GetParam().layout().screenshots.first();
    ToolConfigFile file = ToolConfigFile::load(path(), GetParam().layout().dialect);
    // The location has to be written in the program's own form, a plain path or a file URL, or the
    // tool would not read it as the user's choice.
    const QString elsewhere = location.form == ConfigFileTool::Form::path
                                  ? QString("/home/u/Elsewhere")
                                  : QString("file:///home/u/Elsewhere/");
    // Only the location changes. Other routed lines, such as savePathFixed=true, stay as routing
    // left them, so the restore meets a file that is partly its own and partly the user's.
    file.setLine(location.group, location.key, file.lineFor(location.key, elsewhere));
    // save() returns an optional that is filled on failure, so false means the file was written.
    ASSERT_FALSE(file.save());
    const QByteArray chosen = bytes();

    // The state is "restored" although no byte changes: the location no longer names the inbox, so
    // putting the remembered folder back would undo a newer choice.
    EXPECT_EQ(t.restore(Kind::screenshots, box()).state, State::restored);
    EXPECT_EQ(bytes(), chosen);
    // Nothing is remembered any more.
    EXPECT_EQ(t.previousLocation(Kind::screenshots), "/home/u/Elsewhere");
}

TEST_P(ConfigFileTools, AlreadyAtTheInboxWithNothingRememberedTakesTheProgramsDefault) {
    write(GetParam().written);
    ASSERT_EQ(tool().route(Kind::screenshots, box()).state, State::routed);
    const QByteArray routed = bytes();
    // The memory is lost (the preference file is gone).
    QFile::remove(prefs() + "/com.orvane.vantrel.json");
    ConfigFileTool t = tool();
    // The file names the inbox and the memory is gone, so the user's earlier folder cannot be
    // known. Taking the inbox as the previous location would make a later restore do nothing
    // useful, so the reason has to speak of the default instead.
    const ScreenshotTool::Result again = t.route(Kind::screenshots, box());
    EXPECT_EQ(again.state, State::routed);
    EXPECT_TRUE(again.why.contains("default")) << again.why.toStdString();
    EXPECT_EQ(bytes(), routed);
    ASSERT_EQ(t.restore(Kind::screenshots, box()).state, State::restored);
    // The keys routing owns are gone: the program's defaults apply again.
    const QList<QByteArray> lines = bytes().split('\n');
    // Group headers are passed over, because only the keys decide where the program saves.
    for (const QByteArray& line : GetParam().routed(box()))
        if (!line.startsWith('[')) {
            EXPECT_FALSE(lines.contains(line)) << line.toStdString();
        }
}

TEST_P(ConfigFileTools, SettingsThatCannotBeReadAreNeverWritten) {
    const Sample& sample = GetParam();
    const ConfigFileTool::Key location = sample.layout().screenshots.first();
    // An empty group means the key stands before any header. For the other programs the header is
    // repeated in front of each added line, so the key lands in the right group whatever group the
    // sample ends with, and the duplicate has to be found across repeated headers.
    const QByteArray header = location.group.isEmpty() ? QByteArray() : "[" + location.group + "]\n";
    const struct {
        const char* what;
        QByteArray bytes;
        const char* why;
    } cases[] = {
        {"a damaged line", sample.written + "this line means nothing\n", "not in the form"},
        {"the location twice",
         sample.written + header + location.key + "=/a\n" + header + location.key + "=/b\n",
         "more than once"},
    };
    for (const auto& c : cases) {
        write(c.bytes);
        ConfigFileTool t = tool();
        const ScreenshotTool::Result r = t.route(Kind::screenshots, box());
        // Each refusal is checked three ways: the state, a part of the reason, and bytes that are
        // equal to those before the call.
        EXPECT_EQ(r.state, State::leftAlone) << c.what;
        EXPECT_TRUE(r.why.contains(c.why)) << r.why.toStdString();
        EXPECT_EQ(bytes(), c.bytes) << c.what;
    }
    // No settings file: none is made.
    QFile::remove(path());
    const ScreenshotTool::Result none = tool().route(Kind::screenshots, box());
    EXPECT_EQ(none.state, State::leftAlone);
    EXPECT_TRUE(none.why.contains("no settings file")) << none.why.toStdString();
    EXPECT_FALSE(QFile::exists(path()));
    // Nor its folder (the program never ran): the same, and no folder is made.
    const QString folder = QFileInfo(path()).path();
    // When the settings file lies directly in config(), there is no folder of the program's own,
    // and removing config() would take the other settings in the private home with it.
    if (folder != config()) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        const ScreenshotTool::Result nothing = tool().route(Kind::screenshots, box());
        EXPECT_TRUE(nothing.why.contains("no settings file")) << nothing.why.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

TEST_P(ConfigFileTools, AFileDamagedWhileRoutedIsNotWrittenAtRestore) {
    write(GetParam().written);
    ConfigFileTool t = tool();
    ASSERT_EQ(t.route(Kind::screenshots, box()).state, State::routed);
    // The bad line is added after a successful route, so the refusal must come from reading the
    // file again at restore and not from what route() saw. The remembered lines are then not
    // written into a file that cannot be understood.
    const QByteArray damaged = bytes() + "\x01\x02 broken\n";
    write(damaged);
    const ScreenshotTool::Result r = t.restore(Kind::screenshots, box());
    EXPECT_EQ(r.state, State::leftAlone);
    EXPECT_EQ(bytes(), damaged);
}

// GoogleTest allows only letters, digits and underscores in these names, so the hyphen has to go:
// xfce4-screenshooter becomes xfcescreenshooter.
INSTANTIATE_TEST_SUITE_P(Programs, ConfigFileTools, ::testing::ValuesIn(samples()), [](const auto& info) {
    QString name = QString::fromLatin1(info.param.name);
    return name.remove('-').remove('4').toStdString();
});

// For tests that choose their programs with install() instead of running once per sample.
class ScreenshotToolSet : public PrivateDesktop {};

TEST_F(ScreenshotToolSet, SpectacleRecordingsFollowTheSwitch) {
    install("spectacle");
    const ConfigFileTool spectacle(ConfigFileTool::spectacle());
    const QByteArray written = samples()[1].written;
    ASSERT_TRUE(TestFiles::write(spectacle.configPath(), written));
    ScreenshotTools tools(ScreenshotTools::desktop());
    // The second argument switches recordings. True adds the video group; a later false takes that
    // group out again while screenshots stay routed to the inbox.
    tools.route(inbox(), true);
    // The searched text spans two lines, so the key must stand directly below its header.
    EXPECT_TRUE(TestFiles::read(spectacle.configPath())
                    .contains("[VideoSave]\nvideoSaveLocation=" + kdeUrl(inbox())));
    tools.route(inbox(), false);
    EXPECT_FALSE(TestFiles::read(spectacle.configPath()).contains("VideoSave"));
    EXPECT_TRUE(TestFiles::read(spectacle.configPath()).contains("defaultSaveLocation=" + kdeUrl(inbox())));
    // Recordings were switched on and off in between, and the file must still return to its first
    // bytes.
    tools.restore(inbox());
    EXPECT_EQ(TestFiles::read(spectacle.configPath()), written);
}

TEST_F(ScreenshotToolSet, ProgramsNotInstalledAreNeverTouchedAndEveryOneIsNamed) {
    install("flameshot");
    const ConfigFileTool flameshot(ConfigFileTool::flameshot());
    const ConfigFileTool spectacle(ConfigFileTool::spectacle());
    ASSERT_TRUE(TestFiles::write(flameshot.configPath(), samples()[0].written));
    // Spectacle has a settings file but is not installed, so leaving it alone must come from the
    // check for the program and not from a missing file.
    ASSERT_TRUE(TestFiles::write(spectacle.configPath(), samples()[1].written));

    ScreenshotTools tools(ScreenshotTools::desktop());
    tools.route(inbox(), true);
    EXPECT_TRUE(TestFiles::read(flameshot.configPath()).contains("savePathFixed=true"));
    EXPECT_EQ(TestFiles::read(spectacle.configPath()), samples()[1].written);

    // A second event for the same tool would replace the first in this map. The count of four
    // further down shows that there was one for each.
    QMap<QString, QString> states;
    for (const QJsonObject& e : events("routing"))
        states.insert(e["tool"].toString(), e["state"].toString());
    EXPECT_EQ(states, (QMap<QString, QString>{{"flameshot", "routed"},
                                              {"spectacle", "not installed"},
                                              {"xfce4-screenshooter", "not installed"},
                                              {"gnome-shell", "not installed"}}));
    // Only changes are recorded.
    tools.route(inbox(), true);
    EXPECT_EQ(events("routing").size(), 4);

    const QList<ScreenshotTools::Status> statuses = tools.statuses();
    ASSERT_EQ(statuses.size(), 4);
    EXPECT_EQ(statuses[0].label, "Flameshot");
    EXPECT_EQ(statuses[0].state, "routed");
    EXPECT_EQ(statuses[0].previousLocation, "/home/u/Pictures/Shots");

    tools.restore(inbox());
    EXPECT_EQ(TestFiles::read(flameshot.configPath()), samples()[0].written);
    const QList<QJsonObject> after = events("routing");
    // Five and not eight: only Flameshot goes from routed to restored, while the three programs
    // that are not installed keep their state and add no event.
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after.last()["tool"].toString(), "flameshot");
    EXPECT_EQ(after.last()["state"].toString(), "restored");
}

TEST_F(ScreenshotToolSet, ALeftAloneProgramSaysWhyInTheLog) {
    install("xfce4-screenshooter");
    const ConfigFileTool xfce(ConfigFileTool::xfceScreenshooter());
    ASSERT_TRUE(TestFiles::write(xfce.configPath(), "screenshot_dir=file:///x\n[broken\n"));
    ScreenshotTools tools(ScreenshotTools::desktop());
    tools.route(inbox(), true);
    for (const QJsonObject& e : events("routing")) {
        if (e["tool"] != "xfce4-screenshooter") continue;
        EXPECT_EQ(e["state"].toString(), "left alone");
        EXPECT_TRUE(e["why"].toString().contains("line 2")) << e["why"].toString().toStdString();
    }
    EXPECT_EQ(TestFiles::read(xfce.configPath()), QByteArray("screenshot_dir=file:///x\n[broken\n"));
}

TEST_F(ScreenshotToolSet, KdeImmutableSettingsAreLeftAlone) {
    install("spectacle");
    const ConfigFileTool spectacle(ConfigFileTool::spectacle());
    // In KDE's settings files [$i] after a group name makes the whole group immutable. The file is
    // well formed, so the refusal must come from the lock and not from damage.
    const QByteArray locked = "[Save][$i]\ndefaultSaveLocation=file:///srv/shots/\n";
    ASSERT_TRUE(TestFiles::write(spectacle.configPath(), locked));
    ConfigFileTool t(ConfigFileTool::spectacle());
    const ScreenshotTool::Result r = t.route(Kind::screenshots, inbox());
    EXPECT_EQ(r.state, State::leftAlone);
    EXPECT_TRUE(r.why.contains("does not allow")) << r.why.toStdString();
    EXPECT_EQ(TestFiles::read(spectacle.configPath()), locked);
}

} // namespace
