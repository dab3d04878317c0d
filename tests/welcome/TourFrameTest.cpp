// The tour's window on the offscreen platform: the footer's buttons and step count for every step,
// the chips, Return, Escape, and the step panes following the model.
#include "../app/ModelHarness.h"

#include "welcome/CardSketch.h"
#include "welcome/WelcomeDone.h"
#include "gallery/WelcomeGallery.h"
#include "welcome/WelcomeLink.h"
#include "welcome/WelcomeState.h"
#include "welcome/WelcomeStepOne.h"
#include "welcome/WelcomeView.h"
#include "welcome/WelcomeWindow.h"

#include "deck/DeckButton.h"
#include "deck/KeySentence.h"
#include "deck/Links.h"
#include "deck/ScrollFade.h"
#include "deck/ScrollPage.h"
#include "model/ShotCard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <tuple>

namespace {

class TourFrame : public ModelHarness {
protected:
    WelcomeState::Services still() {
        WelcomeState::Services s = WelcomeState::Services::system();
        s.capture = [](std::function<void(const Capture::Outcome&)>) {};
        s.readSecret = [](QObject*, Keychain::Asking, auto done) { done(Keychain::Found()); };
        s.dropboxFolder = [] { return std::optional<QString>(); };
        s.icloudFolder = [] { return std::optional<QString>(); };
        return s;
    }
    // The tour at its usual size, shown and active, as the window a person uses.
    static bool shownActive(WelcomeView& view) {
        view.resize(720, 638);
        view.show();
        view.activateWindow();
        return QTest::qWaitForWindowActive(&view);
    }
    static QStringList titles(const QList<DeckButton*>& buttons) {
        QStringList out;
        for (DeckButton* b : buttons)
            out << b->text();
        return out;
    }
};

struct FooterCase {
    WelcomePane step;
    bool linkReady;
    QStringList buttons;
    const char* count;
};

TEST_F(TourFrame, FooterFollowsTheStep) {
    const QList<FooterCase> cases = {
        {WelcomePane::welcome, false, {"Skip the Tour", "Continue"}, "Step 1 of 5"},
        {WelcomePane::defaults, false, {"Skip the Tour", "Back", "Continue"}, "Step 2 of 5"},
        {WelcomePane::folders, false, {"Skip the Tour", "Back", "Continue"}, "Step 3 of 5"},
        {WelcomePane::link, false, {"Skip the Tour", "Back", "Skip for Now"}, "Step 4 of 5"},
        {WelcomePane::link, true, {"Skip the Tour", "Back", "Continue"}, "Step 4 of 5"},
        {WelcomePane::done, false, {"Back", "Finish"}, "Step 5 of 5"},
    };
    AppModel& model = make();
    model.changeSettings([](AppSettings& s) {
        s.link.endpoint = "https://s3.example.com";
        s.link.bucket = "shots";
        s.link.accessKeyID = "AKID";
        s.link.publicBaseURL = "https://shots.example.com";
    });
    WelcomeState state(model, still());
    QStringList left;
    WelcomeView view(model, state, [&](const QString& route) { left << route; });
    for (const FooterCase& c : cases) {
        SCOPED_TRACE(int(c.step));
        state.go(c.step);
        state.setLinkSecret(c.linkReady ? QStringLiteral("s") : QString());
        EXPECT_EQ(titles(view.footerButtons()), c.buttons);
        EXPECT_EQ(view.stepCount(), c.count);
        EXPECT_EQ(view.pane()->objectName(), QStringLiteral("welcome-step-") + welcomeStepNumber(c.step));
    }
    // Skip the Tour and Finish leave with their routes.
    state.go(WelcomePane::defaults);
    view.footerButtons().first()->click();
    state.go(WelcomePane::done);
    view.footerButtons().last()->click();
    EXPECT_EQ(left, (QStringList{"skip", "finish"}));
}

TEST_F(TourFrame, ChipsJumpAndMarkThePassedSteps) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeView view(model, state, {});
    view.chips().at(4)->click();
    EXPECT_EQ(state.pane(), WelcomePane::done);
    QStringList glyphs;
    for (StepChip* chip : view.chips())
        glyphs << chip->glyph();
    EXPECT_EQ(glyphs, (QStringList{"\u2713", "\u2713", "\u2713", "\u2713", "5"}));
    EXPECT_EQ(view.chips().at(1)->accessibleName(), "Step 2, Clipboard & Photos");
    QAccessible::State chipState;
    view.chips().at(4)->accessibleStates(chipState);
    EXPECT_TRUE(chipState.selected);
}

