// The card's controller on virtual time: countdowns and holds, each way out and its Result, keys,
// set-up while the card waits, the two-card sequence, outcome times, the order-out, placement,
// Copy Text and Mark Up.
#include "card/CardController.h"
#include "card/CardChip.h"
#include "card/CardFooterView.h"
#include "card/CardModel.h"
#include "card/CardView.h"
#include "card/KeyCatcher.h"

#include "EventWait.h"
#include "MemorySecretStore.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "deck/DeckButton.h"
#include "records/FlightRecorder.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

namespace {

using K = DestinationKind;
using Phase = CardModel::Phase;
using Result = ShotCard::Result;

// A settings owner that announces each change through a signal, as the application model does
// (its object name counts the changes).
class SettingsSource : public QObject {
public:
    AppSettings value;
    void set(const AppSettings& next) {
        value = next;
        setObjectName(QString::number(++m_changes));
    }

private:
    int m_changes = 0;
};

class CardControllerTest : public TempFolders {
public:
    void SetUp() override {
        TempFolders::SetUp();
        CardController::Services s;
        s.settings = [this] { return source.value; };
        s.cardKeep = [this] { return keepSource; };
        s.photosAccess = [this] { return access; };
        s.watchSettings = [this](QObject* context, std::function<void()> changed) {
            return QObject::connect(&source, &QObject::objectNameChanged, context, std::move(changed));
        };
        s.readSecret = [this](QObject*, Keychain::Asking asking, std::function<void(const Keychain::Found&)> done) {
            secretReads << std::move(done);
            secretAsking << asking;
        };
        s.watchSecret = [this](QObject* context, std::function<void()> stored) {
            return QObject::connect(&secretSource, &QObject::objectNameChanged, context, std::move(stored));
        };
        s.watchKeyring = [](QObject* context, std::function<void()> changed) {
            return Keychain::watchLocked(context, std::move(changed));
        };
        s.openDestinations = [this](DestinationKind kind) {
            destinationsOpened << kind;
            setUpWindow.show();
            if (placedOnOpen) setUpWindow.windowHandle()->setFramePosition(*placedOnOpen);
            return &setUpWindow;
        };
        s.openFile = [this](const QString& file) { opened << file; };
        s.readText = [this](const QString&, std::function<void(std::optional<QString>, QString)> done) {
            fastReads << std::move(done);
        };
        s.readCarefully = [this](const QString&, const QString&, double,
                                 std::function<void(std::optional<QString>)> done) {
            carefulReads << std::move(done);
        };
        s.copyText = [this](const QString& text) {
            ++changeCount;
            clipboard << text;
        };
        s.changeCount = [this] { return changeCount; };
        s.openEditor = [](const QString& file) { return PictureEditor::open(file); };
        s.pointer = [this] { return pointer; };
        s.screens = [this](int* primary) {
            *primary = 0;
            return screens;
        };
        s.compositor = [] { return true; };
        card = std::make_unique<CardController>(time, time, std::move(s));
    }
    void TearDown() override {
        card.reset();
        TempFolders::TearDown();
    }

    Shot shot(const QString& name = QStringLiteral("Screenshot 1.png")) {
        QImage image(80, 50, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = scratch() + "/" + name;
        image.save(path, "PNG");
        return *Shot::read(path);
    }
    // Presents a shot; its Results go to `results`.
    Shot present(QSet<K> on = {K::clipboard}, qint64 seconds = 6, HUDCorner corner = HUDCorner::bottomRight,
                 const QString& name = QStringLiteral("Screenshot 1.png")) {
        const Shot s = shot(name);
        card->present(s, on, seconds, corner, [this](const Result& r) {
            results << r;
            order << QStringLiteral("completion");
        });
        return s;
    }
    CardModel& model() { return card->model(); }
    QStringList names() {
        QStringList out;
        for (const QJsonObject& e : events())
            out << e["event"].toString();
        return out;
    }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(card->panel()->keys(), &press);
    }

    // Complete Link settings (the secret aside).
    static LinkSettings completeLink() {
        LinkSettings link;
        link.endpoint = "https://s3.example.com";
        link.bucket = "shots";
        link.accessKeyID = "AKID";
        link.publicBaseURL = "https://shots.example.com";
        return link;
    }
    // The secret field stored the secret.
    void secretStored() { secretSource.setObjectName(secretSource.objectName() + "+"); }

