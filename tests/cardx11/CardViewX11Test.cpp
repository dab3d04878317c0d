// The card's view in a plain window on a real X server, driven by the pointer and the keyboard
// through XTest: hover holds the countdown, clicks flip chips, pin the card and press buttons, the
// digits and Return reach the card, and dragging the picture gives another window the shot's file;
// the card's shadow lets clicks through to the window below; the help of the card's parts shows at
// the resting pointer while another window has the keyboard; through XWayland a card coming up where
// the pointer rests counts down although the pointer is reported there; the card's panel that a key
// or a click sends leaves the screen within that key's or click's handling; under KWin through
// XWayland the card stays on the screen while the window of a set-up started on it closes, and KWin
// never hands it the keyboard then.
#include "card/CardChip.h"
#include "card/CardController.h"
#include "card/CardFooterView.h"
#include "card/CardPanel.h"
#include "card/CardThumbnail.h"
#include "card/CardTick.h"
#include "card/CardView.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"

#include "PlainCardServices.h"
#include "TestEnv.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>


#include <gtest/gtest.h>

namespace {

using K = DestinationKind;

// The pointer and keyboard of the X server, moved by XTest as a user would.
class XInput {
public:
    XInput() {
        m_c = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_c);
    }
    ~XInput() {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_c);
    }
    void moveTo(QPoint at) {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        sync();
    }
    void press() { fake(XCB_BUTTON_PRESS, 1); }
    void release() { fake(XCB_BUTTON_RELEASE, 1); }
    void clickAt(QPoint at) {
        moveTo(at);
        press();
        release();
    }
    void key(xcb_keysym_t symbol) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, symbol);
        if (!codes) return;
        const xcb_keycode_t code = codes[0];
        free(codes);
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
    }

private:
    void fake(uint8_t type, uint8_t detail) {
        xcb_test_fake_input(m_c, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t* m_c;
    xcb_window_t m_root;
    xcb_key_symbols_t* m_symbols;
};

// Another window that takes dropped files and remembers them.
class DropTarget : public QWidget {
public:
    DropTarget() {
        setAcceptDrops(true);
        resize(200, 200);
    }
    QList<QUrl> dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        dropped = event->mimeData()->urls();
        event->acceptProposedAction();
    }
};

class CardViewX11 : public TempFolders {
protected:
    CardModel model;
    QWidget window;
    CardView* view = nullptr;
    XInput input;
    int sends = 0, dismisses = 0, opens = 0;
    QList<K> setUps;

    void SetUp() override {
        TempFolders::SetUp();
        const QString file = scratch() + "/Shot.png";
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(file));
        Shot shot;
        shot.id = "x11";
        shot.url = file;
        shot.pixelSize = QSizeF(320, 200);
        model.shot = shot;
        model.image = picture;
        model.visible = true;
        model.on = {K::clipboard};
        model.unready = {K::link};
        model.onSend = [this] { ++sends; };
        model.onDismiss = [this] { ++dismisses; };
        model.onOpen = [this] { ++opens; };
        model.onSetUp = [this](K kind) { setUps << kind; };
        view = new CardView(model, &window);
        window.setFixedSize(view->size());
        window.move(100, 80);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window.isActiveWindow(); }, 5000));
    }

    // A point of a widget on the screen.
    static QPoint onScreen(QWidget* widget, QPoint at = {}) {
        return widget->mapToGlobal(at.isNull() ? widget->rect().center() : at);
    }
    void clickOn(QWidget* widget) { input.clickAt(onScreen(widget)); }
    template <class F> bool waitFor(F condition) { return QTest::qWaitFor(condition, 5000); }
};

