// The card's view over a model the tests drive: what each chip shows and says, clicks on chips,
// ticks, buttons and the picture, hover, keys, the card's place in its area, the footer by phase, and
// the spring that shows and hides the card, stepped on virtual time.
#include "card/CardView.h"
#include "card/CardChip.h"
#include "card/CardFooterView.h"
#include "gallery/CardGallery.h"
#include "card/CardThumbnail.h"
#include "card/CardTick.h"
#include "card/KeyCatcher.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"

#include "TestEnv.h"
#include "VirtualTime.h"

#include <QAccessible>
#include <QFile>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using K = DestinationKind;
using Phase = CardModel::Phase;
using State = CardChip::State;

Shot shotAt(const QString& path, bool movie = false) {
    Shot shot;
    shot.id = QStringLiteral("shot-1");
    shot.url = path;
    shot.isMovie = movie;
    shot.pixelSize = QSizeF(1920, 1080);
    shot.bytes = 250'000;
    return shot;
}

TEST(CardChipLook, FollowsTicksReadinessPrivateAndOutcome) {
    struct Case {
        const char* name;
        std::function<void(CardModel&)> set;
        K kind;
        State state;
        bool shownOn;
        QString value;
        QString help;
    };
    const Case cases[] = {
        {"ticked", [](CardModel& m) { m.on = {K::photos}; }, K::photos, State::on, true, "On",
         "Press 2 to turn Photos on or off."},
        {"not ticked", [](CardModel&) {}, K::icloud, State::off, false, "Off",
         "Press 5 to turn iCloud Drive on or off."},
        {"not set up", [](CardModel& m) { m.unready = {K::link}; }, K::link, State::notSetUp, false,
         "Not set up", "Link is not set up yet. Click to set it up in Settings."},
        {"ticked and not set up shows on",
         [](CardModel& m) {
             m.on = {K::dropbox};
             m.unready = {K::dropbox};
         },
         K::dropbox, State::on, true, "On", "Press 4 to turn Dropbox on or off."},
        {"private, ticked",
         [](CardModel& m) {
             m.on = {K::clipboard};
             m.isPrivate = true;
         },
         K::clipboard, State::isPrivate, false, "Off, private", "Off while Private is ticked."},
        {"private, not set up",
         [](CardModel& m) {
             m.unready = {K::folder};
             m.isPrivate = true;
         },
         K::folder, State::isPrivate, false, "Off, private", "Off while Private is ticked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardModel model;
        c.set(model);
        const CardChip::Look look = CardChip::look(c.kind, model);
        EXPECT_EQ(look.state, c.state);
        EXPECT_EQ(look.shownOn, c.shownOn);
        EXPECT_EQ(look.value, c.value);
        EXPECT_EQ(look.help, c.help);
        EXPECT_EQ(look.ticked, model.on.contains(c.kind));
    }
    // The digits follow the destinations' order.
    CardModel model;
    int digit = 0;
    for (const K kind : allCases<K>())
        EXPECT_EQ(CardChip::look(kind, model).digit, ++digit);
    // After the outcome a chip finds its own delivery, and only its own.
    model.deliveries = {Delivery(K::clipboard, true), Delivery(K::link, false)};
    ASSERT_TRUE(CardChip::look(K::link, model).result);
    EXPECT_FALSE(CardChip::look(K::link, model).result->ok);
    EXPECT_TRUE(CardChip::look(K::clipboard, model).result->ok);
    EXPECT_FALSE(CardChip::look(K::photos, model).result);
}

TEST(CardChipLook, ChipsReactOnlyWhileChoosingAndNotPrivate) {
    CardModel model;
    EXPECT_TRUE(CardChip::reacts(model));
    model.isPrivate = true;
    EXPECT_FALSE(CardChip::reacts(model));
    model.isPrivate = false;
    for (const Phase phase : {Phase::sending, Phase::done}) {
        model.phase = phase;
        EXPECT_FALSE(CardChip::reacts(model));
    }
}

TEST(CardThumbnailTexts, HelpSaysWhatAClickDoes) {
    EXPECT_EQ(CardThumbnail::help(false), "Click to keep the card open. Drag to drop the picture somewhere.");
    EXPECT_EQ(CardThumbnail::help(true), "Click to let the card close on its own");
}

class CardViewTest : public TempFolders {
protected:
    VirtualTime time;
    CardModel model;
    QWidget window;
    std::unique_ptr<CardView> view;
    int sends = 0, closes = 0, dismisses = 0, opens = 0, copies = 0, markUps = 0;
    QList<K> setUps;

    void SetUp() override {
        TempFolders::SetUp();
        model.visible = true;
        model.shot = shotAt(QStringLiteral("/nowhere/Shot.png"));
        model.on = {K::clipboard};
        model.unready = {K::link};
        model.onSend = [this] { ++sends; };
        model.onClose = [this] { ++closes; };
        model.onDismiss = [this] { ++dismisses; };
        model.onOpen = [this] { ++opens; };
        model.onCopyText = [this] { ++copies; };
        model.onMarkUp = [this] { ++markUps; };
        model.onSetUp = [this](K kind) { setUps << kind; };
        view = std::make_unique<CardView>(model, &window, time, time);
        window.resize(view->size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        view.reset();
        TempFolders::TearDown();
    }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    void settle() { time.advance(1000); }
};

TEST_F(CardViewTest, ClickingChipsTogglesAndAsksForTheSetUpOfAnUnreadyDestination) {
    click(view->chip(K::photos));
    EXPECT_TRUE(model.on.contains(K::photos));
    click(view->chip(K::clipboard));
    EXPECT_FALSE(model.on.contains(K::clipboard));
    click(view->chip(K::link));
    EXPECT_EQ(setUps, QList<K>{K::link});
    EXPECT_FALSE(model.on.contains(K::link));
    // While private no chip reacts.
    model.change([](CardModel& m) { m.isPrivate = true; });
    click(view->chip(K::folder));
    EXPECT_FALSE(model.on.contains(K::folder));
    EXPECT_FALSE(view->chip(K::folder)->isEnabled());
}

TEST_F(CardViewTest, ChipsSpeakTheirNameAndValue) {
    QAccessibleInterface* photos = QAccessible::queryAccessibleInterface(view->chip(K::photos));
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->text(QAccessible::Name), "Photos");
    EXPECT_EQ(photos->text(QAccessible::Value), "Off");
    EXPECT_EQ(photos->role(), QAccessible::CheckBox);
    click(view->chip(K::photos));
    EXPECT_EQ(photos->text(QAccessible::Value), "On");
    EXPECT_TRUE(photos->state().checked);
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(view->chip(K::link));
    EXPECT_EQ(link->text(QAccessible::Value), "Not set up");
    EXPECT_EQ(link->role(), QAccessible::Button);
    model.change([](CardModel& m) { m.isPrivate = true; });
    EXPECT_EQ(photos->text(QAccessible::Value), "Off, private");
    EXPECT_EQ(view->chip(K::photos)->toolTip(), "Off while Private is ticked.");
}

TEST_F(CardViewTest, ButtonsCallTheirCallbacks) {
    CardFooterView* footer = view->footer();
    struct Case {
        DeckButton* button;
        int* count;
    };
    const Case cases[] = {{footer->sendButton(), &sends},
                          {footer->openButton(), &opens},
                          {footer->forgetButton(), &dismisses},
                          {footer->copyTextButton(), &copies},
                          {footer->markUpButton(), &markUps}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->accessibleName().toStdString());
        const int before = *c.count;
        click(c.button);
        EXPECT_EQ(*c.count, before + 1);
    }
    EXPECT_EQ(footer->forgetButton()->accessibleName(), "Forget this shot");
    // A callback that is not set is skipped.
    model.onSend = nullptr;
    click(footer->sendButton());
    EXPECT_EQ(sends, 1);
}