TEST_F(TourFrame, TheRingShowsOnlyOnAChipReachedByKeysAndTheHeaderStartsAtTheChips) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeView view(model, state, {});
    ASSERT_TRUE(shownActive(view));
    StepChip* first = view.chips().first();
    // The window's first focus, then a click on the last chip: no ring on the first.
    first->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(first->hasFocus());
    view.chips().last()->click();
    EXPECT_FALSE(first->showsFocusRing());
    // Reached by Tab: the ring shows.
    first->clearFocus();
    first->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->showsFocusRing());
    // The desktop's title bar lies outside the content: the mark starts where the chips start.
    QWidget* mark = view.findChild<QWidget*>(QStringLiteral("welcome-mark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->mapTo(&view, QPoint()).x(), first->mapTo(&view, QPoint()).x());
}

// Moving on with the mouse hides the button that was clicked (Continue on the Link step, Skip for
// Now at the end): the keyboard lands on the step's own button, never on the first chip, where
// Space would take the person back to the first step.
TEST_F(TourFrame, TheKeyboardStaysOnTheFooterAsButtonsComeAndGo) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeView view(model, state, {});
    ASSERT_TRUE(shownActive(view));
    const auto shown = [&](const QString& title) -> DeckButton* {
        for (DeckButton* b : view.footerButtons())
            if (b->text() == title) return b;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == shown("Continue"); }))
        << "the window starts on Continue";
    for (const auto& [from, press, to, focus] :
         {std::tuple{WelcomePane::defaults, "Continue", WelcomePane::folders, "Continue"},
          std::tuple{WelcomePane::folders, "Continue", WelcomePane::link, "Skip for Now"},
          std::tuple{WelcomePane::link, "Skip for Now", WelcomePane::done, "Finish"}}) {
        SCOPED_TRACE(press);
        if (state.pane() != from) state.go(from);
        DeckButton* button = shown(press);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(state.pane(), to);
        EXPECT_EQ(QApplication::focusWidget(), shown(focus));
        EXPECT_EQ(qobject_cast<StepChip*>(QApplication::focusWidget()), nullptr);
    }
    // Space on the focused Finish does not go back anywhere.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(state.pane(), WelcomePane::done);
}

// The last step fits the window: it opens without the hint of the step before, which had more below.
TEST_F(TourFrame, AStepThatFitsOpensWithoutTheHintOfTheStepBefore) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeView view(model, state, {});
    view.resize(720, 638);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* scroll = view.findChild<ScrollPage*>(QStringLiteral("welcome-content"));
    ASSERT_NE(scroll, nullptr);
    state.go(WelcomePane::link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->fade()->bottomOpacity() == 1.0; }))
        << "the Link step has more below";
    state.move(1);
    ASSERT_EQ(state.pane(), WelcomePane::done);
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the Done step fits";
    EXPECT_EQ(scroll->fade()->bottomOpacity(), 0.0);
}

TEST_F(TourFrame, ReturnContinuesAndFinishes) {
    AppModel& model = make();
    WelcomeState state(model, still());
    QStringList left;
    WelcomeView view(model, state, [&](const QString& route) { left << route; });
    view.show();
    QApplication::setActiveWindow(&view);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(state.pane(), WelcomePane::defaults);
    state.go(WelcomePane::link); // nothing filled in: Return does nothing
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(state.pane(), WelcomePane::link);
    state.go(WelcomePane::done);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(left, QStringList{"finish"});
}