TEST_F(CardViewX11, ThePointerOverTheCardHoldsIt) {
    input.moveTo(onScreen(view->chip(K::photos)));
    EXPECT_TRUE(waitFor([this] { return model.hovering; }));
    input.moveTo(QPoint(5, 5));
    EXPECT_TRUE(waitFor([this] { return !model.hovering; }));
    // The window's clear margin, where the card's shadow falls, does not hold the card.
    ASSERT_GT(view->shadowMargins().bottom(), 8);
    input.moveTo(onScreen(view->chip(K::photos)));
    EXPECT_TRUE(waitFor([this] { return model.hovering; }));
    input.moveTo(onScreen(view, QPoint(view->width() / 2, view->height() - 4)));
    EXPECT_TRUE(waitFor([this] { return !model.hovering; }));
}

TEST_F(CardViewX11, ClicksFlipChipsPinTheCardAndPressButtons) {
    clickOn(view->chip(K::photos));
    EXPECT_TRUE(waitFor([this] { return model.on.contains(K::photos); }));
    clickOn(view->chip(K::clipboard));
    EXPECT_TRUE(waitFor([this] { return !model.on.contains(K::clipboard); }));
    clickOn(view->chip(K::link));
    EXPECT_TRUE(waitFor([this] { return setUps == QList<K>{K::link}; }));

    clickOn(view->thumbnail());
    EXPECT_TRUE(waitFor([this] { return model.pinned; }));
    clickOn(view->thumbnail());
    EXPECT_TRUE(waitFor([this] { return !model.pinned; }));

    clickOn(view->footer()->tick(CardFooter::Tick::keep));
    EXPECT_TRUE(waitFor([this] { return !model.keep; }));
    clickOn(view->footer()->openButton());
    EXPECT_TRUE(waitFor([this] { return opens == 1; }));
    clickOn(view->footer()->sendButton());
    EXPECT_TRUE(waitFor([this] { return sends == 1; }));
    clickOn(view->footer()->forgetButton());
    EXPECT_TRUE(waitFor([this] { return dismisses == 1; }));
}

TEST_F(CardViewX11, DigitsAndReturnReachTheCard) {
    ASSERT_TRUE(window.isActiveWindow());
    input.key(XK_4);
    EXPECT_TRUE(waitFor([this] { return model.on.contains(K::dropbox); }));
    input.key(XK_Return);
    EXPECT_TRUE(waitFor([this] { return sends == 1; }));
}

TEST_F(CardViewX11, DraggingThePictureGivesAnotherWindowTheShotsFile) {
    DropTarget target;
    target.move(window.geometry().right() + 40, 120);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    const QPoint from = onScreen(view->thumbnail());
    const QPoint to = onScreen(&target);
    input.moveTo(from);
    input.press();
    // The drag runs its own event loop; the pointer goes on moving and lets go from within it.
    int step = 0;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        ++step;
        if (step <= 10)
            input.moveTo(from + (to - from) * step / 10);
        else if (step == 12)
            input.release();
    });
    mover.start(30);
    EXPECT_TRUE(waitFor([&] { return !target.dropped.isEmpty(); }));
    mover.stop();
    input.release();
    EXPECT_EQ(target.dropped, QList<QUrl>{QUrl::fromLocalFile(model.shot->url)});
    EXPECT_FALSE(model.pinned); // a drag is not a click
}

// The card in a frameless translucent window over a white window, as the card's panel shows it:
// with a compositor its corners are see-through and its shadow falls on the window behind; without
// one the window takes the card's outline as its shape. Either way the corners show what is behind
// the card, never black.
class CardCorners : public ::testing::TestWithParam<bool> {
protected:
    static bool compositorRunning() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
        bool owned = false;
        if (reply) {
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, reply->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            free(owner);
            free(reply);
        }
        xcb_disconnect(c);
        return owned;
    }
    static QColor screenAt(QPoint at) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), 1, 1)
            .toImage()
            .pixelColor(0, 0);
    }
    static bool near(const QColor& a, const QColor& b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
};

