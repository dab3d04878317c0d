// What answers the desktop's screenshot keys, from what a look finds: Openbox's key bindings read
// from its rc.xml, the program a binding runs, which of the keys another client holds; and the words
// that say what the lost keys do.
#include "platform/DesktopTraits.h"
#include "platform/KeyTakers.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Who = DesktopTraits::KeyTaker::Who;
constexpr quint16 print = 105;
const KeyCombo printKey(print, 0);
const KeyCombo shiftPrint(print, KeyCombo::shift);
const KeyCombo altPrint(print, KeyCombo::option);
const KeyCombo recorder(15, KeyCombo::control | KeyCombo::option | KeyCombo::shift);

// Openbox's own stock bindings for the PrintScreen key (as Debian's /etc/xdg/openbox/rc.xml has
// them), beside others of every form.
const QByteArray stockRc = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc" xmlns:xi="http://www.w3.org/2001/XInclude">
<keyboard>
  <chainQuitKey>C-g</chainQuitKey>
  <keybind key="C-A-Left">
    <action name="GoToDesktop"><to>left</to><wrap>no</wrap></action>
  </keybind>
  <keybind key="W-e">
    <action name="Execute">
      <startupnotify><enabled>true</enabled><name>Konqueror</name></startupnotify>
      <command>kfmclient openProfile filemanagement</command>
    </action>
  </keybind>
  <!-- Take a screenshot of the current window with scrot when Alt+Print are pressed -->
  <keybind key="A-Print">
    <action name="Execute"><command>scrot -s</command></action>
  </keybind>
  <keybind key="C-a">
    <keybind key="Print"><action name="Execute"><command>flameshot gui</command></action></keybind>
  </keybind>
  <keybind key="S-Print"><action name="ShowMenu"><menu>root-menu</menu></action></keybind>
  <keybind key="C-A-S-r"><action name="Execute"><execute>/usr/bin/flameshot full</execute></action></keybind>
  <!-- Launch scrot when Print is pressed -->
  <keybind key="Print">
    <action name="Execute"><command>scrot</command></action>
  </keybind>
  <keybind key="Print"><action name="Execute"><command>flameshot gui</command></action></keybind>
  <keybind key="H-Print"><action name="Execute"><command>scrot</command></action></keybind>
  <keybind key="W-Print W-Print"><action name="Execute"><command>scrot</command></action></keybind>
</keyboard>
<mouse><mousebind button="A-Left" action="Drag"><action name="Move"/></mousebind></mouse>
</openbox_config>
)";

// The list keeps the file's order and has one entry for each key. The H-Print binding is left out
// because its modifier cannot be expressed, and the second Print because the first one wins.
TEST(KeyTakers, ReadsOpenboxsTopLevelBindings) {
    const QList<KeyTakers::Binding> bindings = KeyTakers::openboxBindings(stockRc);
    // An empty program means that the key is taken but starts nothing that can be named. Both the
    // command and the execute element are read, and the Konqueror name inside startupnotify is not
    // mistaken for a command. For a chain only the first key is listed, without a program, so the
    // flameshot bound to Print after C-a does not count as an answer to Print alone. The 0 is the
    // code expected for the a of C-a, not a missing key.
    const QList<KeyTakers::Binding> expected = {
        {KeyCombo(123, KeyCombo::control | KeyCombo::option), ""}, // GoToDesktop: the window manager's own
        {KeyCombo(14, KeyCombo::command), "kfmclient"},
        {altPrint, "scrot"},
        {KeyCombo(0, KeyCombo::control), ""}, // the start of a chain
        {shiftPrint, ""},                     // a menu
        {recorder, "flameshot"},
        {printKey, "scrot"},                  // the first binding of a key is the one that runs
        {KeyCombo(print, KeyCombo::command), ""}, // a chain of two keys
    };
    EXPECT_EQ(bindings, expected);
}