    VirtualTime time;
    SettingsSource source;
    QObject secretSource;
    // Reads of Link's secret, answered when the test says (the keyring may be asking the person).
    QList<std::function<void(const Keychain::Found&)>> secretReads;
    // Whether each of them may ask the person to unlock the keyring.
    QList<Keychain::Asking> secretAsking;
    bool keepSource = true;
    PhotosDestination::Access access = PhotosDestination::Access::granted;
    QList<DestinationKind> destinationsOpened; // the destination the settings window was opened at
    QWidget setUpWindow;                       // the settings window it opened
    // Where the window manager puts the settings window as it opens it (where the toolkit says when not).
    std::optional<QPoint> placedOnOpen;
    QStringList opened;
    QList<std::function<void(std::optional<QString>, QString)>> fastReads;
    QList<std::function<void(std::optional<QString>)>> carefulReads;
    qint64 changeCount = 0;
    QStringList clipboard;
    std::optional<QPoint> pointer = QPoint(100, 100);
    QList<CardPanel::Screen> screens{{QRect(0, 0, 1280, 800), QRect(0, 30, 1280, 770)}};
    std::unique_ptr<CardController> card;
    QList<Result> results;
    QStringList order;
};

TEST_F(CardControllerTest, TheCountdownLastsAtLeastTwoSecondsAndSendsTheStartingChoices) {
    for (const auto& [seconds, ms] : {std::pair{0, 2000}, {1, 2000}, {2, 2000}, {3, 3000}}) {
        results.clear();
        present({K::clipboard, K::photos}, seconds);
        EXPECT_EQ(model().total, ms / 1000.0);
        time.advance(ms - 100);
        EXPECT_TRUE(results.isEmpty()) << seconds;
        time.advance(100);
        ASSERT_EQ(results.size(), 1) << seconds;
        EXPECT_EQ(results[0].on, (QSet<K>{K::clipboard, K::photos}));
        EXPECT_TRUE(results[0].keep);
        EXPECT_EQ(model().phase, Phase::sending);
        EXPECT_FALSE(card->currentShot());
    }
}

TEST_F(CardControllerTest, EachWayOutGivesItsResultOnce) {
    struct Case {
        const char* name;
        std::function<void(CardControllerTest&)> act;
        Result expect;
        QStringList events;
    };
    const Case cases[] = {
        {"send with ticks",
         [](CardControllerTest& t) {
             t.model().change([](CardModel& m) {
                 m.makeDefault = true;
                 m.textCopied = true;
             });
             t.model().onSend();
         },
         {{K::clipboard, K::folder}, false, true, true, false, true, false},
         {"card-send"}},
        {"private send",
         [](CardControllerTest& t) {
             t.model().change([](CardModel& m) {
                 m.isPrivate = true;
                 m.makeDefault = true;
                 m.markedUp = true;
             });
             t.key(Qt::Key_Return);
         },
         {{}, false, false, false, true, false, false},
         {"card-send"}},
        {"Escape",
         [](CardControllerTest& t) {
             t.model().change([](CardModel& m) {
                 m.makeDefault = true;
                 m.isPrivate = true;
             });
             t.key(Qt::Key_Escape);
         },
         {{}, false, true, true, false, false, false},
         {"card-escaped", "card-send"}},
        {"forget",
         [](CardControllerTest& t) { t.model().onDismiss(); },
         {{}, true, false, false, false, false, false},
         {"card-dismissed"}},
    };
    source.value.destinations[K::folder].folderPath = scratch(); // Folder set up: it starts ticked
    for (const Case& c : cases) {
        results.clear();
        QFile::remove(support() + "/diagnostics.jsonl");
        present({K::clipboard, K::folder});
        c.act(*this);
        // No later way out adds a second Result.
        model().onSend();
        card->send();
        model().onDismiss();
        time.advance(10000);
        ASSERT_EQ(results.size(), 1) << c.name;
        EXPECT_EQ(results[0], c.expect) << c.name;
        QStringList ways = names().filter(QRegularExpression("^card-(send|escaped|dismissed)$"));
        EXPECT_EQ(ways, c.events) << c.name;
    }
}

TEST_F(CardControllerTest, KeysFlipChipsSendAndCloseButNeverForget) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QSet<K> on; // after the key, from {clipboard}
        bool sent;
    };
    const Case cases[] = {
        {"1 unticks Clipboard", Qt::Key_1, Qt::NoModifier, {}, false},
        {"2 ticks Photos", Qt::Key_2, Qt::NoModifier, {K::clipboard, K::photos}, false},
        {"keypad 2 ticks Photos", Qt::Key_2, Qt::KeypadModifier, {K::clipboard, K::photos}, false},
        {"Shift+2 still ticks Photos", Qt::Key_2, Qt::ShiftModifier, {K::clipboard, K::photos}, false},
        {"6 on an unready Link asks for its set-up", Qt::Key_6, Qt::NoModifier, {K::clipboard}, false},
        {"7 does nothing", Qt::Key_7, Qt::NoModifier, {K::clipboard}, false},
        {"9 does nothing", Qt::Key_9, Qt::NoModifier, {K::clipboard}, false},
        {"Ctrl+2 goes on", Qt::Key_2, Qt::ControlModifier, {K::clipboard}, false},
        {"Delete does not forget", Qt::Key_Delete, Qt::NoModifier, {K::clipboard}, false},
        {"Backspace does not forget", Qt::Key_Backspace, Qt::NoModifier, {K::clipboard}, false},
        {"Ctrl+Return sends", Qt::Key_Return, Qt::ControlModifier, {K::clipboard}, true},
        {"keypad Enter sends", Qt::Key_Enter, Qt::KeypadModifier, {K::clipboard}, true},
    };
    for (const Case& c : cases) {
        results.clear();
        present({K::clipboard});
        key(c.key, c.modifiers);
        EXPECT_EQ(model().on, c.on) << c.name;
        EXPECT_EQ(results.size(), c.sent ? 1 : 0) << c.name;
        if (!c.sent) {
            EXPECT_EQ(model().phase, Phase::choosing) << c.name;
            EXPECT_FALSE(results.size() == 1 && results[0].dismissed) << c.name;
        }
        card->send();
    }
    EXPECT_EQ(destinationsOpened, QList<DestinationKind>{K::link}); // the 6 on Link, at Link
}

// The pointer over the card holds the countdown; in the panel's clear margin, where the card's
// shadow falls, it does not.
TEST_F(CardControllerTest, ThePointerInTheShadowMarginLetsTheCountdownRun) {
    present({K::clipboard}, 6);
    time.advance(1000); // the card has come up
    CardView* view = card->panel()->view();
    ASSERT_GT(view->shadowMargins().left(), 8);
    const QPoint margin(4, view->height() / 2);
    QEnterEvent enter(margin, margin, view->mapToGlobal(margin));
    QApplication::sendEvent(view, &enter);
    QTest::mouseMove(view, margin);
    time.advance(1000);
    EXPECT_FALSE(model().hovering);
    EXPECT_NEAR(model().remaining, 4.0, 1e-6);
    QTest::mouseMove(view->chip(K::photos));
    time.advance(1000);
    EXPECT_TRUE(model().hovering);
    EXPECT_NEAR(model().remaining, 4.0, 1e-6);
    QTest::mouseMove(view, margin);
    time.advance(1000);
    EXPECT_NEAR(model().remaining, 3.0, 1e-6);
}

// Where crossings are not trusted (through XWayland), an absolute pointer (a remote desktop's, a
// virtual machine's tablet) that goes from the card to a window of the desktop gives no leave: it
// holds the card only for a while after it last moved over it. A mouse holds it until it leaves.
TEST_F(CardControllerTest, AnAbsolutePointerHoldsTheCardOnlyAWhileAfterItsLastMove) {
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "mouse");
        present({K::clipboard}, 6);
        time.advance(1000);
        CardView* view = card->panel()->view();
        view->setCrossingsTrusted(false);
        view->setPointerAbsolute(absolute);
        // The pointer comes over the card and moves there.
        QTest::mouseMove(view->chip(K::photos));
        QTest::mouseMove(view->chip(K::photos), QPoint(4, 4));
        ASSERT_TRUE(model().hovering);
        time.advance(CardView::absoluteHoldMs - 500);
        QTest::mouseMove(view->chip(K::clipboard));
        time.advance(CardView::absoluteHoldMs - 100);
        EXPECT_TRUE(model().hovering);
        EXPECT_NEAR(model().remaining, 5.0, 1e-6);
        time.advance(1100);
        EXPECT_EQ(model().hovering, !absolute);
        EXPECT_NEAR(model().remaining, absolute ? 4.0 : 5.0, 0.051);
        view->setCrossingsTrusted(true);
        view->setPointerAbsolute(false);
        QTest::mouseMove(view, QPoint(4, view->height() / 2)); // off the card, in its clear margin
        card->send();
    }
}

TEST_F(CardControllerTest, HoverAndPinHoldTheCountdown) {
    present({K::clipboard}, 4);
    time.advance(1000);
    model().change([](CardModel& m) { m.hovering = true; });
    time.advance(10000);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_NEAR(model().remaining, 3.0, 1e-6);
    model().change([](CardModel& m) { m.hovering = false; });
    time.advance(2000);
    EXPECT_NEAR(model().remaining, 1.0, 1e-6);
    model().change([](CardModel& m) { m.pinned = true; });
    time.advance(600000);
    EXPECT_TRUE(results.isEmpty());
    model().change([](CardModel& m) { m.pinned = false; });
    time.advance(1000);
    EXPECT_EQ(results.size(), 1);
}

TEST_F(CardControllerTest, ASetUpStartedOnTheCardTicksTheDestinationWhenItIsReady) {
    present({K::clipboard});
    EXPECT_TRUE(model().unready.contains(K::folder));
    model().toggle(K::folder);
    EXPECT_EQ(destinationsOpened, QList<DestinationKind>{K::folder});
    EXPECT_TRUE(model().pinned);
    EXPECT_FALSE(model().on.contains(K::folder));
    EXPECT_EQ(events("card-set-up").size(), 1);
    EXPECT_EQ(events("card-set-up")[0]["kind"].toString(), rawValue(K::folder));

    // Setting up another destination changes only what is unready.
    AppSettings next = source.value;
    next.destinations[K::dropbox].folderPath = scratch();
    source.set(next);
    EXPECT_FALSE(model().unready.contains(K::dropbox));
    EXPECT_EQ(model().on, QSet<K>{K::clipboard});

    next.destinations[K::folder].folderPath = scratch();
    source.set(next);
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::folder}));
    EXPECT_EQ(events("card-set-up-done").size(), 1);
    EXPECT_TRUE(model().pinned);

    // After the way out, settings no longer reach the card.
    card->send();
    next.destinations[K::folder].folderPath.reset();
    source.set(next);
    EXPECT_FALSE(model().unready.contains(K::folder));
}