TEST_P(CardCorners, CornersShowWhatIsBehind) {
    const bool composited = GetParam();
    QProcess compositor;
    if (composited) {
        compositor.start("xcompmgr", {});
        ASSERT_TRUE(compositor.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([] { return compositorRunning(); }, 10000));
    } else {
        ASSERT_FALSE(compositorRunning());
    }
    QWidget behind;
    behind.setWindowFlags(Qt::FramelessWindowHint);
    behind.setAutoFillBackground(true);
    QPalette white = behind.palette();
    white.setColor(QPalette::Window, Qt::white);
    behind.setPalette(white);
    behind.setGeometry(20, 20, 600, 640);
    behind.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind));

    CardModel model;
    model.visible = true;
    model.on = {K::clipboard};
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setAttribute(Qt::WA_TranslucentBackground);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    Deck::setLook(&panel, Deck::Look::light);
    auto* view = new CardView(model, &panel);
    view->setComposited(composited);
    view->resize(view->sizeHint());
    panel.setFixedSize(view->size());
    if (!composited) {
        panel.setMask(view->shape());
        QObject::connect(view, &CardView::outlineChanged, &panel, [&] { panel.setMask(view->shape()); });
    }
    panel.move(80, 60);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    const QRect card = view->cardRect().toRect().translated(panel.pos());
    const QColor cardColour = Deck::color(Deck::Token::card, Deck::Look::light);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return near(screenAt(QPoint(card.left() + 6, card.center().y())), cardColour, 3); }, 10000))
        << "the card is drawn";
    // The corner pixel: white behind, shaded a little by the shadow with a compositor.
    const QPoint corner = card.topLeft() + QPoint(1, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenAt(corner).lightness() > 200; }, 10000))
        << "the corner shows " << screenAt(corner).name().toStdString();
    if (composited) {
        // The shadow darkens the window behind, below the card.
        const QPoint below(card.center().x(), card.bottom() + 8);
        EXPECT_TRUE(QTest::qWaitFor([&] { return screenAt(below).lightness() < 250; }, 10000))
            << "below the card shows " << screenAt(below).name().toStdString();
    } else {
        // No shadow: below the card is the window behind, untouched.
        EXPECT_EQ(screenAt(QPoint(card.center().x(), card.bottom() + 8)), QColor(Qt::white));
    }
    panel.hide();
    behind.hide();
    if (composited) {
        compositor.terminate();
        compositor.waitForFinished();
        EXPECT_TRUE(QTest::qWaitFor([] { return !compositorRunning(); }, 10000));
    }
}

// A window that counts the presses of the pointer's buttons on it.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The card's panel where a compositor draws its shadow: the band around the card where the shadow
// falls takes no clicks, which go to the window below; a click on the card is the card's.
TEST(CardShadow, ClicksInTheShadowGoToTheWindowBelow) {
    PressCounter below;
    below.setWindowFlags(Qt::FramelessWindowHint);
    below.setGeometry(40, 40, 600, 640);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));

    CardModel model;
    model.visible = true;
    model.on = {K::clipboard};
    CardPanel panel(model, true, Clock::system(), Scheduler::main());
    panel.move(100, 80);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    CardView* view = panel.view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->thumbnail()->isVisible(); }, 5000));
    const QRect card = view->cardRect().toRect();
    const QMargins shadow = view->shadowMargins();
    ASSERT_GT(shadow.bottom(), 12);
    ASSERT_GT(shadow.left(), 12);

    XInput input;
    int expected = 0;
    // Below the card, beside it, and just off its rounded corner: within the panel's window, off the card.
    for (const QPoint at : {QPoint(card.center().x(), card.bottom() + 12), QPoint(card.left() - 9, card.center().y()),
                            card.topLeft() + QPoint(1, 1)}) {
        ASSERT_TRUE(view->rect().contains(at));
        ASSERT_FALSE(view->over(at));
        input.clickAt(view->mapToGlobal(at));
        ++expected;
        EXPECT_TRUE(QTest::qWaitFor([&] { return below.presses == expected; }, 5000))
            << "a click at " << at.x() << "," << at.y() << " of the card's window did not reach the window below";
        expected = below.presses;
    }
    EXPECT_FALSE(model.pinned);
    // The card itself takes its clicks: one on the picture holds it.
    input.clickAt(view->thumbnail()->mapToGlobal(view->thumbnail()->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.pinned; }, 5000));
    EXPECT_EQ(below.presses, expected);
    panel.hide();
}