TEST_F(CardViewTest, SendTextFollowsTheTicksAndTheTextRowFollowsTheShot) {
    CardFooterView* footer = view->footer();
    EXPECT_EQ(footer->sendButton()->text(), "Send Now");
    click(view->chip(K::clipboard));
    EXPECT_EQ(footer->sendButton()->text(), "Close");
    EXPECT_EQ(footer->sendButton()->accessibleName(), "Close");
    click(footer->tick(CardFooter::Tick::isPrivate));
    EXPECT_EQ(footer->sendButton()->text(), "Send Now");
    EXPECT_FALSE(footer->copyTextButton()->isEnabled());
    EXPECT_FALSE(footer->markUpButton()->isEnabled());
    click(footer->copyTextButton());
    EXPECT_EQ(copies, 0);
    model.change([](CardModel& m) {
        m.isPrivate = false;
        m.reading = true;
    });
    EXPECT_FALSE(footer->copyTextButton()->isEnabled());
    EXPECT_TRUE(footer->markUpButton()->isEnabled());
    model.change([](CardModel& m) { m.shot = shotAt("/nowhere/Clip.mp4", true); });
    EXPECT_EQ(footer->openButton()->text(), "Play");
    EXPECT_FALSE(footer->copyTextButton()->isVisibleTo(view.get()));
}