// Notes each time the card's panel hides or shows, and whether the set-up's window was on screen then.
class PanelMoves : public QObject {
public:
    PanelMoves(QWidget* panel, const QWidget& setUpWindow) : m_setUpWindow(setUpWindow) {
        panel->installEventFilter(this);
    }
    QStringList moves;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Show)
            moves << QString(event->type() == QEvent::Hide ? "hidden" : "shown") +
                         (m_setUpWindow.isVisible() ? " beside it" : " alone");
        return false;
    }

private:
    const QWidget& m_setUpWindow;
};

// The settings window of a set-up started on the card goes before the set-up was done, closed (its
// close button, Escape) or hidden: the card, which stayed pinned meanwhile, counts down again unless
// it was held before the set-up started. While a closing window goes, the card is off the screen (the
// window manager then gives the keyboard to the window below, never to the card), and back once it
// has gone.
TEST_F(CardControllerTest, ASetUpLeftUndoneGivesTheCardBackItsCountdown) {
    for (const bool closed : {true, false})
        for (const bool heldBefore : {false, true}) {
            SCOPED_TRACE(std::string(closed ? "closed" : "hidden") + (heldBefore ? ", held before" : ""));
            results.clear();
            const qsizetype left = events("card-set-up-left").size();
            present({K::clipboard}, 6);
            time.advance(1000);
            if (heldBefore) model().change([](CardModel& m) { m.pinned = true; });
            model().toggle(K::folder);
            EXPECT_TRUE(model().pinned);
            // The person works in the settings window, then a second chip asks for another set-up.
            time.advance(60000);
            model().toggle(K::dropbox);
            EXPECT_TRUE(results.isEmpty());

            PanelMoves panel(card->panel(), setUpWindow);
            if (closed)
                setUpWindow.close();
            else
                setUpWindow.hide();
            EXPECT_EQ(panel.moves, closed ? (QStringList{"hidden beside it", "shown alone"}) : QStringList());
            QCoreApplication::processEvents();
            EXPECT_TRUE(card->panel()->isVisible());
            EXPECT_EQ(model().pinned, heldBefore);
            ASSERT_EQ(events("card-set-up-left").size(), left + 1);
            EXPECT_EQ(events("card-set-up-left").last()["kind"].toString(), rawValue(K::dropbox));
            EXPECT_FALSE(model().on.contains(K::folder));
            time.advance(5100);
            EXPECT_EQ(results.size(), heldBefore ? 0 : 1);
            // The window shown and closed again later means nothing to the card.
            setUpWindow.show();
            setUpWindow.close();
            EXPECT_EQ(panel.moves.size(), closed ? 2 : 0);
            EXPECT_EQ(events("card-set-up-left").size(), left + 1);
            card->send();
        }
}

// The card steps aside while the set-up's window closes also once the set-up is done (the card stays
// pinned, its destination ticked), and once a newer shot's card took its place (that one counts down).
TEST_F(CardControllerTest, TheCardStepsAsideWhileTheSetUpWindowClosesDoneOrNot) {
    present({K::clipboard});
    model().toggle(K::folder);
    AppSettings next = source.value;
    next.destinations[K::folder].folderPath = scratch();
    source.set(next);
    ASSERT_EQ(events("card-set-up-done").size(), 1);
    PanelMoves done(card->panel(), setUpWindow);
    setUpWindow.close();
    EXPECT_EQ(done.moves, (QStringList{"hidden beside it", "shown alone"}));
    EXPECT_TRUE(model().pinned);
    EXPECT_TRUE(model().on.contains(K::folder));
    card->send();

    next.destinations[K::folder].folderPath.reset();
    source.set(next);
    present({K::clipboard}, 6);
    model().toggle(K::folder);
    present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("Screenshot 2.png"));
    ASSERT_EQ(results.size(), 2);
    PanelMoves newer(card->panel(), setUpWindow);
    setUpWindow.close();
    EXPECT_EQ(newer.moves, (QStringList{"hidden beside it", "shown alone"}));
    EXPECT_TRUE(events("card-set-up-left").isEmpty());
    EXPECT_FALSE(model().pinned);
    time.advance(6100);
    EXPECT_EQ(results.size(), 3);
}

// The positions a window is told it moved to by the window system.
class SpontaneousMoves : public QObject {
public:
    explicit SpontaneousMoves(QWidget* widget) { widget->installEventFilter(this); }
    QList<QPoint> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move && event->spontaneous()) seen << static_cast<QMoveEvent*>(event)->pos();
        return false;
    }
};