// Step 2's inline "Destinations" link, reached with Tab: Return (or Space) follows it, to the
// Destinations page, and the tour stays on its step; Return elsewhere still continues.
TEST_F(TourFrame, ReturnOnStepTwosLinkFollowsItInsteadOfContinuing) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeView view(model, state, {});
    ASSERT_TRUE(shownActive(view));
    state.go(WelcomePane::defaults);
    QList<QUrl> followed;
    Links::setHandler(&view, [&followed](const QUrl& address) {
        followed << address;
        return true;
    });
    QWidget* step = view.findChild<QWidget*>(QStringLiteral("welcome-step-2"));
    ASSERT_NE(step, nullptr);
    QAbstractButton* link = nullptr;
    for (QAbstractButton* button : step->findChildren<QAbstractButton*>())
        if (button->accessibleName() == "Destinations" && button->focusPolicy() & Qt::TabFocus) link = button;
    ASSERT_NE(link, nullptr);
    link->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->hasFocus(); }));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(link, key);
        EXPECT_EQ(state.pane(), WelcomePane::defaults) << "the tour stays on its step";
    }
    EXPECT_EQ(followed, QList<QUrl>(3, QUrl(QStringLiteral("vantrel://settings/destinations"))));
    // Elsewhere, Return continues as before.
    view.footerButtons().last()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.footerButtons().last(), Qt::Key_Return);
    EXPECT_EQ(state.pane(), WelcomePane::folders);
    Links::setHandler(&view, {});
}

TEST_F(TourFrame, EscapeClosesUnlessAChildWindowIsUp) {
    int closes = 0;
    EscapableWindow window([&] { ++closes; });
    window.show();
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(window.isVisible());
    sheet.hide();
    QApplication::sendEvent(&window, &escape);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TourFrame, StepOneFollowsTheDefaultsAndTheShot) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeStepOne pane(model, state);
    EXPECT_EQ(pane.sketch()->on(),
              (QSet<DestinationKind>{DestinationKind::clipboard, DestinationKind::photos}));
    model.changeSettings([](AppSettings& s) {
        for (DestinationKind kind : allCases<DestinationKind>()) {
            DestinationSettings d = s.destination(kind);
            d.onByDefault = kind == DestinationKind::link;
            s.destinations.insert(kind, d);
        }
    });
    pump();
    // Link without its bucket stays off the card: the drawing shows its chip dashed, as the card does.
    EXPECT_EQ(pane.sketch()->on(), QSet<DestinationKind>{});
    EXPECT_EQ(pane.sketch()->look(DestinationKind::link), SketchChip::Look::notSetUp);
    EXPECT_EQ(pane.sketch()->accessibleDescription(),
              "Nothing ticked. Not set up: Folder, Dropbox, iCloud Drive, Link.");
    model.changeSettings([](AppSettings& s) {
        s.link.endpoint = "https://s3.example.com";
        s.link.bucket = "shots";
        s.link.accessKeyID = "AKID";
        s.link.publicBaseURL = "https://shots.example.com";
    });
    pump();
    EXPECT_EQ(pane.sketch()->on(), QSet<DestinationKind>{DestinationKind::link});
    EXPECT_EQ(pane.sketch()->look(DestinationKind::folder), SketchChip::Look::notSetUp);
    state.takeShot();
    EXPECT_FALSE(pane.shotButton()->isEnabled());
    EXPECT_EQ(pane.caption()->accessibleName(), "Drag over anything on the screen. Esc cancels.");
}