TEST_F(CardViewTest, TicksFlipTheirFlagAndRefillTheCountdown) {
    CardTick* keep = view->footer()->tick(CardFooter::Tick::keep);
    model.change([](CardModel& m) { m.remaining = 1; });
    click(keep);
    EXPECT_FALSE(model.keep);
    EXPECT_EQ(model.remaining, 3.0);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(keep);
    EXPECT_EQ(spoken->text(QAccessible::Name), "Keep a copy");
    EXPECT_EQ(spoken->text(QAccessible::Value), "Off");
    click(view->footer()->tick(CardFooter::Tick::makeDefault));
    EXPECT_TRUE(model.makeDefault);
    // Private makes the other two inert.
    click(view->footer()->tick(CardFooter::Tick::isPrivate));
    EXPECT_TRUE(model.isPrivate);
    click(keep);
    EXPECT_FALSE(model.keep);
    EXPECT_FALSE(keep->isEnabled());
    // Never kept: no Keep tick.
    model.change([](CardModel& m) { m.keepMode = KeepMode::never; });
    EXPECT_FALSE(keep->isVisibleTo(view.get()));
}

TEST_F(CardViewTest, AClickOnThePicturePinsAndHelpFollows) {
    EXPECT_FALSE(view->pinnedMark()->isVisibleTo(view.get()));
    click(view->thumbnail());
    EXPECT_TRUE(model.pinned);
    EXPECT_TRUE(view->pinnedMark()->isVisibleTo(view.get()));
    EXPECT_EQ(view->thumbnail()->toolTip(), "Click to let the card close on its own");
    click(view->thumbnail());
    EXPECT_FALSE(model.pinned);
    EXPECT_FALSE(view->pinnedMark()->isVisibleTo(view.get()));
    EXPECT_EQ(view->thumbnail()->toolTip(), CardThumbnail::help(false));
}

TEST_F(CardViewTest, ADragOffersTheShotsFileAndNothingWithoutOne) {
    const QString file = scratch() + "/Shot One.png";
    QFile(file).open(QIODevice::WriteOnly);
    model.change([&](CardModel& m) { m.shot = shotAt(file); });
    std::unique_ptr<QMimeData> data(CardThumbnail::dragData(model));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    model.change([](CardModel& m) { m.shot = std::nullopt; });
    EXPECT_FALSE(CardThumbnail::dragData(model));
    model.change([](CardModel& m) { m.shot = shotAt("/nowhere/Gone.png"); });
    EXPECT_FALSE(CardThumbnail::dragData(model));
}

