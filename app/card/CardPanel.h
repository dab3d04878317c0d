#pragma once

#include "platform/Clock.h"
#include "records/SettingsRecords.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

class CardModel;
class CardView;
class KeyCatcher;

// The card's window: a frameless tool window that stays above other windows and comes up without
// taking the focus, but takes the key focus when the user clicks it, so Return, Escape and the
// digits reach the card's key catcher. It hosts the card's view over its whole area and tells the
// model when the pointer is over it; the help of the card's parts shows where the pointer rests,
// whether the card has the keyboard or not. With a compositing manager it is translucent and the view
// draws the card's shadow, which clicks pass through to the window below; without one, a window
// shape cut to the card keeps the corners from showing black. It shows on every workspace, so a shot taken on another one still finds its card,
// and has no entry in the taskbar, the pager or the window switcher.
class CardPanel : public QWidget, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The card's area within the panel; the card rests against the edge nearest its corner. With a
    // compositor the panel is larger by the view's shadow margins.
    static constexpr QSize size{360, 434};
    // Space between the panel and the edges of the screen's available area.
    static constexpr int margin = 14;

    // `composited`: whether a compositing manager draws the translucent parts. The view's spring
    // runs on `clock` and `scheduler`.
    CardPanel(CardModel& model, bool composited, Clock& clock, Scheduler& scheduler,
              QWidget* parent = nullptr);
    ~CardPanel() override;

    CardView* view() const { return m_view; }
    KeyCatcher* keys() const { return m_keys; }
    bool composited() const { return m_composited; }

    // Whether a compositing manager runs on the display (an owner of _NET_WM_CM_S<screen>); true on
    // platforms other than X11.
    static bool compositorRunning();

    // One screen as placement sees it.
    struct Screen {
        QRect geometry;  // the whole screen
        QRect available; // without panels and docks
    };
    // The available area of the screen under `pointer`: the first screen whose geometry holds it,
    // else (also where the pointer's place is not known) the primary screen (index `primary`), else
    // the first; nothing without screens.
    static std::optional<QRect> areaFor(std::optional<QPoint> pointer, const QList<Screen>& screens, int primary);
    // The top-left corner of the card's area in `available` for `corner`, `margin` from both edges.
    static QPoint origin(const QRect& available, QSize panel, HUDCorner corner);
    // Moves the panel so that the card's area sits at `origin` in `available` for `corner`.
    void place(const QRect& available, HUDCorner corner);
    // Where the card's area is on the screen.
    QRect areaOnScreen() const;
    // The screens of the application, and the index of the primary one.
    static QList<Screen> screens(int* primary);
    // Where the pointer is on the screen; nothing where that cannot be known (through XWayland the
    // position an X client reads is where the pointer last was over an X window).
    static std::optional<QPoint> pointer();

    // The card stops choosing: when it is the window that receives keys (a click made it so), the
    // keyboard goes back at once to the window that had it before, while the card stays on screen
    // (through XWayland its window leaves the screen at once, and the card comes back in a new
    // window, with its states, once the key or click that got here has been handled).
    void giveBackKeyboard();
    // Takes the card's window off the screen while another window of the application closes, and
    // stepBack() shows it again in a new window: the window manager, which gives the keyboard to the
    // topmost window or to the one active last when a window closes, can then never pick the card.
    void stepAside();
    void stepBack();
    // Whether the window manager passes the card over when it hands the keyboard on from a window
    // that closes, so that the card needs not step aside meanwhile: KWin through XWayland, which
    // leaves the card, a utility window there, out of the windows it hands the keyboard to. Known
    // once the card has been shown.
    bool passedOverOnClose() const { return m_passedOverOnClose; }

    // Cuts the window to the card's shape when there is no compositing manager; with one, the
    // window takes clicks only within the card's shape (X11), and the shadow around it lets them through.
    void updateShape();

    // Off the screen: gives back the native window with its backing store and the view's cached
    // pictures. The next show makes a new window.
    void release();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Through XWayland: tells the view whether the pointer moving now is an absolute one.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeFocus();
    // Through XWayland, after the card's window left the screen to give the keyboard back: shows the
    // card again in a new window.
    void renewWindow();
    // The X window that has the keyboard now (the window manager's active window, else the input
    // focus); 0 when there is none or it is not an X window (a Wayland one, through XWayland).
    static quint32 keyboardHolder();
    // Keeps the window that has the keyboard, unless it is the card itself.
    void rememberKeyboardHolder();
    // Asks the window manager to show the card on every workspace and to leave it out of the
    // taskbar, the pager and the window switcher (X11).
    void setWindowManagerStates();

    CardModel& m_model;
    bool m_composited;
    // Whether the pointer's position can be known (not through XWayland).
    bool m_pointerKnown;
    CardView* m_view = nullptr;
    KeyCatcher* m_keys = nullptr;
    // The X window that had the keys before the card (0: none, or one that is not an X window).
    quint32 m_keyboardBefore = 0;
    // The card's window left the screen to give the keyboard back and is to come back.
    bool m_renewPending = false;
    // Off the screen until stepBack(), and where the card comes back.
    bool m_aside = false;
    std::optional<QPoint> m_returnTo;
    // What passedOverOnClose() tells, as the window manager was when the card was last shown.
    bool m_passedOverOnClose = false;
    // The X Input extension's major opcode, where the pointer's kind is followed (0: not followed).
    quint8 m_xinput = 0;
};