// The drawing of step one, the chips of the last step and the card count alike: a destination on by
// default that is not set up (Dropbox without a folder) stays off, its chip in the drawing dashed.
TEST_F(TourFrame, TheTourShowsWhatTheCardWouldTick) {
    using K = DestinationKind;
    struct Case {
        const char* name;
        QList<K> on, withFolder;
        QSet<K> ticked;
        QStringList lastStep;
    };
    const QList<Case> cases = {
        {"the defaults", {K::clipboard, K::photos}, {}, {K::clipboard, K::photos}, {"Clipboard", "Photos"}},
        {"Dropbox without a folder",
         {K::clipboard, K::photos, K::folder, K::dropbox, K::icloud},
         {K::folder, K::icloud},
         {K::clipboard, K::photos, K::folder, K::icloud},
         {"Clipboard", "Photos", "Folder", "iCloud Drive"}},
        {"Dropbox with one",
         {K::photos, K::dropbox},
         {K::dropbox},
         {K::photos, K::dropbox},
         {"Photos", "Dropbox"}},
    };
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeStepOne one(model, state);
    WelcomeDone done(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.changeSettings([&](AppSettings& s) {
            for (K kind : allCases<K>()) {
                DestinationSettings d = s.destination(kind);
                d.onByDefault = c.on.contains(kind);
                d.folderPath = c.withFolder.contains(kind) ? std::optional<QString>(scratch() + "/shots") : std::nullopt;
                s.destinations.insert(kind, d);
            }
        });
        pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the last step's earlier body
        EXPECT_EQ(ShotCard::startsWith(model.settings()), c.ticked);
        EXPECT_EQ(one.sketch()->on(), c.ticked);
        for (K kind : {K::folder, K::dropbox, K::icloud})
            EXPECT_EQ(one.sketch()->look(kind) == SketchChip::Look::notSetUp, !c.withFolder.contains(kind));
        QStringList chips;
        for (SketchChip* chip : done.findChildren<SketchChip*>()) {
            EXPECT_TRUE(chip->on());
            chips << chip->accessibleName();
        }
        EXPECT_EQ(chips, c.lastStep);
    }
}

struct CaptionCase {
    const char* name;
    WelcomeState::ShotPhase phase;
    HUDCorner corner;
    bool selectionOff;
    const char* caption;
};

TEST_F(TourFrame, ShotCaptions) {
    using Kind = WelcomeState::ShotPhase::Kind;
    MacShortcuts::Map keys;
    keys[MacShortcuts::Capture::selection] = KeyCombo(21, KeyCombo::shift | KeyCombo::command);
    const QList<CaptionCase> cases = {
        {"idle",
         {Kind::idle, {}},
         HUDCorner::bottomRight,
         false,
         "The computer's crosshair appears, the way [[\u21E7\u23184]] does. Drag over anything, and the card "
         "appears in the bottom right corner of the screen; this window keeps out of its way."},
        {"idle without the shortcut",
         {Kind::idle, {}},
         HUDCorner::bottomRight,
         true,
         "The computer's crosshair appears, the way the computer's own screenshot shortcut does. Drag over "
         "anything, and the card appears in the bottom right corner of the screen; this window keeps out of its "
         "way."},
        {"taken, top left",
         {Kind::taken, {}},
         HUDCorner::topLeft,
         false,
         "The card is in the top left corner of the screen the mouse is on; this window keeps out of its way."},
        {"refused, no permission", WelcomeState::ShotPhase::refused("screencapture: could not create image"),
         HUDCorner::bottomRight, false,
         "The system did not let Vantrel take the picture (screen capture is not allowed for it). Press "
         "[[\u21E7\u23184]] instead: the computer takes that one, and the card appears all the same."},
        {"refused, other", WelcomeState::ShotPhase::refused("no screen to capture."), HUDCorner::bottomRight,
         false, "The system did not take the picture: no screen to capture.."},
    };
    for (const CaptionCase& c : cases) {
        MacShortcuts::Map map = keys;
        if (c.selectionOff) map[MacShortcuts::Capture::selection] = std::nullopt;
        EXPECT_EQ(WelcomeStepOne::shotCaption(c.phase, c.corner, map, DesktopTraits{}), QString::fromUtf8(c.caption))
            << c.name;
    }
}