// Where the card opens: on X the pointer's place picks the screen; through XWayland (this program run
// in a Wayland session) the place an X client reads is where the pointer last was over an X window,
// so it is not known and picks nothing.
TEST(CardPointer, KnownOnXAndNotThroughXWayland) {
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    EXPECT_EQ(DisplayPlatform::onXWayland(), wayland);
    const std::optional<QPoint> pointer = CardPanel::pointer();
    EXPECT_EQ(pointer.has_value(), !wayland);
    if (pointer) {
        EXPECT_EQ(*pointer, QCursor::pos());
    }
}

// The card given the keyboard by a click, where no X request names the window that had it before
// (through XWayland a Wayland window; here no window at all): the key or the click that ends the
// choosing takes the card's window off the screen within its own handling, before the application
// hears of the shot's way out, so keys typed right after it go to the window the desktop gives the
// keyboard to, never to the card. The card comes back on screen, in a new window, without the keys,
// and stays where it was also in the toolkit's eyes.
struct WayOut {
    const char* name;
    std::function<void(XInput&, CardPanel&)> act;
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class CardKeysBack : public TempFolders, public ::testing::WithParamInterface<WayOut> {};

bool viewable(xcb_window_t window) {
    xcb_connection_t* c = X11Keys::connection();
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return shown;
}

xcb_window_t inputFocus() {
    xcb_connection_t* c = X11Keys::connection();
    auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    return focus;
}

// The places on the screen where a widget hears the pointer is.
class HoverWatch : public QObject {
public:
    explicit HoverWatch(QWidget* widget) { widget->installEventFilter(this); }
    QList<QPointF> at;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::HoverMove) at << static_cast<QHoverEvent*>(event)->globalPosition();
        return false;
    }
};

// The places a widget is told it moved to.
class MoveWatch : public QObject {
public:
    explicit MoveWatch(QWidget* widget) { widget->installEventFilter(this); }
    QList<QPoint> heard;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move) heard << static_cast<QMoveEvent*>(event)->pos();
        return false;
    }
};

// Where a window's own area is on the screen, as the X server has it.
QPoint rootPosition(QWidget* widget) {
    xcb_connection_t* c = X11Keys::connection();
    auto* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, xcb_window_t(widget->winId()), X11Keys::rootWindow(c), 0, 0), nullptr);
    const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
    free(reply);
    return at;
}

// Whether the card's panel came on the screen and its live card has sprung up there.
bool liveOnScreen(CardPanel* panel) {
    return QTest::qWaitForWindowExposed(panel) &&
           QTest::qWaitFor([&] { return panel->view()->thumbnail()->isVisible(); }, 5000);
}

// A click on the card's picture.
void clickPicture(XInput& input, CardPanel* panel) {
    input.clickAt(panel->view()->thumbnail()->mapToGlobal(panel->view()->thumbnail()->rect().center()));
}