// Only the card's outline holds it: the clear margin where its shadow falls, and the clear part of
// its area above the card, do not.
TEST_F(CardViewTest, HoverOverTheCardSetsHoveringAndItsClearMarginsDoNot) {
    const QPoint shadow(4, view->height() - 4);
    const QPoint aboveCard =
        view->area().topLeft() + QPoint(20, (int(view->cardRect().top()) - view->area().top()) / 2);
    ASSERT_LT(aboveCard.y(), view->cardRect().top());
    const QPoint corner = view->cardRect().topLeft().toPoint() + QPoint(1, 1); // cut by the rounding
    for (const QPoint& clear : {shadow, aboveCard, corner}) {
        QEnterEvent enter(clear, clear, view->mapToGlobal(clear));
        QApplication::sendEvent(view.get(), &enter);
        EXPECT_FALSE(model.hovering) << clear.x() << "," << clear.y();
    }
    QTest::mouseMove(view->chip(K::photos));
    EXPECT_TRUE(model.hovering);
    QTest::mouseMove(view.get(), shadow);
    EXPECT_FALSE(model.hovering);
    const QPoint onCard = view->cardRect().center().toPoint();
    QEnterEvent enter(onCard, onCard, view->mapToGlobal(onCard));
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(model.hovering);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(model.hovering);
}

// Through XWayland, a card that comes up where the pointer was last over an X window (maybe long
// ago) is not held by that crossing: only once the pointer moves over it.
TEST_F(CardViewTest, ThroughXWaylandACardComingUpIsHeldOnlyOnceThePointerMoves) {
    view->setCrossingsTrusted(false);
    const QPoint onCard = view->cardRect().center().toPoint();
    QTest::mouseMove(view.get(), onCard);
    ASSERT_TRUE(model.hovering);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    model.change([](CardModel& m) { m.visible = false; });
    settle();
    model.change([](CardModel& m) { m.visible = true; });
    settle();
    QEnterEvent enter(onCard, onCard, view->mapToGlobal(onCard));
    QApplication::sendEvent(view.get(), &enter);
    QHoverEvent hoverEnter(QEvent::HoverEnter, onCard, view->mapToGlobal(onCard), QPointF(-1, -1));
    QApplication::sendEvent(view.get(), &hoverEnter);
    EXPECT_FALSE(model.hovering);
    QTest::mouseMove(view.get(), onCard + QPoint(1, 0));
    EXPECT_TRUE(model.hovering);
}

// Through XWayland, a card that comes up (or comes back in a new window) under a pointer resting where
// it was last seen is not held, whether XWayland reports the pointer there or not as the window comes
// up, and whatever kind of pointer it is: the countdown runs. The pointer's first move holds it.
TEST_F(CardViewTest, ThroughXWaylandAPointerRestingWhereTheCardComesUpDoesNotHoldIt) {
    view->setCrossingsTrusted(false);
    const QPoint onCard = view->cardRect().center().toPoint();
    const QPointF global = view->mapToGlobal(QPointF(onCard));
    for (const bool absolute : {false, true})
        for (const bool reported : {false, true}) {
            SCOPED_TRACE(std::string(absolute ? "absolute" : "mouse") + (reported ? ", reported there" : ""));
            view->setPointerAbsolute(absolute);
            // The pointer moved over the card and rests there; the card goes and comes up again.
            QTest::mouseMove(view.get(), onCard + QPoint(5, 5));
            QTest::mouseMove(view.get(), onCard);
            ASSERT_TRUE(model.hovering);
            model.change([](CardModel& m) { m.visible = false; });
            settle();
            view->forgetPointer();
            model.change([](CardModel& m) { m.visible = true; });
            settle();
            QEnterEvent enter(onCard, onCard, global);
            QApplication::sendEvent(view.get(), &enter);
            QHoverEvent hoverEnter(QEvent::HoverEnter, onCard, global, QPointF(-1, -1));
            QApplication::sendEvent(view.get(), &hoverEnter);
            if (reported) {
                QHoverEvent still(QEvent::HoverMove, onCard, global, onCard);
                QApplication::sendEvent(view.get(), &still);
            }
            EXPECT_FALSE(model.hovering);
            QTest::mouseMove(view.get(), onCard + QPoint(1, 0));
            EXPECT_TRUE(model.hovering);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(view.get(), &leave);
        }
}