// The first step promises only what the desktop in use does: a crosshair on X11 but the desktop's
// own dialog on Wayland, a card for recordings only where the desktop's recorder is caught, and drops
// on the panel mark only where the panel takes them.
TEST_F(TourFrame, TheFirstStepPromisesWhatTheDesktopDoes) {
    using Kind = WelcomeState::ShotPhase::Kind;
    MacShortcuts::Map keys;
    keys[MacShortcuts::Capture::selection] = KeyCombo(21, KeyCombo::shift | KeyCombo::command);
    struct Case {
        const char* name;
        DesktopTraits desktop;
        bool dialog, recordings, drops;
    };
    const QList<Case> cases = {
        {"X11, another desktop", DesktopTraits{QString(), false}, false, true, true},
        {"GNOME on X11", DesktopTraits{"gnome", false}, false, false, false},
        {"GNOME on Wayland", DesktopTraits{"gnome", true}, true, false, false},
        {"KDE on Wayland", DesktopTraits{"kde", true}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString idle = WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::bottomRight, keys, c.desktop);
        const QString choosing =
            WelcomeStepOne::shotCaption({Kind::choosing, {}}, HUDCorner::bottomRight, keys, c.desktop);
        EXPECT_EQ(idle.contains("crosshair"), !c.dialog) << idle.toStdString();
        EXPECT_EQ(choosing.contains("Drag over"), !c.dialog) << choosing.toStdString();
        EXPECT_EQ(idle.contains("screenshot dialog"), c.dialog);
        const QString recording = WelcomeStepOne::recordingSentence(keys, c.desktop);
        EXPECT_EQ(recording.contains("recording", Qt::CaseInsensitive), c.recordings) << recording.toStdString();
        EXPECT_TRUE(recording.startsWith("Copy Text copies the words in the shot"));
        EXPECT_EQ(WelcomeStepOne::keysSentence(c.desktop).contains("panel mark"), c.drops);
    }
    // The card's note names the desktop's window key among the others.
    keys[MacShortcuts::Capture::screen] = KeyCombo(105, KeyCombo::shift);
    keys[MacShortcuts::Capture::toolbar] = std::nullopt;
    EXPECT_TRUE(WelcomeStepOne::cardNote(keys, KeyCombo(105, KeyCombo::option))
                    .startsWith("Your shortcuts ([[\u21E7PrintScreen]], [[\u21E7\u23184]] and [[\u2325PrintScreen]])"))
        << WelcomeStepOne::cardNote(keys, KeyCombo(105, KeyCombo::option)).toStdString();

    // GNOME's recorder key is not among them, its recordings being left alone; KDE's keys are not
    // named where Spectacle, whose keys they are, is missing.
    keys[MacShortcuts::Capture::toolbar] = KeyCombo(15, KeyCombo::control | KeyCombo::option | KeyCombo::shift);
    const KeyCombo window(105, KeyCombo::option);
    EXPECT_TRUE(WelcomeStepOne::cardNote(keys, window, DesktopTraits{QString(), false}).contains("R]])"));
    EXPECT_TRUE(WelcomeStepOne::cardNote(keys, window, DesktopTraits{"kde", true, true}).contains("R]])"));
    const QString gnome = WelcomeStepOne::cardNote(keys, window, DesktopTraits{"gnome", true});
    EXPECT_TRUE(gnome.startsWith("Your shortcuts ([[\u21E7PrintScreen]], [[\u21E7\u23184]] and [[\u2325PrintScreen]])"))
        << gnome.toStdString();
    // GNOME saves where it always does and its shots are moved out of that folder; elsewhere the
    // place the computer saves to is what changes.
    EXPECT_TRUE(gnome.contains("stay as they are; Vantrel moves each new shot out of GNOME's Screenshots folder."))
        << gnome.toStdString();
    EXPECT_FALSE(gnome.contains("where the computer saves")) << gnome.toStdString();
    for (const DesktopTraits& other : {DesktopTraits{QString(), false}, DesktopTraits{"kde", true, true}})
        EXPECT_TRUE(WelcomeStepOne::cardNote(keys, window, other)
                        .contains("stay as they are; Vantrel only changes where the computer saves the file."));
    const QString kde = WelcomeStepOne::cardNote(keys, window, DesktopTraits{"kde", true, false});
    EXPECT_TRUE(kde.startsWith("Spectacle, KDE's screenshot program, is not installed")) << kde.toStdString();
    EXPECT_FALSE(kde.contains("[[")) << kde.toStdString();
    const QString idle = WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::bottomRight, keys,
                                                     DesktopTraits{"kde", true, false});
    EXPECT_FALSE(idle.contains("[[")) << idle.toStdString();
}