TEST_P(CardKeysBack, TheCardLeavesTheScreenWithinTheKeyOrClickThatEndsTheChoosing) {
    const std::optional<Shot> shot = plainCardShot(scratch() + "/Shot.png");
    ASSERT_TRUE(shot);
    CardController::Services services = plainCardServices(QRect(0, 0, 1280, 800));
    CardController card(Clock::system(), Scheduler::main(), services);
    // Nothing has the keyboard: no window the card could name to give it back to.
    xcb_set_input_focus(X11Keys::connection(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    xcb_flush(X11Keys::connection());

    int ways = 0;
    bool onScreenWhenSent = true;
    xcb_window_t window = XCB_NONE;
    card.present(*shot, {K::clipboard}, 300, HUDCorner::bottomRight, [&](const ShotCard::Result&) {
        ++ways;
        onScreenWhenSent = viewable(window);
    });
    CardPanel* panel = card.panel();
    ASSERT_TRUE(liveOnScreen(panel));
    window = xcb_window_t(panel->winId());
    const QPoint placed = panel->pos();
    XInput input;
    // A click on the picture gives the card the keyboard (the window manager hands the X server's
    // input focus over a little after the toolkit calls it active).
    clickPicture(input, panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isActiveWindow() && inputFocus() == window; }, 5000));

    GetParam().act(input, *panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ways == 1; }, 5000));
    EXPECT_FALSE(onScreenWhenSent) << "the card's window was still on the screen when the choosing ended";
    // The card is back on the screen, in a new window, and the keyboard is not its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && viewable(xcb_window_t(panel->winId())); }, 5000));
    EXPECT_NE(xcb_window_t(panel->winId()), window);
    EXPECT_FALSE(panel->isActiveWindow());
    // Where it was, in the toolkit's eyes as on the screen, whatever place the window manager's
    // framing of the new window passed by: one tells a window where it is with a ConfigureNotify of
    // its own (ICCCM 4.1.5), here the corner of the screen while the window stays where it was.
    xcb_configure_notify_event_t framed{};
    framed.response_type = XCB_CONFIGURE_NOTIFY;
    framed.event = framed.window = xcb_window_t(panel->winId());
    framed.width = uint16_t(panel->width());
    framed.height = uint16_t(panel->height());
    MoveWatch moves(panel);
    xcb_send_event(X11Keys::connection(), 0, framed.window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&framed));
    xcb_flush(X11Keys::connection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves.heard.contains(QPoint(0, 0)); }, 5000))
        << "the toolkit never heard of the passing place";
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->pos() == placed && rootPosition(panel) == placed; }, 5000))
        << "placed at " << placed.x() << "," << placed.y() << "; the toolkit says " << panel->pos().x() << ","
        << panel->pos().y() << ", the X server " << rootPosition(panel).x() << "," << rootPosition(panel).y();
}

// The ways a clicked card's choosing ends by the person's hand.
const auto waysOut =
    ::testing::Values(WayOut{"Escape", [](XInput& input, CardPanel&) { input.key(XK_Escape); }},
                      WayOut{"Return", [](XInput& input, CardPanel&) { input.key(XK_Return); }},
                      WayOut{"SendNow", [](XInput& input, CardPanel& panel) {
                                 QWidget* send = panel.view()->footer()->sendButton();
                                 input.clickAt(send->mapToGlobal(send->rect().center()));
                             }});

INSTANTIATE_TEST_SUITE_P(WaysOut, CardKeysBack, waysOut,
                         [](const auto& info) { return std::string(info.param.name); });

// On X, where the window that had the keyboard before the click is an X window still on the screen:
// the X server's input focus is back in it by the time the application hears of the shot's way out,
// whether a window manager runs or not, and letters typed from then on with no pause all arrive
// there, while the card stays on the screen in its own window.
class CardKeysBackOnX : public TempFolders, public ::testing::WithParamInterface<WayOut> {};