// The card stays above every window while a set-up started on it waits: the settings window opens
// clear of it, beside it, above or below it, whichever is nearest and fits on the screen.
TEST_F(CardControllerTest, TheSetUpWindowOpensClearOfTheCard) {
    present({K::clipboard}, 6, HUDCorner::bottomRight);
    const QRect cardWindow = card->panel()->frameGeometry();
    setUpWindow.show();
    setUpWindow.setGeometry(220, 110, 840, 580); // centred on the screen, under the card's left side
    const QRect before = setUpWindow.frameGeometry();
    ASSERT_TRUE(before.intersects(cardWindow));
    model().toggle(K::folder);
    const QRect moved = setUpWindow.frameGeometry();
    EXPECT_FALSE(moved.intersects(cardWindow.marginsAdded(QMargins(14, 14, 14, 14))));
    EXPECT_TRUE(screens[0].available.contains(moved));
    EXPECT_EQ(moved.y(), before.y());

    // The window manager, placing the window as it comes up, puts it over the card, whatever place the
    // card asked for: it is moved clear again, by where the window manager put it. Once the window
    // stands where the card asked, a move of the person's is left alone.
    card->send();
    setUpWindow.hide();
    QCoreApplication::processEvents();
    present({K::clipboard}, 6, HUDCorner::bottomRight);
    SpontaneousMoves moves(&setUpWindow);
    const QRect keepOff = cardWindow.marginsAdded(QMargins(14, 14, 14, 14));
    const auto overCard = [&] {
        return std::any_of(moves.seen.begin(), moves.seen.end(),
                           [&](const QPoint& at) { return QRect(at, before.size()).intersects(keepOff); });
    };
    placedOnOpen = before.topLeft();
    model().toggle(K::folder);
    ASSERT_TRUE(QTest::qWaitFor(overCard, 5000)) << "the window manager's move never came";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !setUpWindow.frameGeometry().intersects(keepOff); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(setUpWindow.frameGeometry().intersects(keepOff));
    moves.seen.clear();
    setUpWindow.windowHandle()->setFramePosition(before.topLeft());
    ASSERT_TRUE(QTest::qWaitFor(overCard, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(setUpWindow.frameGeometry().intersects(keepOff));

    struct Case {
        const char* name;
        QRect window, card, available;
        std::optional<QPoint> expect;
    };
    const QRect screen(0, 30, 1280, 770), right(884, 330, 396, 470), left(0, 330, 396, 470);
    const Case cases[] = {
        {"clear already", {40, 40, 400, 300}, right, screen, std::nullopt},
        {"card at the right: to its left", {220, 110, 840, 580}, right, screen, QPoint(30, 110)},
        {"card at the left: to its right", {220, 110, 840, 580}, left, screen, QPoint(410, 110)},
        {"too wide beside it: below it", {40, 100, 1200, 250}, {884, 30, 396, 470}, screen, QPoint(40, 514)},
        {"too tall below it: above it", {40, 400, 1200, 250}, right, screen, QPoint(40, 66)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardController::clearOfCard(c.window, c.card, c.available), c.expect);
    }
    // No room anywhere: on the screen, where it covers the card least.
    const QRect small(0, 0, 800, 600), smallCard(390, 116, 396, 470), window(50, 50, 700, 500);
    const std::optional<QPoint> least = CardController::clearOfCard(window, smallCard, small);
    ASSERT_TRUE(least);
    const QRect placed(*least, window.size());
    EXPECT_TRUE(small.contains(placed));
    const auto covered = [&](const QRect& r) {
        const QRect both = r.intersected(smallCard.marginsAdded(QMargins(14, 14, 14, 14)));
        return both.width() * both.height();
    };
    EXPECT_LT(covered(placed), covered(window));
}

// A destination switched on by default that is not set up stays off the card: its chip is the
// dashed "not set up" one, and the shot is not sent there to fail. Set up, it starts on.
TEST_F(CardControllerTest, ADestinationNotSetUpStaysOffTheCardWhateverTheDefaults) {
    struct Case {
        const char* name;
        K kind;
        std::function<void(AppSettings&)> setUp;
    };
    const QList<Case> cases = {
        {"Dropbox", K::dropbox, [this](AppSettings& s) { s.destinations[K::dropbox].folderPath = scratch(); }},
        {"iCloud Drive", K::icloud, [this](AppSettings& s) { s.destinations[K::icloud].folderPath = scratch(); }},
        {"Folder", K::folder, [this](AppSettings& s) { s.destinations[K::folder].folderPath = scratch(); }},
        {"Link", K::link, [](AppSettings& s) { s.link = completeLink(); }},
    };
    for (const Case& c : cases) {
        source.value = AppSettings();
        present({K::clipboard, c.kind});
        EXPECT_EQ(model().on, QSet<K>{K::clipboard}) << c.name;
        const CardChip::Look look = CardChip::look(c.kind, model());
        EXPECT_EQ(look.state, CardChip::State::notSetUp) << c.name;
        EXPECT_EQ(events("card-shown").last()["on"].toString(), "clipboard") << c.name;
        card->send();
        ASSERT_FALSE(results.isEmpty());
        EXPECT_FALSE(results.last().on.contains(c.kind)) << c.name;

        c.setUp(source.value);
        present({K::clipboard, c.kind});
        EXPECT_TRUE(model().on.contains(c.kind)) << c.name;
        card->send();
        time.advance(10000);
    }
}

TEST_F(CardControllerTest, TheCardShowsAtOnceAndItsLinkChipWaitsForTheKeyring) {
    source.value.link = completeLink();
    present({K::clipboard});
    // Shown without waiting for the keyring, whose answer has not come.
    EXPECT_EQ(events("card-shown").size(), 1);
    EXPECT_TRUE(card->panelShown());
    ASSERT_EQ(secretReads.size(), 1);
    EXPECT_EQ(model().keyring, CardModel::Keyring::asking);
    EXPECT_TRUE(model().unready.contains(K::link));
    const CardChip::Look waiting = CardChip::look(K::link, model());
    EXPECT_EQ(waiting.state, CardChip::State::waiting);
    EXPECT_EQ(waiting.value, "Waiting for the keyring");
    EXPECT_EQ(waiting.help, "Link waits for the keyring to answer.");
    // A flip while it waits does nothing: no set-up, no tick.
    model().toggle(K::link);
    EXPECT_TRUE(destinationsOpened.isEmpty());
    EXPECT_EQ(model().on, QSet<K>{K::clipboard});
    // The countdown runs meanwhile.
    time.advance(1000);
    EXPECT_NEAR(model().remaining, 5.0, 1e-6);

    secretReads[0](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().keyring, CardModel::Keyring::answered);
    EXPECT_FALSE(model().unready.contains(K::link));
    EXPECT_EQ(CardChip::look(K::link, model()).state, CardChip::State::off);
    model().toggle(K::link);
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
}

// A shot's card reads the keyring without asking to unlock it: locked, Link is dashed with its
// reason. Only a click on that chip asks the keyring to unlock (its prompt), and the card waits for
// the answer; cancelled, the card counts down again and nothing more asks.
TEST_F(CardControllerTest, ALockedKeyringIsAskedToUnlockOnlyWhenThePersonClicksTheLinkChip) {
    source.value.link = completeLink();
    present({K::clipboard});
    ASSERT_EQ(secretReads.size(), 1);
    EXPECT_EQ(secretAsking[0], Keychain::Asking::never) << "a shot's arrival never raises the prompt";
    secretReads[0](Keychain::Found{std::nullopt, true});
    EXPECT_EQ(model().keyring, CardModel::Keyring::locked);
    EXPECT_TRUE(model().unready.contains(K::link));
    const CardChip::Look locked = CardChip::look(K::link, model());
    EXPECT_EQ(locked.state, CardChip::State::notSetUp);
    EXPECT_EQ(locked.value, "Keyring locked");
    EXPECT_EQ(locked.help, "Link cannot read its key: the keyring is locked. Click to unlock it.");

    // Edits of the Link fields ask the keyring nothing.
    AppSettings next = source.value;
    for (const char* bucket : {"s", "sh", "sho"}) {
        next.link.bucket = bucket;
        source.set(next);
    }
    EXPECT_EQ(secretReads.size(), 1);

    // The click asks the keyring to unlock; the card holds still for the prompt, and no settings open.
    model().toggle(K::link);
    ASSERT_EQ(secretReads.size(), 2);
    EXPECT_EQ(secretAsking[1], Keychain::Asking::always);
    EXPECT_TRUE(destinationsOpened.isEmpty());
    EXPECT_TRUE(model().pinned);
    // Cancelled: still locked, the card counts down again.
    secretReads[1](Keychain::Found{std::nullopt, true});
    EXPECT_EQ(model().keyring, CardModel::Keyring::locked);
    EXPECT_FALSE(model().pinned);
    EXPECT_EQ(secretReads.size(), 2);

    // Clicked again and unlocked at the prompt: Link comes on.
    model().toggle(K::link);
    ASSERT_EQ(secretReads.size(), 3);
    EXPECT_EQ(secretAsking[2], Keychain::Asking::always);
    secretReads[2](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().keyring, CardModel::Keyring::answered);
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
    EXPECT_FALSE(model().pinned);
    EXPECT_EQ(events("card-set-up-done").size(), 1);
    EXPECT_TRUE(destinationsOpened.isEmpty());
}

// Link ticked on the card while the keyring stays locked (its prompt cancelled) goes off, dashed with
// its reason: it is not sent (its delivery would ask again, then fail). Unlocked while the card waits,
// it comes back on.
TEST_F(CardControllerTest, ALinkTickedWhileTheKeyringStaysLockedGoesOffUntilItOpens) {
    source.value.link = completeLink();
    present({K::clipboard, K::link});
    ASSERT_EQ(secretReads.size(), 1);
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
    secretReads[0](Keychain::Found{std::nullopt, true});
    EXPECT_EQ(model().on, QSet<K>{K::clipboard});
    const CardChip::Look locked = CardChip::look(K::link, model());
    EXPECT_EQ(locked.state, CardChip::State::notSetUp);
    EXPECT_EQ(locked.value, "Keyring locked");

    // The secret stored (the keyring opened to it): read again, and Link is on again.
    secretStored();
    ASSERT_EQ(secretReads.size(), 2);
    secretReads[1](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
    card->send();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].on, (QSet<K>{K::clipboard, K::link}));

    // Cancelled again on the next card: sent without Link.
    present({K::clipboard, K::link});
    ASSERT_EQ(secretReads.size(), 3);
    secretReads[2](Keychain::Found{std::nullopt, true});
    card->send();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[1].on, QSet<K>{K::clipboard});
}

