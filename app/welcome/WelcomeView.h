#pragma once

#include "model/WelcomePane.h"

#include <QAbstractButton>
#include <QWidget>

#include "deck/DeckAccessible.h"

#include <functional>

class AppModel;
class DeckButton;
class DeckLabel;
class QHBoxLayout;
class ScrollPage;
class WelcomeState;

// One step's chip on the tour's rail: its number (a check mark once passed) and its title, on the
// board colour; the step on screen is highlighted. A click moves the tour there.
class StepChip : public QAbstractButton, public DeckAccessibleControl {
    Q_OBJECT
public:
    StepChip(WelcomePane step, QWidget* parent = nullptr);
    WelcomePane step() const { return m_step; }
    // Which step is on screen.
    void setCurrent(WelcomePane current);
    // "✓" for a passed step, else the step's number.
    QString glyph() const;
    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    void accessibleStates(QAccessible::State& state) const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString&) override { click(); }

    // Whether the focus ring shows: only for focus reached by keys.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    WelcomePane m_step;
    WelcomePane m_current = WelcomePane::welcome;
    bool m_keyboardFocus = false;
};

// The whole content of the tour window: the rail with the product, "Welcome Tour" and a chip per
// step; the step's pane in a scrolling area; the footer with the step count and the buttons that
// move through the tour or leave it. `leave` closes the window with a route ("skip" or "finish").
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    WelcomeView(AppModel& model, WelcomeState& state, std::function<void(const QString& route)> leave,
                QWidget* parent = nullptr);

    QList<StepChip*> chips() const { return m_chips; }
    QWidget* pane() const { return m_pane; }
    ScrollPage* scrollArea() const { return m_scroll; }
    // The footer's buttons shown now, in order.
    QList<DeckButton*> footerButtons() const;
    QString stepCount() const;
    // Makes the step's pane afresh (the window is shown again: its fields show the state as
    // refreshed, the Link secret read again from the keyring among them).
    void reloadPane();

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildRail();
    QWidget* buildFooter();
    void showPane();
    void follow();
    // Return: Continue or Finish, when shown.
    void defaultAction();
    QList<DeckButton*> footerButtonsAll() const;
    // The keyboard focus on the step's own button: Finish, Continue or Skip for Now.
    void focusDefaultButton();
    // Whether `focused` is a chip that holds the keyboard without having been reached by keys.
    bool stray(const QWidget* focused) const;

    AppModel& m_model;
    WelcomeState& m_state;
    std::function<void(const QString&)> m_leave;
    QWidget* m_header = nullptr;
    QList<StepChip*> m_chips;
    ScrollPage* m_scroll = nullptr;
    QWidget* m_pane = nullptr;
    std::optional<WelcomePane> m_paneStep;
    DeckButton* m_skipTour = nullptr;
    DeckLabel* m_count = nullptr;
    DeckButton* m_back = nullptr;
    DeckButton* m_finish = nullptr;
    DeckButton* m_skipForNow = nullptr;
    DeckButton* m_continue = nullptr;
};
