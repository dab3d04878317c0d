// The card's footer: tick states and clicks, button texts, the keep span, the outcome sentence and
// the failure lines.
#include "card/CardFooter.h"

#include <gtest/gtest.h>

namespace {

using K = DestinationKind;
using T = CardFooter::Tick;

// The name serves as both the id and the last part of the path, so "a.mov" gives "/inbox/a.mov".
// The movie flag is passed separately and is not worked out from the extension, so callers must
// keep the two in step themselves.
Shot shotNamed(const QString& name, bool movie) {
    Shot shot;
    shot.id = name;
    shot.url = "/inbox/" + name;
    shot.isMovie = movie;
    return shot;
}

// Each case changes a default CardModel and compares one tick's whole state. The cases with an
// empty setter therefore also pin the model's defaults: keep on, 7 days, make default off.
// Changing a default breaks them even if CardFooter is untouched.
TEST(CardFooter, TicksFollowPrivateKeepModeAndPhotos) {
    struct Case {
        const char* name;
        std::function<void(CardModel&)> set;
        T tick;
        CardFooter::TickState expect;
    };
    // Shared by two cases, because a Keep tick hidden by KeepMode::never still reports the same
    // label, on state and help. Only its shown flag differs.
    const QString keepOnHelp =
        "A copy stays in the Shot Log for 7 days so you can send it again or get it back. "
        "Untick to throw this shot away once it is sent.";
    // The expected on value is what the tick displays, not always the model's flag. "Keep while
    // private" leaves keep at its default of true, yet expects the tick off and disabled.
    const Case cases[] = {
        {"Keep on", [](CardModel&) {}, T::keep, {true, "Keep a copy", true, false, keepOnHelp}},
        {"Keep off, 1 day",
         [](CardModel& m) {
             m.keep = false;
             // One day checks the singular, "for 1 day", inside the help for an unticked Keep.
             m.keepDays = 1;
         },
         T::keep,
         {true, "Keep a copy", false, false,
          "This shot is not kept once it is sent. Tick to keep a copy in the Shot Log for 1 day."}},
        {"Keep while private",
         [](CardModel& m) { m.isPrivate = true; },
         T::keep,
         {true, "Keep a copy", false, true, "A private shot is not kept. Untick Private to keep a copy."}},
        {"Keep absent when never kept",
         [](CardModel& m) { m.keepMode = KeepMode::never; },
         T::keep,
         {false, "Keep a copy", true, false, keepOnHelp}},
        {"make default off",
         [](CardModel&) {},
         T::makeDefault,
         {true, "Make these my defaults", false, false,
          "When this shot is sent, the destinations ticked on it become what every new card starts with."}},
        {"make default while private",
         [](CardModel& m) {
             // The flag is set to true first so that the expected off can only come from Private
             // overriding it. With the default of false the case would pass without any override.
             m.makeDefault = true;
             m.isPrivate = true;
         },
         T::makeDefault,
         {true, "Make these my defaults", false, true,
          "A private shot sets no defaults. Untick Private first."}},
        {"Private",
         [](CardModel& m) { m.isPrivate = true; },
         T::isPrivate,
         {true, "Private", true, false,
          "This shot goes only to Photos' Hidden album. It is not copied to the clipboard, not sent anywhere "
          "else, and not kept in the Shot Log."}},
        {"Private without Photos",
         [](CardModel& m) { m.photosUsable = false; },
         T::isPrivate,
         {true, "Private", false, true,
          "Private needs Photos. Allow Vantrel in Settings \u2192 Destinations \u2192 Photos first."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardModel model;
        c.set(model);
        const CardFooter::TickState got = CardFooter::tick(c.tick, model);
        EXPECT_EQ(got.shown, c.expect.shown);
        EXPECT_EQ(got.label, c.expect.label);
        EXPECT_EQ(got.on, c.expect.on);
        EXPECT_EQ(got.disabled, c.expect.disabled);
        EXPECT_EQ(got.help, c.expect.help);
        // Compared with the expected on value, so a disabled tick that displays as off must also
        // read "Off", whatever the flag beneath it holds.
        EXPECT_EQ(got.value(), c.expect.on ? "On" : "Off");
    }
}

// An accepted click flips exactly one flag, tops up the countdown and signals once. A refused
// click must leave all three flags and the remaining time alone and send no signal.
TEST(CardFooter, AClickFlipsItsFlagAndRefillsUnlessDisabled) {
    struct Case {
        const char* name;
        T tick;
        bool isPrivate, photosUsable;
        double total, remaining;
        bool expectFlipped;
        double expectRemaining;
    };
    // The refill raises remaining to 3 seconds, capped by total, and never lowers it. With 1 s
    // left of 6 it becomes 3, with 1 s left of 2 it stops at 2, and 4.5 s stays 4.5.
    const Case cases[] = {
        {"Keep with 1 s left", T::keep, false, true, 6, 1.0, true, 3.0},
        {"Keep with a 2 s countdown", T::keep, false, true, 2, 1.0, true, 2.0},
        {"Keep with 4.5 s left", T::keep, false, true, 6, 4.5, true, 4.5},
        {"make default", T::makeDefault, false, true, 6, 0.5, true, 3.0},
        {"Keep while private", T::keep, true, true, 6, 1.0, false, 1.0},
        {"make default while private", T::makeDefault, true, true, 6, 1.0, false, 1.0},
        {"Private on", T::isPrivate, false, true, 6, 1.0, true, 3.0},
        {"Private off", T::isPrivate, true, true, 6, 1.0, true, 3.0},
        {"Private without Photos", T::isPrivate, false, false, 6, 1.0, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardModel model;
        model.isPrivate = c.isPrivate;
        model.photosUsable = c.photosUsable;
        model.total = c.total;
        model.remaining = c.remaining;
        int changes = 0;
        // Connected after the fields are set and just before the click, so the count covers only
        // what the click emits.
        QObject::connect(&model, &CardModel::changed, [&] { ++changes; });
        // The order here must match the Tick values, because the loop below compares the index
        // with int(c.tick). A new tick needs an entry in both arrays and a higher loop bound.
        // Comparing all three flags also shows that turning Private on does not clear keep or
        // makeDefault.
        const bool before[] = {model.keep, model.makeDefault, model.isPrivate};
        CardFooter::click(c.tick, model);
        const bool after[] = {model.keep, model.makeDefault, model.isPrivate};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(after[i] != before[i], c.expectFlipped && i == int(c.tick)) << i;
        EXPECT_DOUBLE_EQ(model.remaining, c.expectRemaining);
        EXPECT_EQ(changes, c.expectFlipped ? 1 : 0);
    }
    // A Keep tick that is not shown does nothing.
    CardModel never;
    never.keepMode = KeepMode::never;
    CardFooter::click(T::keep, never);
    // Keep is true by default, so still being true means that the click flipped nothing.
    EXPECT_TRUE(never.keep);
}

// An empty note means that no note is expected at all, which differs from an empty string. The
// token is checked in every case, even where there is no note to colour.
TEST(CardFooter, ButtonsAndNoteFollowTheModel) {
    struct Case {
        const char* name;
        std::function<void(CardModel&)> set;
        QString send, open;
        bool textRow, copyText, markUp;
        std::optional<QString> note;
        Deck::Token noteToken;
    };
    // The send button reads "Close" while there is nothing to send and "Send Now" once a chip is
    // on or the shot is private. A recording swaps "Open" for "Play" and loses the text row, but
    // its copyTextEnabled stays true, so the two answers are independent.
    const Case cases[] = {
        {"nothing ticked", [](CardModel&) {}, "Close", "Open", true, true, true, {}, Deck::Token::muted},
        {"one chip",
         [](CardModel& m) { m.on = {K::photos}; },
         "Send Now",
         "Open",
         true,
         true,
         true,
         {},
         Deck::Token::muted},
        {"private with nothing ticked",
         [](CardModel& m) {
             // Private counts as something to send even with no chip on. The note is filled in on
             // purpose: the expected empty note shows that Private suppresses it, while the token
             // still comes out as ink.
             m.isPrivate = true;
             m.note = "Copied 12 words.";
             m.textCopied = true;
         },
         "Send Now",
         "Open",
         true,
         false,
         false,
         {},
         Deck::Token::ink},
        {"a recording",
         [](CardModel& m) { m.shot = shotNamed("a.mov", true); },
         "Close",
         "Play",
         false,
         true,
         true,
         {},
         Deck::Token::muted},
        {"a picture",
         [](CardModel& m) { m.shot = shotNamed("a.png", false); },
         "Close",
         "Open",
         true,
         true,
         true,
         {},
         Deck::Token::muted},
        {"reading",
         [](CardModel& m) {
             // Reading disables copying text but leaves Mark Up enabled, and its note stays muted,
             // unlike the ink of a finished mark-up.
             m.reading = true;
             m.note = "Reading\u2026";
         },
         "Close", "Open", true, false, true, "Reading\u2026", Deck::Token::muted},
        {"marked up",
         [](CardModel& m) {
             m.markedUp = true;
             m.note = "Saved.";
         },
         "Close", "Open", true, true, true, "Saved.", Deck::Token::ink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardModel model;
        c.set(model);
        EXPECT_EQ(CardFooter::sendText(model), c.send);
        EXPECT_EQ(CardFooter::openText(model), c.open);
        EXPECT_EQ(CardFooter::showsTextRow(model), c.textRow);
        EXPECT_EQ(CardFooter::copyTextEnabled(model), c.copyText);
        EXPECT_EQ(CardFooter::markUpEnabled(model), c.markUp);
        EXPECT_EQ(CardFooter::note(model), c.note);
        EXPECT_EQ(CardFooter::noteToken(model), c.noteToken);
    }
    EXPECT_EQ(CardFooter::copyTextHelp,
              "Reads the words in this shot on this computer and copies them, in place of the picture.");
    // The program's name is used twice, the second time as a possessive, so the argument must read
    // well in both places.
    EXPECT_EQ(CardFooter::markUpHelp("Drawing"), "Opens the shot in Drawing to draw on it. Close Drawing's "
                                                 "window, then Send puts the marked shot where "
                                                 "you tick.");
}

TEST(CardFooter, KeepSpanAndSummary) {
    // Only 1 takes the singular; 0 is plural like the rest. The list's type is spelled out because
    // nested braces alone give the compiler nothing to deduce it from.
    for (const auto& [days, span] : std::initializer_list<std::pair<int, QString>>{
             {1, "1 day"}, {7, "7 days"}, {30, "30 days"}, {0, "0 days"}})
        EXPECT_EQ(CardFooter::keepSpan(days), span);

    struct Case {
        const char* name;
        std::function<void(CardModel&)> set;
        QString expect;
    };
    // The private sentence comes from the flag alone, since that case has no deliveries. Otherwise
    // successes are listed, and with none the sentence turns on whether the shot is kept and for
    // how many days.
    const Case cases[] = {
        {"private", [](CardModel& m) { m.isPrivate = true; },
         "Sent to Photos' Hidden album. Not copied, not kept."},
        {"reading", [](CardModel& m) { m.reading = true; }, "Reading the words\u2026"},
        {"clipboard and Photos with its album",
         [](CardModel& m) {
             // The failed folder is left out of the sentence. Photos shows its detail in brackets,
             // giving "Photos (Screenshots)", while the clipboard's "ok" is dropped.
             m.deliveries = {Delivery(K::clipboard, true, "ok"), Delivery(K::folder, false, {}, "No folder."),
                             Delivery(K::photos, true, "Screenshots")};
         },
         "Sent to Clipboard, Photos (Screenshots)."},
        {"Photos without detail", [](CardModel& m) { m.deliveries = {Delivery(K::photos, true)}; },
         "Sent to Photos."},
        {"nothing sent, kept 7 days", [](CardModel&) {},
         "Nothing sent. The shot is in the Shot Log for 7 days."},
        {"nothing sent, kept 1 day", [](CardModel& m) { m.keepDays = 1; },
         "Nothing sent. The shot is in the Shot Log for 1 day."},
        {"nothing sent, not kept", [](CardModel& m) { m.keep = false; }, "Nothing sent, and not kept."},
        {"only failures, not kept",
         [](CardModel& m) {
             m.keep = false;
             // A list holding only failures must read the same as an empty one.
             m.deliveries = {Delivery(K::link, false)};
         },
         "Nothing sent, and not kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardModel model;
        c.set(model);
        EXPECT_EQ(CardFooter::summary(model), c.expect);
    }
}

// Successes are skipped, and failures keep their input order, joined by newlines with none at the
// end. A failure without a sentence gets "did not work." The name is left off only when the
// sentence starts with it as a whole word: "Photostream is full." begins with the letters of
// "Photos" but must still get the "Photos: " prefix.
TEST(CardFooter, FailureLinesNameEachFailedDestination) {
    EXPECT_EQ(CardFooter::failureLines({Delivery(K::clipboard, true)}), "");
    EXPECT_EQ(CardFooter::failureLines({Delivery(K::link, false)}), "Link: did not work.");
    EXPECT_EQ(CardFooter::failureLines({Delivery(K::folder, false, {}, "The folder is gone."),
                                        Delivery(K::photos, true), Delivery(K::link, false)}),
              "Folder: The folder is gone.\nLink: did not work.");
    // A sentence that already starts with the destination's name is not named twice.
    EXPECT_EQ(CardFooter::failureLines({Delivery(K::link, false, {},
                                                 "Link could not read its secret access key."),
                                        Delivery(K::photos, false, {}, "Photostream is full.")}),
              "Link could not read its secret access key.\nPhotos: Photostream is full.");
}

TEST(CardFooter, TheCountdownFillShrinksAndIsMutedWhileHeld) {
    struct Case {
        double remaining, total;
        bool pinned, hovering;
        double width;
        Deck::Token token;
    };
    // Width is remaining / total of the 300 passed in, so 1.5 of 6 gives 75, and a negative
    // remaining gives 0. A total of 0 must not divide by zero: 0.05 is measured against 0.1,
    // giving half, or 150. Either pinned or hovering is enough for the muted token.
    const Case cases[] = {
        {6, 6, false, false, 300, Deck::Token::accent}, {3, 6, false, false, 150, Deck::Token::accent},
        {0, 6, true, false, 0, Deck::Token::muted},     {1.5, 6, false, true, 75, Deck::Token::muted},
        {-1, 6, false, false, 0, Deck::Token::accent},  {0.05, 0, false, false, 150, Deck::Token::accent},
    };
    for (const Case& c : cases) {
        CardModel model;
        model.remaining = c.remaining;
        model.total = c.total;
        model.pinned = c.pinned;
        model.hovering = c.hovering;
        // The remaining time labels a failure in place of a case name, so it should stay distinct
        // from row to row.
        EXPECT_DOUBLE_EQ(CardFooter::countdownWidth(model, 300), c.width) << c.remaining;
        EXPECT_EQ(CardFooter::countdownToken(model), c.token) << c.remaining;
    }
}

} // namespace