// Link ticked on the card while the keyring holds no secret for it (never stored), or does not answer,
// goes off, dashed "Not set up" as the Settings page has it: it is not sent to fail. The secret
// stored while the card waits brings it back on.
TEST_F(CardControllerTest, ALinkTickedWithoutASecretGoesOffUntilTheSecretIsStored) {
    struct Case {
        const char* name;
        Keychain::Found answer;
    };
    for (const Case& c : {Case{"no secret", Keychain::Found{}}, Case{"empty", Keychain::Found{QString(), false}},
                          Case{"no answer", Keychain::Found{std::nullopt, false, true}}}) {
        SCOPED_TRACE(c.name);
        secretReads.clear();
        secretAsking.clear();
        source.value.link = completeLink();
        present({K::clipboard, K::link});
        ASSERT_EQ(secretReads.size(), 1);
        EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
        secretReads[0](c.answer);
        EXPECT_EQ(model().on, QSet<K>{K::clipboard});
        const CardChip::Look missing = CardChip::look(K::link, model());
        EXPECT_EQ(missing.state, CardChip::State::notSetUp);
        EXPECT_EQ(missing.value, "Not set up");

        secretStored();
        ASSERT_EQ(secretReads.size(), 2);
        secretReads[1](Keychain::Found{QStringLiteral("secret"), false});
        EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
        card->send();
        ASSERT_FALSE(results.isEmpty());
        EXPECT_EQ(results.last().on, (QSet<K>{K::clipboard, K::link}));

        // Sent without Link when the secret is still missing at the end.
        present({K::clipboard, K::link});
        ASSERT_EQ(secretReads.size(), 3);
        secretReads[2](c.answer);
        card->send();
        EXPECT_EQ(results.last().on, QSet<K>{K::clipboard});
        time.advance(10000);
    }
}

// The keyring locks while a card waits (the desktop locked it, a recheck saw it): Link goes off with
// its reason, and nothing asks the keyring; unlocked again, it is read (no prompt: it is open) and
// Link comes back. While it is known to be locked, a new card starts with Link off.
TEST_F(CardControllerTest, AKeyringThatLocksWhileTheCardWaitsTakesLinkOffUntilItOpens) {
    auto store = std::make_shared<MemorySecretStore>();
    SecretStore::setCurrent(store);
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, QStringLiteral("secret")));
    source.value.link = completeLink();
    present({K::clipboard, K::link});
    ASSERT_EQ(secretReads.size(), 1);
    secretReads[0](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));

    store->isLocked = true;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(processUntil([&] { return model().keyring == CardModel::Keyring::locked; }));
    EXPECT_EQ(model().on, QSet<K>{K::clipboard});
    EXPECT_EQ(CardChip::look(K::link, model()).value, "Keyring locked");
    EXPECT_EQ(secretReads.size(), 1) << "a lock seen asks nothing";

    store->isLocked = false;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(processUntil([&] { return secretReads.size() == 2; }));
    secretReads[1](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));
    card->send();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].on, (QSet<K>{K::clipboard, K::link}));

    store->isLocked = true;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(processUntil([&] { return Keychain::knownLocked(Keychain::linkSecret); }));
    present({K::clipboard, K::link});
    EXPECT_EQ(model().on, QSet<K>{K::clipboard});
    ASSERT_EQ(secretReads.size(), 3);
    EXPECT_EQ(CardChip::look(K::link, model()).state, CardChip::State::waiting);
    // Unlocked at its prompt: Link comes on.
    secretReads[2](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().on, (QSet<K>{K::clipboard, K::link}));

    Keychain::remove(Keychain::linkSecret);
    SecretStore::setCurrent(nullptr);
}

TEST_F(CardControllerTest, AnAnswerForAnEarlierShotOrQuestionIsDropped) {
    source.value.link = completeLink();
    present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("first.png"));
    present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("second.png"));
    ASSERT_EQ(secretReads.size(), 2);
    secretReads[0](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_EQ(model().keyring, CardModel::Keyring::asking);
    EXPECT_TRUE(model().unready.contains(K::link));
    secretReads[1](Keychain::Found{std::nullopt, false});
    EXPECT_EQ(model().keyring, CardModel::Keyring::answered);
    EXPECT_TRUE(model().unready.contains(K::link));

    // Link made incomplete while a question is out: its late answer changes nothing.
    secretStored();
    ASSERT_EQ(secretReads.size(), 3);
    AppSettings next = source.value;
    next.link.bucket.clear();
    source.set(next);
    secretReads[2](Keychain::Found{QStringLiteral("secret"), false});
    EXPECT_TRUE(model().unready.contains(K::link));
    EXPECT_EQ(model().keyring, CardModel::Keyring::answered);
}

TEST_F(CardControllerTest, ASecondShotSendsTheFirstOnceAndItsLateOutcomeIsNotShown) {
    source.value.destinations[K::folder].folderPath = scratch(); // Folder set up: it starts ticked
    const Shot first = present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("first.png"));
    model().toggle(K::photos);
    card->present(shot(QStringLiteral("second.png")), {K::folder}, 6, HUDCorner::bottomRight,
                  [this](const Result& r) { results << r; });
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].on, (QSet<K>{K::clipboard, K::photos}));
    const QStringList all = names();
    EXPECT_LT(all.indexOf("card-send"), all.lastIndexOf("card-shown"));
    EXPECT_EQ(all.count("card-send"), 1);
    EXPECT_EQ(model().phase, Phase::choosing);
    EXPECT_EQ(model().on, QSet<K>{K::folder});

    EXPECT_FALSE(card->showOutcome({Delivery(K::clipboard, false, QStringLiteral("no"))}, first.id));
    EXPECT_TRUE(model().deliveries.isEmpty());
    EXPECT_EQ(model().phase, Phase::choosing);
    ASSERT_EQ(events("outcome-not-shown").size(), 1);
    EXPECT_EQ(events("outcome-not-shown")[0]["ok"].toString(), "false");
}