// Through XWayland, a card that comes up where the display last had the pointer (over another window
// of ours, before any report of it over a card) is not held by a report of the pointer at that place,
// nor by one a fraction of a pixel from it: the countdown runs. The pointer's move holds it.
TEST_F(CardViewTest, ThroughXWaylandAReportWhereTheDisplayHadThePointerIsNoMove) {
    view->setCrossingsTrusted(false);
    const QPoint onCard = view->cardRect().center().toPoint();
    const QPointF global = view->mapToGlobal(QPointF(onCard));
    model.change([](CardModel& m) { m.visible = false; });
    settle();
    view->forgetPointer(global);
    model.change([](CardModel& m) { m.visible = true; });
    settle();
    for (const QPointF off : {QPointF(0, 0), QPointF(0.25, 0.5)}) {
        QHoverEvent still(QEvent::HoverMove, QPointF(onCard) + off, global + off, QPointF(onCard));
        QApplication::sendEvent(view.get(), &still);
        EXPECT_FALSE(model.hovering) << off.x() << "," << off.y();
    }
    // (A place no other test leaves the pointer at: the toolkit drops a move to where it already is.)
    QTest::mouseMove(view.get(), onCard + QPoint(2, 3));
    EXPECT_TRUE(model.hovering);
}

// A note appearing under Copy Text and Mark Up leaves the card's height, so its
// buttons stay where the pointer pressed them, in a bottom corner and in a top one.
TEST_F(CardViewTest, ANoteLeavesTheButtonsWhereTheyWere) {
    CardFooterView* footer = view->footer();
    for (const bool top : {false, true}) {
        SCOPED_TRACE(top ? "top corner" : "bottom corner");
        model.change([top](CardModel& m) {
            m.topAligned = top;
            m.note.reset();
        });
        const QList<QWidget*> buttons{footer->sendButton(), footer->openButton(), footer->forgetButton(),
                                      footer->copyTextButton(), footer->markUpButton()};
        QList<QPoint> before;
        for (QWidget* button : buttons)
            before << button->mapTo(view.get(), QPoint(0, 0));
        const QRectF card = view->cardRect();
        for (const QString& note : {QStringLiteral("Reading the words\u2026"),
                                    QStringLiteral("Copied 12 words. Send puts the picture where you tick.")}) {
            model.change([&](CardModel& m) { m.note = note; });
            EXPECT_EQ(view->cardRect(), card) << note.toStdString();
            for (qsizetype i = 0; i < buttons.size(); ++i)
                EXPECT_EQ(buttons[i]->mapTo(view.get(), QPoint(0, 0)), before[i]) << i << " " << note.toStdString();
        }
    }
}

// After the outcome each delivered chip draws its check mark or cross where its symbol was, standing
// out from the chip's fill in both looks (the check in the kit's colour for success would vanish on
// a chip that is on, in the light look).
TEST_F(CardViewTest, DeliveredChipsDrawTheirMarkInPlaceOfTheirSymbol) {
    model.change([](CardModel& m) {
        m.on = {K::clipboard, K::photos, K::link};
        m.phase = Phase::done;
        m.deliveries = {Delivery(K::clipboard, true), Delivery(K::folder, true), Delivery(K::link, false)};
    });
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        Deck::setLook(&window, look);
        for (const K kind : {K::clipboard, K::folder, K::link}) {
            CardChip* chip = view->chip(kind);
            const QImage picture = chip->grab().toImage();
            const qreal ratio = picture.devicePixelRatio();
            const QColor fill = picture.pixelColor(int(picture.width() / 2), int(2 * ratio));
            const QRect box = QRectF(chip->symbolRect().topLeft() * ratio, chip->symbolRect().size() * ratio)
                                  .toAlignedRect();
            int standing = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                            std::abs(c.blue() - fill.blue()) >
                        120)
                        ++standing;
                }
            EXPECT_GE(standing, box.width() * box.height() / 4)
                << label(kind).toStdString() << (look == Deck::Look::dark ? " dark" : " light");
        }
    }
}

