#pragma once

#include "settings/LogListModel.h"

#include <QWidget>

class AppModel;
class Card;
class DeckButton;
class DeckLabel;
class DeckSegmented;
class KeySentence;
class LogLock;
class QStackedLayout;
class ShotList;

// The settings window's Shot Log page: the routed shots by day, behind the log's lock. While the
// lock is closed the page shows only the locked view, which asks for the owner's password as soon
// as it is shown; once open, the window of days, the kept copies' size and the list of shots (or
// "No shots yet").
class LogPane : public QWidget {
    Q_OBJECT
public:
    // The page over the application's model, Shot Log and lock.
    explicit LogPane(QWidget* parent = nullptr);
    // The page over a model and the list's services (its lock among them).
    LogPane(AppModel& model, LogListModel::Services services, QWidget* parent = nullptr);

    // Whether the locked view is the one shown.
    bool showsLocked() const;
    // Whether the empty state ("No shots yet") is shown in the open view.
    bool showsEmpty() const;
    LogListModel& list() const { return *m_list; }
    ShotList* rows() const { return m_rows; }
    DeckSegmented* windowChoice() const { return m_window; }
    // The failure sentence under the locked view's explanation (empty when none is shown).
    QString failureShown() const;

    // The sentence of the empty Shot Log, from the desktop's selection-capture shortcut.
    static QString firstShot();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeLocked();
    QWidget* makeOpen();
    void gateChanged();
    void refresh();
    void ask();
    bool gateOpen() const;

    AppModel& m_model;
    LogLock* m_lock;
    LogListModel* m_list;
    QStackedLayout* m_views = nullptr;
    QWidget* m_locked = nullptr;
    QWidget* m_open = nullptr;
    DeckLabel* m_failure = nullptr;
    DeckButton* m_unlock = nullptr;
    DeckLabel* m_cannotAsk = nullptr;
    DeckSegmented* m_window = nullptr;
    DeckLabel* m_recentHolds = nullptr;
    QStackedLayout* m_content = nullptr;
    Card* m_empty = nullptr;
    KeySentence* m_firstShot = nullptr;
    ShotList* m_rows = nullptr;
    bool m_openShown = false;
};