TEST_F(CardControllerTest, TheOutcomeStaysForItsTimeThenThePanelGoes) {
    struct Case {
        bool ok;
        qint64 ms;
    };
    for (const Case c : {Case{true, 1600}, Case{false, 8000}}) {
        const Shot s = present({K::clipboard});
        ASSERT_TRUE(card->panelShown());
        card->send();
        ASSERT_TRUE(card->showOutcome({Delivery(K::clipboard, c.ok, QStringLiteral("x"))}, s.id));
        EXPECT_EQ(model().phase, Phase::done);
        model().change([](CardModel& m) {
            m.hovering = true;
            m.pinned = true;
        }); // no hold
        time.advance(c.ms - 1);
        EXPECT_TRUE(model().visible);
        time.advance(1);
        EXPECT_FALSE(model().visible);
        EXPECT_TRUE(card->panelShown());
        time.advance(CardController::orderOutMs);
        EXPECT_FALSE(card->panelShown());
    }
    // A new shot cancels the pending hide.
    const Shot s = present({K::clipboard});
    card->send();
    card->showOutcome({}, s.id);
    time.advance(1000);
    present({K::clipboard});
    time.advance(5000);
    EXPECT_TRUE(model().visible);
    EXPECT_TRUE(card->panelShown());
}

TEST_F(CardControllerTest, HidingAndPresentingWithinTheOrderOutLeavesThePanelUp) {
    present({K::clipboard});
    card->send();
    card->hide();
    time.advance(CardController::orderOutMs - 40);
    present({K::clipboard});
    time.advance(1000);
    EXPECT_TRUE(card->panelShown());
    EXPECT_TRUE(model().visible);
    // Forgetting hides at once.
    model().onDismiss();
    EXPECT_FALSE(model().visible);
    time.advance(CardController::orderOutMs);
    EXPECT_FALSE(card->panelShown());
    EXPECT_EQ(model().phase, Phase::choosing);
    EXPECT_TRUE(card->currentShot());
    EXPECT_FALSE(card->showOutcome({}, card->currentShot()->id));
    EXPECT_EQ(events("outcome-not-shown").last()["ok"].toString(), "true");
}

TEST_F(CardControllerTest, TheCardSitsInTheCornerOfThePointersScreen) {
    const QRect second(1280, 0, 1920, 1080);
    const QRect secondAvailable(1280, 0, 1920, 1040);
    screens << CardPanel::Screen{second, secondAvailable};
    const QSize s = CardPanel::size;
    struct Case {
        HUDCorner corner;
        QPoint expect;
        bool top;
    };
    const Case cases[] = {
        {HUDCorner::bottomRight, {1280 + 1920 - s.width() - 14, 1040 - s.height() - 14}, false},
        {HUDCorner::bottomLeft, {1280 + 14, 1040 - s.height() - 14}, false},
        {HUDCorner::topRight, {1280 + 1920 - s.width() - 14, 14}, true},
        {HUDCorner::topLeft, {1280 + 14, 14}, true},
    };
    pointer = QPoint(2000, 500);
    for (const Case& c : cases) {
        present({K::clipboard}, 6, c.corner);
        EXPECT_EQ(card->panel()->areaOnScreen().topLeft(), c.expect) << rawValue(c.corner).toStdString();
        EXPECT_EQ(model().topAligned, c.top);
        EXPECT_EQ(CardPanel::origin(secondAvailable, s, c.corner), c.expect);
        card->send();
    }
    // Outside every screen, or where the pointer's place cannot be known (through XWayland): the
    // primary screen; no screen at all: the origin, recorded.
    EXPECT_EQ(CardPanel::areaFor(QPoint(-5000, -5000), screens, 0), screens[0].available);
    EXPECT_EQ(CardPanel::areaFor(QPoint(-5000, -5000), screens, 1), secondAvailable);
    pointer.reset();
    present({K::clipboard}, 6, HUDCorner::bottomLeft);
    EXPECT_EQ(card->panel()->areaOnScreen().topLeft(), CardPanel::origin(screens[0].available, s, HUDCorner::bottomLeft));
    card->send();
    EXPECT_EQ(CardPanel::areaFor(std::nullopt, screens, 1), secondAvailable);
    EXPECT_FALSE(CardPanel::areaFor(QPoint(0, 0), {}, 0));
    screens.clear();
    present({K::clipboard});
    EXPECT_EQ(card->panel()->pos(), QPoint(0, 0));
    EXPECT_EQ(events("card-no-screen").size(), 1);
}

TEST_F(CardControllerTest, PresentingResetsTheModel) {
    source.value.keepMode = KeepMode::never;
    source.value.keepRecentDays = 3;
    access = PhotosDestination::Access::denied;
    present({K::clipboard});
    model().change([](CardModel& m) {
        m.isPrivate = true;
        m.note = QStringLiteral("x");
    });
    card->send();
    card->showOutcome({}, model().shot->id);
    present({K::photos}, 5, HUDCorner::topLeft);
    const CardModel& m = model();
    EXPECT_EQ(m.on, QSet<K>{K::photos});
    EXPECT_FALSE(m.keep);
    EXPECT_EQ(m.keepMode, KeepMode::never);
    EXPECT_EQ(m.keepDays, 3);
    EXPECT_FALSE(m.isPrivate);
    EXPECT_FALSE(m.note);
    EXPECT_FALSE(m.photosUsable);
    EXPECT_TRUE(m.topAligned);
    EXPECT_TRUE(m.visible);
    EXPECT_EQ(m.phase, Phase::choosing);
    EXPECT_TRUE(m.deliveries.isEmpty());
    EXPECT_FALSE(m.image.isNull());
    EXPECT_EQ(m.unready, ShotCard::unready(source.value, std::nullopt));
    ASSERT_TRUE(m.onOpen);
    m.onOpen();
    EXPECT_EQ(opened, QStringList{m.shot->url});
}

TEST_F(CardControllerTest, CopyTextCopiesTheFastWordsThenTheCarefulOnesWhenNobodyCopiedSince) {
    struct Case {
        const char* name;
        std::optional<QString> fast;
        std::optional<QString> careful;
        bool otherCopy; // another program copies while the careful read runs
        QStringList clipboard;
        QString note;
        QSet<K> on;
    };
    const Case cases[] = {
        {"fast fails", std::nullopt, std::nullopt, false, {}, "The words could not be read.", {K::clipboard}},
        {"no words", QString(), std::nullopt, false, {}, "No words found in this shot.", {K::clipboard}},
        {"careful differs",
         "one two",
         "one two three",
         false,
         {"one two", "one two three"},
         "Copied 3 words. Send puts the picture where you tick.",
         {}},
        {"careful same",
         "one two",
         "one two",
         false,
         {"one two"},
         "Copied 2 words. Send puts the picture where you tick.",
         {}},
        {"somebody copied",
         "one",
         "one two",
         true,
         {"one"},
         "Copied 1 word. Send puts the picture where you tick.",
         {}},
    };
    for (const Case& c : cases) {
        clipboard.clear();
        fastReads.clear();
        carefulReads.clear();
        present({K::clipboard});
        model().onCopyText();
        EXPECT_TRUE(model().pinned);
        EXPECT_TRUE(model().reading);
        EXPECT_EQ(*model().note, QStringLiteral("Reading the words\u2026"));
        model().onCopyText(); // while reading: nothing
        ASSERT_EQ(fastReads.size(), 1) << c.name;
        fastReads[0](c.fast, QStringLiteral("broken"));
        EXPECT_FALSE(model().reading) << c.name;
        if (!carefulReads.isEmpty()) {
            if (c.otherCopy) ++changeCount;
            carefulReads[0](c.careful);
        }
        EXPECT_EQ(clipboard, c.clipboard) << c.name;
        EXPECT_EQ(model().note.value_or(QString()), c.note) << c.name;
        EXPECT_EQ(model().on, c.on) << c.name;
        card->send();
        EXPECT_EQ(results.last().textCopied, !c.clipboard.isEmpty()) << c.name;
    }
}