TEST_F(CardViewTest, KeysSendCloseAndFlipDigits) {
    KeyCatcher* keys = view->keyCatcher();
    QTest::keyClick(keys, Qt::Key_4);
    EXPECT_TRUE(model.on.contains(K::dropbox));
    QTest::keyClick(keys, Qt::Key_7);
    EXPECT_EQ(model.on, (QSet<K>{K::clipboard, K::dropbox}));
    const QList<QJsonObject> recorded = events("card-key");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("number").toString(), "4");
    QTest::keyClick(keys, Qt::Key_Return);
    QTest::keyClick(keys, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends, 2);
    QTest::keyClick(keys, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(dismisses, 0);
}

TEST_F(CardViewTest, TheCardRestsOnTheEdgeOfItsSide) {
    const QRect area = view->area();
    EXPECT_EQ(area.size(), QSize(CardView::areaWidth, CardView::areaHeight));
    EXPECT_EQ(view->cardRect().bottom(), area.bottom() + 1);
    EXPECT_EQ(view->cardRect().width(), CardView::areaWidth);
    EXPECT_LT(view->cardRect().height(), CardView::areaHeight);
    model.change([](CardModel& m) { m.topAligned = true; });
    EXPECT_EQ(view->cardRect().top(), view->area().top());
    // A taller footer (the outcome with failures) grows the card from its side.
    const qreal height = view->cardRect().height();
    model.change([](CardModel& m) {
        m.phase = Phase::done;
        m.deliveries = {Delivery(K::clipboard, false), Delivery(K::photos, false), Delivery(K::link, false)};
    });
    EXPECT_EQ(view->cardRect().top(), view->area().top());
    EXPECT_NE(view->cardRect().height(), height);
}

TEST_F(CardViewTest, TheFooterFollowsThePhase) {
    auto labelled = [this](const QString& text) -> QWidget* {
        for (DeckLabel* label : view->findChildren<DeckLabel*>())
            if (label->text() == text && label->isVisibleTo(view.get())) return label;
        return nullptr;
    };
    EXPECT_TRUE(view->footer()->sendButton()->isVisibleTo(view.get()));
    model.change([](CardModel& m) { m.phase = Phase::sending; });
    EXPECT_TRUE(labelled("Sending\u2026"));
    EXPECT_FALSE(view->footer()->sendButton()->isVisibleTo(view.get()));
    model.change([](CardModel& m) {
        m.phase = Phase::done;
        m.deliveries = {Delivery(K::clipboard, true)};
    });
    EXPECT_TRUE(labelled("Sent to Clipboard."));
    EXPECT_FALSE(view->footer()->settingsButton()->isVisibleTo(view.get()));
    EXPECT_EQ(CardChip::look(K::clipboard, model).result->ok, true);
    model.change([](CardModel& m) {
        m.deliveries = {Delivery(K::clipboard, true), Delivery(K::link, false)};
    });
    EXPECT_TRUE(labelled("Link: did not work."));
    EXPECT_TRUE(view->footer()->settingsButton()->isVisibleTo(view.get()));
    // Nothing but the Settings button reacts after the choosing.
    click(view->chip(K::photos));
    EXPECT_FALSE(model.on.contains(K::photos));
}