// On an X11 desktop the first step says what this display does with the keys: where none reaches a
// program routing takes over, it names none as caught, compares the test shot with no key, promises
// no recordings and points to Vantrel's own keys on the Capture page; where some do, it names those
// and says what happens to the others.
TEST_F(TourFrame, TheFirstStepSaysWhatThisDisplayDoesWithTheKeys) {
    using Kind = WelcomeState::ShotPhase::Kind;
    using T = DesktopTraits::KeyTaker;
    const KeyCombo shiftPrint(105, KeyCombo::shift), print(105, 0), altPrint(105, KeyCombo::option),
        recorder(15, KeyCombo::control | KeyCombo::option | KeyCombo::shift);
    MacShortcuts::Map keys{{MacShortcuts::Capture::screen, shiftPrint},
                           {MacShortcuts::Capture::selection, print},
                           {MacShortcuts::Capture::toolbar, recorder}};
    DesktopTraits openbox, nothing, routedPrint;
    openbox.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::program, "scrot"},
                         T{altPrint, T::Who::program, "scrot"}, T{recorder, T::Who::nothing, {}}};
    nothing.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::nothing, {}},
                         T{altPrint, T::Who::nothing, {}}, T{recorder, T::Who::nothing, {}}};
    routedPrint.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::caught, {}},
                             T{altPrint, T::Who::nothing, {}}, T{recorder, T::Who::nothing, {}}};
    for (const DesktopTraits& desktop : {openbox, nothing}) {
        const QString note = WelcomeStepOne::cardNote(keys, altPrint, desktop);
        EXPECT_EQ(note, desktop.keysTakeNothing() +
                            " Take shots with Vantrel's own Extra Shortcuts, set on the "
                            "[Capture](vantrel://settings/capture) page; each one brings up this card:");
        EXPECT_FALSE(note.contains("stay as they are"));
        EXPECT_EQ(WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::bottomRight, keys, desktop),
                  "The computer's crosshair appears. Drag over anything, and the card appears in the bottom right "
                  "corner of the screen; this window keeps out of its way.");
        EXPECT_FALSE(WelcomeStepOne::recordingSentence(keys, desktop).contains("recording"));
    }
    EXPECT_TRUE(WelcomeStepOne::cardNote(keys, altPrint, openbox).contains("go to scrot"));
    const QString some = WelcomeStepOne::cardNote(keys, altPrint, routedPrint);
    EXPECT_EQ(some, "Your shortcuts ([[PrintScreen]]) stay as they are; Vantrel only changes where the computer "
                    "saves the file. On this desktop nothing answers [[\u21E7PrintScreen]], [[\u2325PrintScreen]] or "
                    "[[\u2303\u2325\u21E7R]]. Each shot brings up this card:");
    EXPECT_TRUE(WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::bottomRight, keys, routedPrint)
                    .contains("the way [[PrintScreen]] does"));
    EXPECT_FALSE(WelcomeStepOne::recordingSentence(keys, routedPrint).contains("recording"));
    // Not looked at (or nothing found lost): the words as before.
    EXPECT_TRUE(WelcomeStepOne::recordingSentence(keys, DesktopTraits{}).contains("recording"));

    // The step's title and opening, and the last step's, promise catching only what is caught; where
    // nothing is, they give the person's way: Vantrel's own shortcuts. Openbox's settings that cannot
    // be read leave the keys not known, never caught.
    DesktopTraits unread;
    unread.keyTakers = {T{shiftPrint, T::Who::nothing, {}}, T{print, T::Who::unknown, "Openbox"},
                        T{altPrint, T::Who::unknown, "Openbox"}, T{recorder, T::Who::nothing, {}}};
    const QString own = "Vantrel's own shortcuts, set on the [Capture](vantrel://settings/capture) page";
    const QString card = " A card appears in a corner for a few seconds with the places the shot can go; flip any of "
                         "them, or let it send on its own.";
    const struct {
        const char* what;
        DesktopTraits desktop;
        QString title, lede, doneTitle, doneLede;
    } words[] = {
        {"every key caught", DesktopTraits{}, "Vantrel Catches Every Screenshot",
         "Take a screenshot the way you always have." + card, "Vantrel Is Catching Your Screenshots",
         "It lives in the panel and works the moment you take a shot. Here is where everything is."},
        {"Openbox's stock bindings", openbox, "Take Shots with Vantrel's Own Shortcuts", "Take shots with " + own + "." + card,
         "The Card Is Ready",
         "It lives in the panel. On this desktop the card comes with shots from Vantrel's own shortcuts, set in "
         "[Capture](vantrel://settings/capture). Here is where everything is."},
        {"nothing bound", nothing, "Take Shots with Vantrel's Own Shortcuts", "Take shots with " + own + "." + card,
         "The Card Is Ready",
         "It lives in the panel. On this desktop the card comes with shots from Vantrel's own shortcuts, set in "
         "[Capture](vantrel://settings/capture). Here is where everything is."},
        {"Openbox's settings cannot be read", unread, "Take Shots with Vantrel's Own Shortcuts",
         "Take shots with " + own + "." + card, "The Card Is Ready",
         "It lives in the panel. On this desktop the card comes with shots from Vantrel's own shortcuts, set in "
         "[Capture](vantrel://settings/capture). Here is where everything is."},
        {"PrintScreen caught, the others not", routedPrint, "Vantrel Catches the Screenshots of the Keys Below",
         "Take a screenshot with the keys named below, or with " + own + "." + card,
         "Vantrel Is Catching Your Screenshots",
         "It lives in the panel and works the moment you take a shot with a key it catches, or with its own "
         "shortcuts in [Capture](vantrel://settings/capture). Here is where everything is."},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(WelcomeStepOne::title(w.desktop), w.title);
        EXPECT_EQ(WelcomeStepOne::ledeText(w.desktop), w.lede);
        EXPECT_EQ(WelcomeDone::title(true, w.desktop), w.doneTitle);
        EXPECT_EQ(WelcomeDone::ledeText(true, w.desktop), w.doneLede);
        EXPECT_EQ(WelcomeDone::title(false, w.desktop), "The Card Is Ready");
        EXPECT_TRUE(WelcomeDone::ledeText(false, w.desktop).startsWith("Catching the computer's screenshots is off"));
    }
    EXPECT_FALSE(WelcomeStepOne::cardNote(keys, altPrint, unread).contains("stay as they are"));
}

