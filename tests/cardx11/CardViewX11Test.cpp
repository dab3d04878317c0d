// The card's view in a plain window on a real X server, driven by the pointer and the keyboard
// through XTest: hover holds the countdown, clicks flip chips, pin the card and press buttons, the
// digits and Return reach the card, and dragging the picture gives another window the shot's file.
#include "card/CardChip.h"
#include "card/CardFooterView.h"
#include "card/CardThumbnail.h"
#include "card/CardTick.h"
#include "card/CardView.h"
#include "deck/DeckButton.h"

#include "TestEnv.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xcb/xcb_keysyms.h>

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
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()), int16_t(at.y()), 0);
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
        if (step <= 10) input.moveTo(from + (to - from) * step / 10);
        else if (step == 12) input.release();
    });
    mover.start(30);
    EXPECT_TRUE(waitFor([&] { return !target.dropped.isEmpty(); }));
    mover.stop();
    input.release();
    EXPECT_EQ(target.dropped, QList<QUrl>{QUrl::fromLocalFile(model.shot->url)});
    EXPECT_FALSE(model.pinned); // a drag is not a click
}

} // namespace
