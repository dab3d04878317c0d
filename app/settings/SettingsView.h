#pragma once

#include "model/SettingsPane.h"

#include <QAbstractButton>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include "deck/DeckAccessible.h"

class AppModel;
class DeckLabel;
#include "settings/HelpSheet.h"
class LogLock;
class ScrollPage;
class QVBoxLayout;
class SettingsState;

// One row of the settings window's rail: the pane's symbol and label; pressed, it shows the pane.
class RailRow : public QAbstractButton, public DeckAccessibleControl {
    Q_OBJECT
public:
    RailRow(SettingsPane pane, QWidget* parent = nullptr);

    SettingsPane pane() const { return m_pane; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    // Whether the focus ring shows: only for focus reached by keys.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::PageTab; }
    void accessibleStates(QAccessible::State& state) const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void focusInEvent(QFocusEvent* event) override;

private:
    SettingsPane m_pane;
    bool m_selected = false;
    bool m_keyboardFocus = false; // the focus ring shows only for focus reached by keys
};

// The settings window's content: the dark rail with the masthead and a row per pane, the page of
// the pane on screen with its title in a scrolling column, and the footer with the pane's line and
// its help link. It follows `state` (the pane, the help sheet) and the model's pane requests. Pages
// are made the first time they are shown and kept.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // `lock` is the Shot Log's gate for the General page (none: the process's gate, at first use).
    SettingsView(AppModel& model, SettingsState& state, LogLock* lock = nullptr, QWidget* parent = nullptr);

    // The page of a pane when it has been made.
    QWidget* page(SettingsPane pane) const { return m_pages.value(pane); }
    QWidget* currentPage() const { return page(m_shown); }
    RailRow* railRow(SettingsPane pane) const { return m_rows.value(pane); }
    QAbstractButton* helpLink() const { return m_helpLink; }
    HelpSheet* helpSheet() const { return m_sheet; }
    DeckLabel* pageTitle() const { return m_title; }
    DeckLabel* blurb() const { return m_blurb; }
    ScrollPage* scrollArea() const { return m_scroll; }

    // Scrolls the page on screen to its top, or to a part of it (its object name: the
    // Destinations page's cards are "destination-" and the destination's raw value). A control of
    // the page that keeps the keyboard's focus out of sight then hands it to the page's rail row.
    void scrollToTop();
    void revealSection(const QString& section);

    static constexpr int railWidth = 200;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    QWidget* buildRail();
    QWidget* buildFooter();
    void showPane(SettingsPane pane);
    void paneChanged(SettingsPane pane);
    void helpChanged();
    void takePendingPane();
    void keepFocusInSight();

    AppModel& m_model;
    SettingsState& m_state;
    LogLock* m_lock;
    QMap<SettingsPane, RailRow*> m_rows;
    QMap<SettingsPane, QWidget*> m_pages;
    SettingsPane m_shown = SettingsPane::general;
    ScrollPage* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    DeckLabel* m_title = nullptr;
    DeckLabel* m_blurb = nullptr;
    QAbstractButton* m_helpLink = nullptr;
    QPointer<HelpSheet> m_sheet;
    bool m_seen = false;
};