TEST_F(CardControllerTest, CopyTextIsDroppedWhenTheCardMovedOn) {
    present({K::clipboard});
    model().onCopyText();
    card->send();
    fastReads[0](QStringLiteral("late words"), QString());
    EXPECT_TRUE(clipboard.isEmpty());
    EXPECT_FALSE(model().textCopied);
    EXPECT_FALSE(model().reading);
    // Forgetting does not stop it: the words were asked for.
    present({K::clipboard});
    model().onCopyText();
    model().onDismiss();
    fastReads[1](QStringLiteral("kept words"), QString());
    EXPECT_EQ(clipboard, QStringList{"kept words"});
}

// A late reading for an earlier shot leaves the next shot's card alone: neither its note nor its
// `reading` changes, so a second Copy Text cannot start beside the one still running.
TEST_F(CardControllerTest, ALateReadingForAnEarlierShotLeavesTheNextCardAlone) {
    struct Case {
        const char* name;
        std::optional<QString> fast; // the earlier shot's fast read; its careful read finds nothing
    };
    const Case cases[] = {{"the fast read fails", std::nullopt}, {"the careful read ends", QString("words")}};
    for (const Case& c : cases) {
        fastReads.clear();
        carefulReads.clear();
        present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("Earlier.png"));
        model().onCopyText();
        if (c.fast) fastReads[0](c.fast, QString()); // the careful read now runs
        present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("Next.png"));
        model().onCopyText();
        ASSERT_TRUE(model().reading) << c.name;
        const qsizetype reads = fastReads.size();
        if (c.fast)
            carefulReads[0](std::nullopt);
        else
            fastReads[0](std::nullopt, QStringLiteral("broken"));
        EXPECT_TRUE(model().reading) << c.name;
        EXPECT_EQ(*model().note, QStringLiteral("Reading the words\u2026")) << c.name;
        model().onCopyText();
        EXPECT_EQ(fastReads.size(), reads) << c.name;
        fastReads.last()(QStringLiteral("next words"), QString());
        EXPECT_EQ(*model().note, "Copied 2 words. Send puts the picture where you tick.") << c.name;
        card->send();
    }
}

// A picture editor in a private data folder: a script that draws into the file twice, the second
// time after the test saw the first save.
class MarkUpTest : public CardControllerTest {
protected:
    void SetUp() override {
        CardControllerTest::SetUp();
        data = scratch() + "/data";
        QDir().mkpath(data + "/applications");
        QDir().mkpath(scratch() + "/bin");
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_DATA_DIRS", (scratch() + "/nodata").toUtf8());
        qputenv("XDG_CONFIG_HOME", (scratch() + "/config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", (scratch() + "/noconfig").toUtf8());
    }
    void TearDown() override {
        for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qunsetenv(v);
        CardControllerTest::TearDown();
    }
    void editor(const QString& id, const QString& name, const QString& exec) {
        TestFiles::write(
            data + "/applications/" + id,
            ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n").toUtf8());
    }
    // Waits for the card's note to read `text` (the editor answers from the card's own thread).
    bool noted(const QString& text) {
        return QTest::qWaitFor([&] { return model().note.value_or(QString()) == text; }, 10000);
    }
    QString data;
};

TEST_F(MarkUpTest, TwoSavesAreNoticedAndTheEditorIsNamed) {
    const QString script = scratch() + "/bin/draw";
    // Saves a blue picture into the file, waits for the go-ahead, saves a red one; each save is
    // written beside the file and renamed over it, as editors do.
    TestFiles::write(script,
                     "#!/bin/sh\n"
                     "here=\"$(dirname \"$0\")\"\n"
                     "cat \"$here/blue.png\" > \"$1.saving\" && mv \"$1.saving\" \"$1\"\n"
                     "n=0; while [ ! -e \"$here/go\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                     "cat \"$here/red.png\" > \"$1.saving\" && mv \"$1.saving\" \"$1\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QImage blue(120, 60, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    blue.save(scratch() + "/bin/blue.png");
    QImage red(60, 120, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(scratch() + "/bin/red.png");
    editor("pinta.desktop", "Test Draw (depth=q16)", "\"" + script + "\" %f");
    // A name with blanks and shell characters stays one argument.
    present({K::clipboard}, 6, HUDCorner::bottomRight, QStringLiteral("Shot $(touch x); 1.png"));
    const QString file = model().shot->url;
    model().onMarkUp();
    EXPECT_TRUE(model().pinned);
    ASSERT_TRUE(noted("Draw on it in Test Draw, close its window, then Send."));
    EXPECT_TRUE(model().pinned);
    EXPECT_EQ(events("mark-up-opened").size(), 1);

    const auto waitFor = [&](int saves) {
        QDeadlineTimer deadline(20000);
        while (events("mark-up-saved").size() < saves && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            time.advance(CardController::markUpWatchMs);
        }
        return events("mark-up-saved").size() == saves;
    };
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(model().image.size(), QSize(120, 60));
    // The caption's size follows the saved file.
    EXPECT_EQ(model().shot->pixelSize, QSizeF(120, 60));
    EXPECT_EQ(model().shot->bytes, QFileInfo(file).size());
    EXPECT_TRUE(model().markedUp);
    EXPECT_EQ(*model().note, "Marked up. Send puts the marked picture where you tick.");
    TestFiles::write(scratch() + "/bin/go", "");
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(model().image.size(), QSize(60, 120));
    EXPECT_EQ(model().shot->pixelSize, QSizeF(60, 120));
    EXPECT_FALSE(QFile::exists(scratch() + "/x"));
    card->send();
    EXPECT_TRUE(results.last().markedUp);
    EXPECT_EQ(QImage(file).pixelColor(0, 0), QColor(Qt::red));
}

// A save is noticed on the watch's tick, but the saved picture is decoded off the main thread: the
// card takes it from the main thread's event loop afterwards.
TEST_F(MarkUpTest, ASavedPictureIsDecodedOffTheMainThread) {
    editor("pinta.desktop", "Test Draw", "/bin/true %f");
    present({K::clipboard});
    const QString file = model().shot->url;
    const QSize before = model().image.size();
    model().onMarkUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events("mark-up-opened").size() == 1; }));
    QImage drawn(30, 90, QImage::Format_RGB32);
    drawn.fill(Qt::magenta);
    ASSERT_TRUE(drawn.save(file, "PNG"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        saved.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    saved.close();
    time.advance(CardController::markUpWatchMs);
    EXPECT_EQ(model().image.size(), before) << "decoded on the main thread";
    EXPECT_FALSE(model().markedUp);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().markedUp; }, 10000));
    EXPECT_EQ(model().image.size(), QSize(30, 90));
    EXPECT_EQ(events("mark-up-saved").size(), 1);
}