// GNOME's screenshot dialog asks what to grab, then shows the picture to share; the card comes in
// the corner the settings name, not beside the tour.
TEST_F(TourFrame, OnGnomeTheTestShotSaysWhatGnomesDialogDoes) {
    using Kind = WelcomeState::ShotPhase::Kind;
    MacShortcuts::Map keys{{MacShortcuts::Capture::selection, KeyCombo(105, 0)}};
    const DesktopTraits gnome{"gnome", true};
    EXPECT_EQ(WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::bottomRight, keys, gnome),
              "GNOME's screenshot dialog opens and asks first: choose what to grab, then Take Screenshot and Share. "
              "The card appears in the bottom right corner of the screen.");
    EXPECT_TRUE(WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::topLeft, keys, gnome)
                    .contains("in the top left corner of the screen"));
    EXPECT_EQ(WelcomeStepOne::shotCaption({Kind::choosing, {}}, HUDCorner::bottomRight, keys, gnome),
              "Choose what to grab in GNOME's dialog, then Take Screenshot and Share; Cancel takes nothing.");
    // KDE's dialog is another: its words stay.
    EXPECT_TRUE(WelcomeStepOne::shotCaption({Kind::idle, {}}, HUDCorner::bottomRight, keys, DesktopTraits{"kde", true})
                    .startsWith("The desktop's screenshot dialog opens, the way [[PrintScreen]] does."));
}

} // namespace