// No bytes, text that is not well-formed, and a binding in the wrong place all give an empty list,
// not a failure.
TEST(KeyTakers, ReadsNothingFromWhatIsNotAnRcXml) {
    EXPECT_TRUE(KeyTakers::openboxBindings("").isEmpty());
    EXPECT_TRUE(KeyTakers::openboxBindings("not xml <keyboard>").isEmpty());
    EXPECT_TRUE(KeyTakers::openboxBindings("<keybind key=\"Print\"><action name=\"Execute\"><command>scrot"
                                           "</command></action></keybind>")
                    .isEmpty()); // outside <keyboard>
}

TEST(KeyTakers, OpenboxKeys) {
    // A, M and Mod1 mean the same modifier, as do W and Mod4. The letter's case does not matter,
    // since shift is written as S. A modifier without a counterpart refuses the whole key:
    // dropping the H of H-Print would claim plain Print, which that binding does not take.
    const struct {
        const char* key;
        std::optional<KeyCombo> combo;
    } cases[] = {
        {"Print", printKey},
        {"S-Print", shiftPrint},
        {"A-Print", altPrint},
        {"M-Print", altPrint},
        {"Mod1-Print", altPrint},
        {"C-A-S-r", recorder},
        {"C-A-S-R", recorder},
        {"W-Print", KeyCombo(print, KeyCombo::command)},
        {"Mod4-Print", KeyCombo(print, KeyCombo::command)},
        {"H-Print", std::nullopt},
        {"Mod3-Print", std::nullopt},
        {"C-", std::nullopt},
        {"XF86AudioPlay", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyTakers::openboxKey(QString::fromUtf8(c.key)), c.combo) << c.key;
}

TEST(KeyTakers, TheProgramOfACommand) {
    // The answer is the bare program name, without leading spaces, folder or arguments. For "sh
    // -c" it is the shell, not the command handed to it. Double brackets mark keys in the
    // sentences below, and the command that begins with them gives no name.
    const struct {
        const char* command;
        const char* program;
    } cases[] = {
        {"scrot", "scrot"},
        {"  scrot -s ", "scrot"},
        {"/usr/bin/flameshot gui", "flameshot"},
        {"\"/opt/my tools/shot\" -a", "my"},
        {"'xfce4-screenshooter' -r", "xfce4-screenshooter"},
        {"sh -c 'flameshot gui'", "sh"},
        {"[[PrintScreen]](x)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyTakers::programOf(QString::fromUtf8(c.command)), c.program) << c.command;
}

TEST(KeyTakers, OpenboxsFile) {
    QTemporaryDir home, system;
    ASSERT_TRUE(QDir().mkpath(system.path() + "/openbox"));
    ASSERT_TRUE(TestFiles::write(system.path() + "/openbox/rc.xml", stockRc));
    // A file named outright comes before the folders and is returned as given; the test does not
    // create it.
    EXPECT_EQ(KeyTakers::openboxConfig("/srv/own.xml", home.path(), {system.path()}), "/srv/own.xml");
    // The home folder has no rc.xml yet, so the search moves on to the system folders in their
    // order and passes over the one that does not exist.
    EXPECT_EQ(KeyTakers::openboxConfig("", home.path(), {"/nonexistent", system.path()}),
              system.path() + "/openbox/rc.xml");
    // From here on the person's own file exists and wins over the system one, although it holds no
    // bindings.
    ASSERT_TRUE(QDir().mkpath(home.path() + "/openbox"));
    ASSERT_TRUE(TestFiles::write(home.path() + "/openbox/rc.xml", "<openbox_config/>"));
    EXPECT_EQ(KeyTakers::openboxConfig("", home.path(), {system.path()}), home.path() + "/openbox/rc.xml");
    EXPECT_EQ(KeyTakers::openboxConfig("", "/nonexistent", {}), "");
}

TEST(KeyTakers, WhatTakesEachKey) {
    // This order is the index for everything below: held[i], who[i] and takers[i] all speak of
    // keys[i].
    const QList<KeyCombo> keys = {shiftPrint, printKey, altPrint, recorder};
    // Bindings that are nullopt are not known, which differs from an empty list. The third member,
    // set in the last case, says that the settings could not be read.
    const KeyTakers::WindowManager openbox{"Openbox",
                                           QList<KeyTakers::Binding>{{printKey, "scrot"},
                                                                     {altPrint, "flameshot"},
                                                                     {shiftPrint, ""}}};
    // Stands in for the question whether a program's shots are seen; here that holds for flameshot
    // alone.
    const auto caught = [](const QString& program) { return program == "flameshot"; };
    struct Case {
        const char* name;
        QList<std::optional<bool>> held;
        std::optional<KeyTakers::WindowManager> windowManager;
        QList<Who> who;
    };
    // A key that is not held is nothing, even where a binding exists. A held key with a known
    // binding follows it: in the first row shiftPrint has an empty program and stays with the
    // window manager, scrot is a program whose shots are not seen, and flameshot is caught. A held
    // key that no known binding explains counts as caught, and so does one whose state is not
    // known, so that no loss is claimed without grounds. With unreadable settings a held key
    // becomes unknown.
    const QList<Case> cases = {
        {"Openbox's stock bindings",
         {true, true, true, false},
         openbox,
         {Who::windowManager, Who::program, Who::caught, Who::nothing}},
        {"nothing bound", {false, false, false, false}, openbox, {Who::nothing, Who::nothing, Who::nothing, Who::nothing}},
        {"held by a client whose bindings are not known",
         {true, true, true, true},
         KeyTakers::WindowManager{"Fluxbox", std::nullopt},
         {Who::caught, Who::caught, Who::caught, Who::caught}},
        {"held without a window manager", {true, true, false, true}, std::nullopt, {Who::caught, Who::caught, Who::nothing, Who::caught}},
        {"not known", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, openbox,
         {Who::caught, Who::caught, Who::caught, Who::caught}},
        {"held by another client than Openbox", {false, false, false, true}, openbox,
         {Who::nothing, Who::nothing, Who::nothing, Who::caught}},
        {"held while Openbox's file cannot be read", {true, true, false, std::nullopt},
         KeyTakers::WindowManager{"Openbox", std::nullopt, true},
         {Who::unknown, Who::unknown, Who::nothing, Who::caught}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DesktopTraits::KeyTaker> takers = KeyTakers::decide(keys, c.held, c.windowManager, caught);
        // Has to stop the test on a mismatch, as the loop indexes takers by the positions of keys.
        ASSERT_EQ(takers.size(), keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(takers[i].combo, keys[i]);
            EXPECT_EQ(takers[i].who, c.who[i]) << i;
        }
    }
    // Besides the verdict a taker carries the name for the sentence: the window manager's where it
    // keeps the key, the program's where one is bound.
    const QList<DesktopTraits::KeyTaker> stock = KeyTakers::decide(keys, {true, true, true, false}, openbox, caught);
    EXPECT_EQ(stock[0].name, "Openbox");
    EXPECT_EQ(stock[1].name, "scrot");
}

// The words for the keys that take no shot Vantrel sees: all of them, or some beside caught ones.
TEST(KeyTakers, TheWordsForLostKeys) {
    using T = DesktopTraits::KeyTaker;
    const auto traits = [](QList<T> takers) {
        DesktopTraits d;
        d.keyTakers = std::move(takers);
        return d;
    };
    // Every key is lost, so the first sentence speaks and the second stays empty. Keys of the same
    // program are joined, which turns the verb to the plural "go".
    const DesktopTraits stock = traits({T{shiftPrint, Who::nothing, {}}, T{printKey, Who::program, "scrot"},
                                        T{altPrint, Who::program, "scrot"}, T{recorder, Who::nothing, {}}});
    EXPECT_EQ(stock.keysTakeNothing(),
              QString::fromUtf8("On this desktop none of the screenshot keys brings up the card: [[PrintScreen]] and "
                                "[[⌥PrintScreen]] go to scrot, whose shots Vantrel never sees, and nothing answers "
                                "[[⇧PrintScreen]] or [[⌃⌥⇧R]]."));
    EXPECT_EQ(stock.someKeysLost(), "");
    EXPECT_TRUE(stock.lost(printKey));

    const DesktopTraits bare = traits({T{shiftPrint, Who::nothing, {}}, T{printKey, Who::nothing, {}},
                                       T{altPrint, Who::nothing, {}}, T{recorder, Who::nothing, {}}});
    EXPECT_EQ(bare.keysTakeNothing(),
              QString::fromUtf8("On this desktop none of the screenshot keys brings up the card: nothing answers "
                                "[[⇧PrintScreen]], [[PrintScreen]], [[⌥PrintScreen]] or [[⌃⌥⇧R]]."));

    // One caught key is enough to move the message from keysTakeNothing to someKeysLost. The
    // program without a name is called "another program", and the parts come in a fixed order:
    // programs, window manager, unanswered keys.
    const DesktopTraits some = traits({T{shiftPrint, Who::windowManager, "Openbox"}, T{printKey, Who::caught, {}},
                                       T{altPrint, Who::program, {}}, T{recorder, Who::nothing, {}}});
    EXPECT_EQ(some.keysTakeNothing(), "");
    EXPECT_EQ(some.someKeysLost(),
              QString::fromUtf8("On this desktop [[⌥PrintScreen]] goes to another program, whose shots Vantrel "
                                "never sees, Openbox keeps [[⇧PrintScreen]] for itself, and nothing answers "
                                "[[⌃⌥⇧R]]."));
    EXPECT_FALSE(some.lost(printKey));
    EXPECT_TRUE(some.lost(recorder));

    // Keys held by a window manager whose settings cannot be read are named as not known, never as
    // caught.
    const DesktopTraits unread = traits({T{shiftPrint, Who::nothing, {}}, T{printKey, Who::unknown, "Openbox"},
                                         T{altPrint, Who::unknown, "Openbox"}, T{recorder, Who::nothing, {}}});
    // The opening changes from "none" to "no screenshot key is known to", because shots by the
    // held keys might still arrive.
    EXPECT_EQ(unread.keysTakeNothing(),
              QString::fromUtf8("On this desktop no screenshot key is known to bring up the card: Openbox holds "
                                "[[PrintScreen]] and [[⌥PrintScreen]] and its settings cannot be read, so Vantrel "
                                "cannot tell whether their shots reach it, and nothing answers [[⇧PrintScreen]] or "
                                "[[⌃⌥⇧R]]."));
    // Unknown counts as lost here, although the sentence leaves the matter open.
    EXPECT_TRUE(unread.lost(printKey));
    // A single unknown key beside a caught one goes into the second sentence, in the singular:
    // "its shots".
    const DesktopTraits partly = traits({T{printKey, Who::caught, {}}, T{altPrint, Who::unknown, "Openbox"}});
    EXPECT_EQ(partly.keysTakeNothing(), "");
    EXPECT_EQ(partly.someKeysLost(),
              QString::fromUtf8("On this desktop Openbox holds [[⌥PrintScreen]] and its settings cannot be read, so "
                                "Vantrel cannot tell whether its shots reach it."));

    const DesktopTraits caught = traits({T{printKey, Who::caught, {}}});
    EXPECT_EQ(caught.keysTakeNothing(), "");
    EXPECT_EQ(caught.someKeysLost(), "");
    // Without any takers there is nothing to report; an empty list is not read as all keys lost.
    EXPECT_EQ(DesktopTraits{}.keysTakeNothing(), "");
    EXPECT_EQ(DesktopTraits{}.someKeysLost(), "");
}

} // namespace