// The editor Mark Up names is looked up on the card's own thread, not while the card comes up.
TEST_F(MarkUpTest, TheEditorIsLookedUpOffTheMainThread) {
    editor("pinta.desktop", "Test Draw", "/bin/true %f");
    CardController::Services s;
    s.compositor = [] { return true; };
    std::atomic<bool> onMain{false};
    std::atomic<int> lookups{0};
    s.editorName = [&](const QString& file) {
        onMain = onMain || QThread::currentThread() == qApp->thread();
        ++lookups;
        return PictureEditor::find(file)->name();
    };
    auto other = std::make_unique<CardController>(time, time, std::move(s));
    other->present(shot("Other.png"), {K::clipboard}, 6, HUDCorner::bottomRight, [](const Result&) {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return other->panel()->view()->footer()->markUpButton()->toolTip().contains("Test Draw"); },
        10000));
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(onMain);
    other->send();
}

// Mark Up finds and starts the editor off the main thread; an answer that comes after the next shot
// reached the card writes nothing on it.
TEST_F(MarkUpTest, TheEditorIsStartedOffTheMainThreadAndALateAnswerIsDropped) {
    CardController::Services s;
    s.compositor = [] { return true; };
    std::atomic<bool> onMain{false};
    std::atomic<bool> release{false};
    s.openEditor = [&](const QString&) {
        // Off the main thread the first answer waits until the next shot is on the card.
        if (QThread::currentThread() == qApp->thread())
            onMain = true;
        else
            while (!release)
                QThread::yieldCurrentThread();
        return PictureEditor::Opening{QStringLiteral("Test Draw"), std::nullopt};
    };
    auto other = std::make_unique<CardController>(time, time, std::move(s));
    other->present(shot("First.png"), {K::clipboard}, 6, HUDCorner::bottomRight, [](const Result&) {});
    other->markUp();
    EXPECT_TRUE(other->model().pinned);
    other->present(shot("Second.png"), {K::clipboard}, 6, HUDCorner::bottomRight, [](const Result&) {});
    release = true;
    other->model().onMarkUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events("mark-up-opened").size() == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(onMain);
    EXPECT_EQ(events("mark-up-opened").size(), 1) << "the first shot's answer reached the second card";
    EXPECT_EQ(*other->model().note, "Draw on it in Test Draw, close its window, then Send.");
    other->send();
}

TEST_F(MarkUpTest, AnEditorThatCannotStartDidNotOpen) {
    present({K::clipboard});
    model().onMarkUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events("mark-up-failed").size() == 1; }));
    EXPECT_EQ(*model().note, "The picture editor did not open.");
    editor("pinta.desktop", "Gone", scratch() + "/bin/missing %f");
    model().onMarkUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events("mark-up-failed").size() == 2; }));
    EXPECT_EQ(*model().note, "The picture editor did not open."); // not installed: skipped
    // The desktop's default for PNG when no drawing editor is installed.
    TestFiles::write(scratch() + "/bin/fails", "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(scratch() + "/bin/fails", QFile::ReadOwner | QFile::ExeOwner);
    editor("viewer.desktop", "Viewer", scratch() + "/bin/fails");
    QDir().mkpath(scratch() + "/config");
    TestFiles::write(scratch() + "/config/mimeapps.list",
                     "[Default Applications]\nimage/png=viewer.desktop;\n");
    ASSERT_TRUE(PictureEditor::find(model().shot->url));
    EXPECT_EQ(PictureEditor::find(model().shot->url)->name(), "Viewer");
    EXPECT_EQ(events("mark-up-failed").size(), 2);
    EXPECT_FALSE(model().markedUp);
}

} // namespace

// The card keeps nothing of a shot's picture once it is off the screen.
TEST_F(CardControllerTest, TheCardLetsGoOfItsPictureWhenItCloses) {
    const Shot s = present({K::clipboard});
    ASSERT_FALSE(model().image.isNull());
    int closed = 0;
    QObject::connect(card.get(), &CardController::closed, [&] { ++closed; });
    card->send();
    ASSERT_TRUE(card->showOutcome({Delivery(K::clipboard, true)}, s.id));
    time.advance(CardController::outcomeMs);
    EXPECT_FALSE(model().image.isNull()) << "still on the screen while it goes";
    EXPECT_EQ(closed, 0);
    time.advance(CardController::orderOutMs);
    EXPECT_FALSE(card->panelShown());
    EXPECT_TRUE(model().image.isNull());
    EXPECT_EQ(closed, 1);
    // Nor its window, whose backing store holds a picture of the card.
    ASSERT_TRUE(card->panel());
    EXPECT_FALSE(card->panel()->testAttribute(Qt::WA_WState_Created));
    EXPECT_FALSE(card->panel()->internalWinId());
    // The next shot has its picture and a window again.
    present({K::clipboard});
    EXPECT_FALSE(model().image.isNull());
    EXPECT_TRUE(card->panelShown());
    EXPECT_TRUE(card->panel()->testAttribute(Qt::WA_WState_Created));
}

namespace {

// A picture too large to be decoded on the main thread, `wide` or tall.
QString largePicture(const QString& path, bool wide) {
    QImage image(wide ? QSize(1600, 900) : QSize(900, 1600), QImage::Format_RGB32);
    image.fill(wide ? Qt::darkBlue : Qt::darkRed);
    image.save(path, "PNG");
    return path;
}

bool eventually(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// The thumbnail made while the file settled is shown at once when the shot comes, as long as the
// file is still the one it was made from; otherwise the file is read again.
TEST_F(CardControllerTest, APictureMadeWhileItsFileSettledIsShownAtOnceUnlessTheFileChanged) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        const QString file = largePicture(scratch() + (changed ? "/Changed.png" : "/Same.png"), true);
        card->prepare(file);
        ASSERT_TRUE(eventually([&] { return card->isPrepared(file); }));
        if (changed) largePicture(file, false);
        int ready = 0;
        const QMetaObject::Connection c =
            QObject::connect(card.get(), &CardController::thumbnailReady, [&] { ++ready; });
        card->present(*Shot::read(file), {K::clipboard}, 6, HUDCorner::bottomRight, [](const Result&) {});
        EXPECT_EQ(ready, changed ? 0 : 1);
        ASSERT_TRUE(eventually([&] { return ready == 1; }));
        QObject::disconnect(c);
        const QSize size = model().image.size();
        EXPECT_EQ(std::max(size.width(), size.height()), 600);
        EXPECT_EQ(size.width() > size.height(), !changed);
        card->send();
    }
}

// A shot that comes while its picture is still being made waits for that picture; a picture made
// for another file is not taken.
TEST_F(CardControllerTest, AShotWaitsForThePictureBeingMadeAndNeverTakesAnothersPicture) {
    const QString first = largePicture(scratch() + "/First.png", true);
    const QString second = largePicture(scratch() + "/Second.png", false);
    card->prepare(second);
    ASSERT_TRUE(eventually([&] { return card->isPrepared(second); }));
    card->present(*Shot::read(first), {K::clipboard}, 6, HUDCorner::bottomRight, [](const Result&) {});
    ASSERT_TRUE(eventually([&] { return !model().image.isNull(); }));
    EXPECT_GT(model().image.width(), model().image.height());
    EXPECT_TRUE(card->isPrepared(second)) << "kept for its own shot";

    card->prepare(first);
    card->present(*Shot::read(first), {K::clipboard}, 6, HUDCorner::bottomRight, [](const Result&) {});
    ASSERT_TRUE(eventually([&] { return !model().image.isNull(); }));
    EXPECT_GT(model().image.width(), model().image.height());
}