TEST_F(CardViewTest, TheSpringFadesAndShrinksTowardTheTrailingCorner) {
    EXPECT_EQ(view->opacity(), 1.0);
    EXPECT_EQ(view->scale(), 1.0);
    const QRectF card = view->cardRect();
    model.change([](CardModel& m) { m.visible = false; });
    EXPECT_TRUE(view->animating());
    EXPECT_FALSE(view->card()->isVisible()); // drawn from its picture meanwhile
    time.advance(100);
    EXPECT_GT(view->opacity(), 0.0);
    EXPECT_LT(view->opacity(), 1.0);
    EXPECT_GT(view->scale(), CardView::hiddenScale);
    EXPECT_LT(view->scale(), 1.0);
    // Shrinking toward the bottom-trailing corner keeps that corner in place.
    const QRectF shrunk = view->outline().boundingRect();
    EXPECT_NEAR(shrunk.right(), card.right(), 0.01);
    EXPECT_NEAR(shrunk.bottom(), card.bottom(), 0.01);
    EXPECT_GT(shrunk.left(), card.left());
    EXPECT_GT(shrunk.top(), card.top());
    time.advance(240);
    EXPECT_LT(view->opacity(), 0.02);
    settle();
    EXPECT_FALSE(view->animating());
    EXPECT_EQ(view->opacity(), 0.0);
    EXPECT_EQ(view->scale(), CardView::hiddenScale);
    EXPECT_EQ(time.pending(), 0u);
    // And back: it grows to its full size and the live card returns.
    model.change([](CardModel& m) { m.visible = true; });
    time.advance(150);
    EXPECT_GT(view->opacity(), 0.0);
    EXPECT_LT(view->opacity(), 1.0);
    // Meanwhile the picture of the card is drawn, its content too: the ticked chip in the accent.
    const QImage frame = view->grab().toImage();
    const QWidget* chip = view->chip(K::clipboard);
    const QColor ticked = frame.pixelColor(chip->mapTo(view.get(), QPoint(3, chip->height() / 2)));
    const QColor accent = Deck::color(Deck::Token::accent, Deck::Look::light);
    EXPECT_GT(ticked.alpha(), 0);
    EXPECT_LT(std::abs(ticked.hue() - accent.hue()), 20) << ticked.name().toStdString();
    settle();
    EXPECT_FALSE(view->animating());
    EXPECT_EQ(view->opacity(), 1.0);
    EXPECT_TRUE(view->card()->isVisible());
    EXPECT_EQ(view->outline().boundingRect(), card);
    click(view->chip(K::photos));
    EXPECT_TRUE(model.on.contains(K::photos));
}

TEST_F(CardViewTest, WithoutACompositorTheShapeIsTheCardsOutline) {
    EXPECT_FALSE(view->shadowMargins().isNull());
    EXPECT_EQ(view->sizeHint(),
              QSize(CardView::areaWidth, CardView::areaHeight).grownBy(view->shadowMargins()));
    view->setComposited(false);
    EXPECT_TRUE(view->shadowMargins().isNull());
    view->resize(view->sizeHint());
    EXPECT_EQ(view->size(), QSize(CardView::areaWidth, CardView::areaHeight));
    const QRectF card = view->cardRect();
    const QRegion shape = view->shape();
    EXPECT_EQ(shape.boundingRect(), card.toRect());
    // The rounded corners are outside the shape; the middle of each edge is inside.
    EXPECT_FALSE(shape.contains(card.topLeft().toPoint()));
    EXPECT_FALSE(shape.contains(QPoint(int(card.right()) - 1, int(card.bottom()) - 1)));
    EXPECT_TRUE(shape.contains(QPoint(int(card.center().x()), int(card.top()) + 1)));
    int outlines = 0;
    QObject::connect(view.get(), &CardView::outlineChanged, [&] { ++outlines; });
    // Hiding: drawn opaque (no fading without a compositor), the shape follows the shrinking card
    // and is never empty.
    model.change([](CardModel& m) { m.visible = false; });
    time.advance(100);
    EXPECT_EQ(view->opacity(), 1.0);
    EXPECT_LT(view->shape().boundingRect().width(), card.width());
    settle();
    EXPECT_GT(outlines, 2);
    EXPECT_FALSE(view->shape().isEmpty());
}

} // namespace

namespace {

// The gallery's pictures of the card: every state in both looks, the card drawn in the card colour
// with rounded corners that show the backdrop (never a black box), the shadow below it.
TEST(CardGalleryPictures, EveryStateInBothLooks) {
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(CardGallery::drawAll(folder.path(), &error)) << error.toStdString();
    for (const QString& state : CardGallery::states()) {
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const QString name = look == Deck::Look::dark ? "dark" : "light";
            SCOPED_TRACE((state + " " + name).toStdString());
            const QImage picture = QImage(folder.filePath(QStringLiteral("card-%1-%2.png").arg(state, name)))
                                       .convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(picture.isNull());
            CardModel model;
            CardGallery::setUp(model, state);
            QWidget window;
            Deck::setLook(&window, look);
            CardView view(model, &window);
            view.resize(view.sizeHint());
            ASSERT_EQ(picture.size(), view.size());
            const QRect card = view.cardRect().toRect();
            const QColor backdrop = picture.pixelColor(0, 0);
            // Inside the card, by its padding, the card colour.
            EXPECT_EQ(picture.pixelColor(card.left() + 6, card.center().y()),
                      Deck::color(Deck::Token::card, look));
            // Its very corner is outside the rounded outline: the backdrop, a little shaded.
            const QColor corner = picture.pixelColor(card.topLeft() + QPoint(1, 1));
            EXPECT_LT(std::abs(corner.lightness() - backdrop.lightness()), 40);
            // The shadow darkens the backdrop below the card.
            EXPECT_LT(picture.pixelColor(card.center().x(), card.bottom() + 8).lightness(),
                      backdrop.lightness());
        }
    }
}

} // namespace