TEST_P(CardKeysBackOnX, TheWindowThatHadTheKeyboardHasItAgainAsTheChoosingEnds) {
    if (DisplayPlatform::onXWayland()) GTEST_SKIP() << "no X request names the window that had the keys";
    QLineEdit typing;
    typing.setWindowTitle("Typing");
    typing.setGeometry(60, 60, 300, 40);
    typing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&typing));
    typing.activateWindow();
    typing.setFocus();
    const xcb_window_t typingWindow = xcb_window_t(typing.winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return typing.isActiveWindow() && inputFocus() == typingWindow; }, 5000));

    const std::optional<Shot> shot = plainCardShot(scratch() + "/Shot.png");
    ASSERT_TRUE(shot);
    CardController card(Clock::system(), Scheduler::main(), plainCardServices(QRect(0, 0, 1280, 800)));
    int ways = 0;
    xcb_window_t focusWhenSent = XCB_NONE;
    card.present(*shot, {K::clipboard}, 300, HUDCorner::bottomRight, [&](const ShotCard::Result&) {
        ++ways;
        focusWhenSent = inputFocus();
    });
    CardPanel* panel = card.panel();
    ASSERT_TRUE(liveOnScreen(panel));
    const xcb_window_t cardWindow = xcb_window_t(panel->winId());
    XInput input;
    clickPicture(input, panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isActiveWindow() && inputFocus() == cardWindow; }, 5000));

    GetParam().act(input, *panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ways == 1; }, 5000));
    EXPECT_EQ(focusWhenSent, typingWindow) << "the keyboard was not back when the choosing ended";
    // At machine pace: typed the moment the way out is heard.
    for (const xcb_keysym_t letter : {XK_a, XK_b, XK_c})
        input.key(letter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return typing.text() == "abc"; }, 5000))
        << "typed right after: \"" << typing.text().toStdString() << "\" arrived";
    // At a person's pace: once the window has the keys in the toolkit's eyes too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return typing.hasFocus() && typing.isActiveWindow(); }, 5000));
    input.key(XK_d);
    EXPECT_TRUE(QTest::qWaitFor([&] { return typing.text() == "abcd"; }, 5000));
    EXPECT_TRUE(viewable(xcb_window_t(panel->winId())));
    EXPECT_FALSE(panel->isActiveWindow());
}

INSTANTIATE_TEST_SUITE_P(WaysOut, CardKeysBackOnX, waysOut,
                         [](const auto& info) { return std::string(info.param.name); });

// Through XWayland, the card that comes up where the pointer rests, as the X server has it (where it
// was last over an X window, such as the settings window), counts down although the pointer is
// reported there once the card is up: a report at the place where the pointer already was is no
// move. On X the card that comes up under the pointer is held.
class CardPointerRests : public TempFolders {};

TEST_F(CardPointerRests, AReportWhereThePointerAlreadyWasLetsTheCardCountDown) {
    if (!DisplayPlatform::onXWayland()) GTEST_SKIP() << "on X the card coming up under the pointer holds it";
    const std::optional<Shot> shot = plainCardShot(scratch() + "/Shot.png");
    ASSERT_TRUE(shot);
    // The top-left corner, away from the middle of the screen where the desktop's own pointer may be.
    // The pointer rests where the card's picture comes up, where the X server has it; no window of
    // this program has heard of it there (the toolkit passes on no report of the pointer at the place
    // it last told of).
    const QRect screen(0, 0, 1280, 800);
    const QPoint rest(CardPanel::margin + CardPanel::size.width() / 2, CardPanel::margin + 60);
    XInput input;
    input.moveTo(rest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == rest; }, 5000));

    CardController card(Clock::system(), Scheduler::main(), plainCardServices(screen));
    int ways = 0;
    card.present(*shot, {K::clipboard}, 3, HUDCorner::topLeft, [&](const ShotCard::Result&) { ++ways; });
    CardPanel* panel = card.panel();
    ASSERT_TRUE(liveOnScreen(panel));
    CardView* view = panel->view();
    ASSERT_TRUE(view->over(view->mapFromGlobal(rest))) << "the pointer does not rest on the card";
    // The pointer reported where it rests, as XWayland may do once a window comes up under it: put
    // there again until the card hears of it (XWayland passes it on once its window is entered).
    HoverWatch reports(view);
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, [&] { input.moveTo(rest); });
    again.start(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.at.contains(QPointF(rest)); }, 5000))
        << "the card never heard of the pointer";
    again.stop();
    ASSERT_EQ(ways, 0) << "the card was sent before it heard of the pointer";
    EXPECT_FALSE(card.model().hovering);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ways == 1; }, 10000)) << "the card was held";
    card.hide();
}

