#pragma once

#include "model/WelcomePane.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class WelcomeState;
class WelcomeView;

// The tour's window: a fixed-size window whose Escape key closes it, unless one of its dialogs or
// other child windows is showing. Every close, by any means, is reported through `closing`.
class EscapableWindow : public QWidget {
    Q_OBJECT
public:
    explicit EscapableWindow(std::function<void()> closing, QWidget* parent = nullptr);
    // Whether a dialog or another window of this window is showing.
    bool hasVisibleChildWindow() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_closing;
};

// The welcome tour's window controller, one per process. The window is made at the first show and
// kept: closing only hides it, and the next show reuses it with its state.
class WelcomeWindow {
public:
    static WelcomeWindow& shared();

    // The content height that "--welcome-height" asks for; nothing for the usual 638.
    static std::optional<double>& photographHeight();
    // The content height used: photographHeight() kept between 360 and 2400 points, else 638.
    static int contentHeight();

    // Shows the tour; with a step, moves to it. When the window was hidden it is made (first time),
    // its state refreshed, sized 720 wide by contentHeight() and centred, and "welcome-shown" is
    // recorded with the step on screen. Always brings it to the front and restarts the 1.5 s
    // recheck of the Photos access and the Dropbox and iCloud Drive folders. Without a widget
    // application (tests) no window is made: the step moves and the record is made.
    void show(std::optional<WelcomePane> startAt = std::nullopt);

    // How the window is being left, recorded when it closes: "closed", "finish" or "skip".
    const QString& route() const { return m_route; }
    void setRoute(const QString& route) { m_route = route; }
    // Closes the window when it is open.
    void close();

    // Where a window whose frame is `frame` stands beside a card at `card` within `available`: the
    // frame's own place when they do not overlap; else beside the card, on the side with more room
    // (left or right, else above or below), kept on the screen.
    static QPoint besideCard(const QRect& frame, const QRect& card, const QRect& available);

    WelcomeState& state();
    WelcomePane step() const;
    bool isVisible() const;
    QWidget* window() const { return m_window; }

private:
    WelcomeWindow();
    ~WelcomeWindow();
    void build();
    void windowWillClose();
    void standBeside(const QRect& card);

    std::unique_ptr<WelcomeState> m_state;
    QPointer<EscapableWindow> m_window;
    QPointer<WelcomeView> m_view;
    QPointer<QTimer> m_recheck;
    QString m_route = QStringLiteral("closed");
};