namespace {

TEST(WelcomeGalleryPictures, EveryStateInBothLooksWithTheRailAndPageColours) {
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(WelcomeGallery::drawAll(folder.path(), &error)) << error.toStdString();
    for (const QString& state : WelcomeGallery::states()) {
        for (const auto& [look, name] :
             {std::pair{Deck::Look::light, "light"}, std::pair{Deck::Look::dark, "dark"}}) {
            const QString file = folder.path() + QStringLiteral("/welcome-%1-%2.png").arg(state, name);
            const QImage picture(file);
            ASSERT_FALSE(picture.isNull()) << file.toStdString();
            EXPECT_EQ(picture.size(), QSize(720, 638));
            // The rail in the board colour at its top-left corner, the page colour beside the content.
            EXPECT_EQ(picture.pixelColor(4, 4), Deck::color(Deck::Token::board, look)) << file.toStdString();
            EXPECT_EQ(picture.pixelColor(8, 300), Deck::color(Deck::Token::paper, look))
                << file.toStdString();
        }
    }
}

} // namespace

namespace {

TEST(WelcomeWindowHeight, AskedHeightsAreKeptWithinBounds) {
    const QList<QPair<std::optional<double>, int>> cases = {
        {std::nullopt, 638}, {500.0, 500}, {540.5, 541}, {10.0, 360}, {1e9, 2400}, {std::nan(""), 638}};
    for (const auto& [asked, used] : cases) {
        WelcomeWindow::photographHeight() = asked;
        EXPECT_EQ(WelcomeWindow::contentHeight(), used) << asked.value_or(-1);
    }
    WelcomeWindow::photographHeight() = std::nullopt;
}

} // namespace

// The tour names the panel menu's row as the menu writes it: "Welcome Tour", with no "…" (the row opens
// the tour itself, not a dialog).
TEST_F(TourFrame, TheTourNamesTheMenuRowAsTheMenuWritesIt) {
    AppModel& model = make();
    WelcomeState state(model, still());
    WelcomeView view(model, state, {});
    state.go(WelcomePane::done);
    QStringList links;
    for (KeySentence* sentence : view.findChildren<KeySentence*>())
        for (const KeySentence::Piece& piece : sentence->pieces())
            if (piece.kind == KeySentence::Piece::Kind::link) links << piece.text;
    EXPECT_TRUE(links.contains("Welcome Tour")) << links.join(", ").toStdString();
    EXPECT_FALSE(links.contains("Welcome Tour\u2026"));
    state.go(WelcomePane::defaults);
    DeckButton* skip = view.footerButtons().first();
    ASSERT_EQ(skip->text(), "Skip the Tour");
    EXPECT_EQ(skip->toolTip(), "Closes this window. Welcome Tour, in the panel menu, brings it back.");
}

namespace {

// Pressed from the keyboard, Test Upload keeps the focus while the test runs and after it ends; it
// does not hand it to the switch after it. A second press while it runs starts nothing.
TEST_F(TourFrame, TestUploadKeepsTheKeyboardWhileItRunsAndAfter) {
    AppModel& model = make();
    WelcomeState::Services services = still();
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    services.linkTest = [&](const LinkSettings&, const QString&, const QDateTime&, const CancelToken*) {
        ++runs;
        while (!release) QThread::msleep(5);
        return LinkTest::Outcome::failed(QStringLiteral("The bucket answered 403."));
    };
    WelcomeState state(model, services);
    WelcomeView view(model, state, {});
    ASSERT_TRUE(shownActive(view));
    state.go(WelcomePane::link);
    auto* link = view.findChild<WelcomeLink*>();
    ASSERT_NE(link, nullptr);
    DeckButton* test = link->testButton();
    test->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return test->hasFocus(); }));
    QTest::keyClick(test, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }));
    EXPECT_EQ(state.linkTest().kind, WelcomeState::LinkTestPhase::Kind::running);
    EXPECT_EQ(QApplication::focusWidget(), test);
    QTest::keyClick(test, Qt::Key_Space);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.linkTest().kind == WelcomeState::LinkTestPhase::Kind::done; }));
    EXPECT_EQ(QApplication::focusWidget(), test);
    EXPECT_EQ(runs, 1);
}

} // namespace