// The help of the card's parts, with the card not the active window (it never is until clicked):
// the pointer resting on a part shows that part's help next to the pointer, on the screen, while the
// window that has the keyboard keeps it. A locked keyring and a Link not set up say different things.
struct HelpCase {
    const char* part;
    std::function<QWidget*(CardView&)> widget;
    std::function<void(CardModel&)> state; // what the model is while the pointer rests there
};

void PrintTo(const HelpCase& help, std::ostream* out) {
    *out << help.part;
}

// The help shown now (nothing while none is on the screen).
QWidget* helpShown() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) return top;
    return nullptr;
}

class CardHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(CardHelp, ShowsWhereThePointerRestsWhileAnotherWindowHasTheKeyboard) {
    QLineEdit typing;
    typing.setWindowTitle("Typing");
    typing.setGeometry(700, 60, 300, 40);
    typing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&typing));
    typing.activateWindow();
    typing.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return typing.isActiveWindow(); }, 5000));

    CardModel model;
    model.visible = true;
    model.on = {K::clipboard};
    model.unready = {K::link};
    GetParam().state(model);
    CardPanel panel(model, CardPanel::compositorRunning(), Clock::system(), Scheduler::main());
    panel.move(100, 80);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    CardView* view = panel.view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->thumbnail()->isVisible(); }, 5000));
    QWidget* part = GetParam().widget(*view);
    ASSERT_TRUE(part->isVisible());
    const QString help = part->toolTip();
    ASSERT_FALSE(help.isEmpty());

    XInput input;
    const QPoint at = part->mapToGlobal(part->rect().center());
    // Onto the part in a few steps, as a hand brings it, then at rest there.
    for (int step = 4; step >= 0; --step)
        input.moveTo(at + QPoint(step * 3, step * 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return helpShown() && QToolTip::text() == help; }, 5000))
        << "no help at the pointer; shown: \"" << QToolTip::text().toStdString() << "\"";
    if (QWidget* tip = helpShown()) {
        // Beside the pointer, and on the screen as the X server has it.
        const QRect near = QRect(at, QSize(1, 1)).adjusted(-48, -48, 48, 48);
        EXPECT_TRUE(tip->geometry().intersects(near))
            << "the help is at " << tip->x() << "," << tip->y() << ", the pointer at " << at.x() << "," << at.y();
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewable(xcb_window_t(tip->windowHandle()->winId())); }, 5000));
    }
    // The card did not take the keyboard to show it.
    EXPECT_FALSE(panel.isActiveWindow());
    EXPECT_TRUE(typing.isActiveWindow());
    if (!DisplayPlatform::onXWayland()) {
        EXPECT_EQ(inputFocus(), xcb_window_t(typing.winId()));
        input.key(XK_a);
        EXPECT_TRUE(QTest::qWaitFor([&] { return typing.text() == "a"; }, 5000)) << "a letter typed went elsewhere";
    }
    // The pointer leaves the card: its help goes.
    input.moveTo(QPoint(typing.geometry().center()));
    EXPECT_TRUE(QTest::qWaitFor([] { return !helpShown(); }, 5000));
    panel.hide();
}

INSTANTIATE_TEST_SUITE_P(
    Parts, CardHelp,
    ::testing::Values(
        HelpCase{"LinkNotSetUp", [](CardView& v) -> QWidget* { return v.chip(K::link); }, [](CardModel&) {}},
        HelpCase{"LinkKeyringLocked", [](CardView& v) -> QWidget* { return v.chip(K::link); },
                 [](CardModel& m) { m.keyring = CardModel::Keyring::locked; }},
        HelpCase{"ChipOff", [](CardView& v) -> QWidget* { return v.chip(K::photos); }, [](CardModel&) {}},
        HelpCase{"ChipPrivate", [](CardView& v) -> QWidget* { return v.chip(K::folder); },
                 [](CardModel& m) { m.isPrivate = true; }},
        HelpCase{"Picture", [](CardView& v) -> QWidget* { return v.thumbnail(); }, [](CardModel&) {}},
        HelpCase{"KeepTick", [](CardView& v) -> QWidget* { return v.footer()->tick(CardFooter::Tick::keep); },
                 [](CardModel&) {}},
        HelpCase{"ForgetButton", [](CardView& v) -> QWidget* { return v.footer()->forgetButton(); },
                 [](CardModel&) {}}),
    [](const auto& info) { return std::string(info.param.part); });