namespace {

// Every failed destination is said on the card, each on its own line or lines, a long one cut at a
// word's end with "…"; the whole text is the help tag (and the Shot Log's).
TEST_F(CardViewTest, EveryFailureIsSaidEachCutAtAWord) {
    const QString folder = QStringLiteral(
        "The folder is not on this computer (~/Media/Backup Drive/Pictures/Screenshots/Work). Connect the "
        "drive, or choose another folder in Settings → Destinations.");
    const QString dropbox = QStringLiteral(
        "Dropbox's folder is not on this computer (~/Dropbox/Screenshots). Open Dropbox, or choose another "
        "folder in Settings → Destinations.");
    const QString link = QStringLiteral("The bucket answered 403. The key is not allowed to write to this bucket.");
    struct Case {
        QList<Delivery> deliveries;
        int linesEach;
    };
    const QList<Case> cases = {
        {{Delivery(K::clipboard, true), Delivery(K::folder, false, std::nullopt, folder),
          Delivery(K::dropbox, false, std::nullopt, dropbox)},
         2},
        {{Delivery(K::folder, false, std::nullopt, folder), Delivery(K::dropbox, false, std::nullopt, dropbox),
          Delivery(K::link, false, std::nullopt, link)},
         1},
    };
    for (const Case& c : cases) {
        model.change([&](CardModel& m) {
            m.phase = Phase::done;
            m.deliveries = c.deliveries;
        });
        QTest::qWait(0);
        const QString all = CardFooter::failureLines(c.deliveries);
        DeckLabel* failures = nullptr;
        for (DeckLabel* label : view->findChildren<DeckLabel*>())
            if (label->text() == all && label->isVisibleTo(view.get())) failures = label;
        ASSERT_NE(failures, nullptr);
        EXPECT_EQ(failures->toolTip(), all);
        const QStringList shown = failures->shownLines(failures->width());
        const QStringList each = all.split(QLatin1Char('\n'));
        const QString ellipsis = QStringLiteral("\u2026");
        // The line where each failure starts, in order.
        QList<int> starts;
        for (const QString& failure : each) {
            int at = starts.isEmpty() ? 0 : starts.last() + 1;
            while (at < shown.size() && !failure.startsWith(shown.at(at).endsWith(ellipsis)
                                                                 ? shown.at(at).chopped(1)
                                                                 : shown.at(at)))
                ++at;
            ASSERT_LT(at, shown.size()) << failure.toStdString();
            starts << at;
        }
        EXPECT_EQ(starts.first(), 0);
        starts << int(shown.size());
        for (int i = 0; i < each.size(); ++i) {
            // No more lines than its share, and its last line either ends it or is cut at a word.
            EXPECT_LE(starts.at(i + 1) - starts.at(i), c.linesEach) << each.at(i).toStdString();
            const QString last = shown.at(starts.at(i + 1) - 1);
            if (last.endsWith(ellipsis))
                EXPECT_TRUE(each.at(i).simplified().contains(last.chopped(1) + QLatin1Char(' ')))
                    << last.toStdString();
            else
                EXPECT_TRUE(each.at(i).endsWith(last)) << last.toStdString();
        }
        // The label has the room its lines take.
        EXPECT_GE(failures->height(), failures->heightForWidth(failures->width()));
    }
}

} // namespace