// Under KWin through XWayland: the window of a set-up started on a card that the person clicked
// closes, and KWin hands the keyboard on without ever picking the card, which stays on the screen
// in its own window meanwhile (nothing of the card's reaches the window manager before the closing).
class SetUpClosesUnderKWin : public TempFolders {};

// Whether `widget` was hidden since the watch began.
class HideWatch : public QObject {
public:
    explicit HideWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool hidden = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) hidden = true;
        return false;
    }
};

TEST_F(SetUpClosesUnderKWin, TheCardStaysOnTheScreenAndKWinNeverHandsItTheKeyboard) {
    if (!DisplayPlatform::onXWayland() || qgetenv("VANTREL_SESSION_COMPOSITOR") != "kwin")
        GTEST_SKIP() << "only KWin through XWayland passes the card over as the set-up's window closes";
    xcb_connection_t* c = X11Keys::connection();
    const std::optional<Shot> shot = plainCardShot(scratch() + "/Shot.png");
    ASSERT_TRUE(shot);
    QWidget setUpWindow;
    setUpWindow.setWindowTitle(QStringLiteral("Set-up"));
    setUpWindow.setGeometry(60, 60, 420, 320);
    CardController::Services services = plainCardServices(QRect(0, 0, 1280, 800));
    services.openDestinations = [&setUpWindow](DestinationKind) {
        setUpWindow.show();
        return &setUpWindow;
    };
    CardController card(Clock::system(), Scheduler::main(), services);
    card.present(*shot, {K::clipboard}, 300, HUDCorner::bottomRight, [](const ShotCard::Result&) {});
    CardPanel* panel = card.panel();
    ASSERT_TRUE(liveOnScreen(panel));
    const xcb_window_t cardWindow = xcb_window_t(panel->winId());
    // The card clicked, as on its dashed chip: the window manager made it active before the set-up's.
    XInput input;
    clickPicture(input, panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return X11Keys::activeWindow(c) == std::optional<quint32>(cardWindow); }, 5000))
        << "the clicked card never became active";
    card.model().onSetUp(K::dropbox);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setUpWindow));
    const xcb_window_t setUp = xcb_window_t(setUpWindow.winId());
    // Made active as a pager asks, which no rule against focus stealing holds back.
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = setUp;
    activate.type = X11Keys::atom(c, "_NET_ACTIVE_WINDOW");
    activate.data.data32[0] = 2;
    xcb_send_event(c, 0, X11Keys::rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&activate));
    xcb_flush(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return X11Keys::activeWindow(c) == std::optional<quint32>(setUp); }, 10000))
        << "the set-up's window never became active";

    HideWatch hides(panel);
    setUpWindow.close();
    // KWin names the window it handed the keyboard on to as it lets go of the set-up's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return X11Keys::activeWindow(c) != std::optional<quint32>(setUp); }, 10000))
        << "KWin never let go of the set-up's window";
    EXPECT_NE(X11Keys::activeWindow(c), std::optional<quint32>(cardWindow)) << "KWin handed the card the keyboard";
    EXPECT_FALSE(hides.hidden) << "the card left the screen while the set-up's window closed";
    EXPECT_EQ(xcb_window_t(panel->winId()), cardWindow);
    EXPECT_TRUE(viewable(cardWindow));
    // The toolkit hears of the hand-over after the window manager names it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isActiveWindow(); }, 5000)) << "the card still takes keys";
}

INSTANTIATE_TEST_SUITE_P(Compositor, CardCorners, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? "WithCompositor" : "WithoutCompositor";
});

} // namespace
