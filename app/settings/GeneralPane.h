#pragma once

#include "platform/DesktopTraits.h"

#include <QWidget>

class AppModel;
class Card;
class DeckButton;
class DeckSegmented;
class DeckSelect;
class DeckSwitch;
class LogLock;
class DeckQuestion;
class Row;

// The settings window's General page: the look of the windows, starting at login and showing in
// the taskbar, how the card behaves, how long kept copies and the Shot Log live, and the Shot Log's
// lock; and, while it cannot be kept on disk, that the delivery journal lives in memory alone, and
// while the inbox cannot be watched, that no shot reaches it. Every control writes the live settings
// through the model, and follows them as they change from anywhere.
class GeneralPane : public QWidget {
    Q_OBJECT
public:
    // `lock` is the Shot Log's gate (none: the process's gate, at its first use).
    explicit GeneralPane(AppModel& model, LogLock* lock = nullptr, QWidget* parent = nullptr);

    // "Delete every kept shot?" as a sheet; Delete All deletes every kept copy.
    DeckQuestion* confirmDeleteAll();
    // "Open the Shot Log without asking?" as a sheet; Stop Asking turns asking off, which the gate
    // allows only while it is unlocked.
    DeckQuestion* confirmUnlockOff();

    // The size line's value: the bytes of the kept copies in a decimal file size ("12.4 MB").
    static QString recentSize(qint64 bytes);
    // The taskbar switch's detail on `desktop`: the panel item stays either way, where there is one.
    static QString dockDetail(const DesktopTraits& desktop);

    DeckSegmented* appearance() const { return m_appearance; }
    DeckSwitch* launchSwitch() const { return m_launch; }
    DeckButton* openLoginItems() const { return m_openLoginItems; }
    DeckSwitch* dockSwitch() const { return m_dock; }
    DeckSelect* secondsSelect() const { return m_seconds; }
    DeckSelect* cornerSelect() const { return m_corner; }
    DeckSwitch* soundSwitch() const { return m_sound; }
    DeckSelect* keepSelect() const { return m_keep; }
    DeckSelect* daysSelect() const { return m_days; }
    DeckSelect* countSelect() const { return m_count; }
    DeckSelect* logDaysSelect() const { return m_logDays; }
    DeckSwitch* askSwitch() const { return m_ask; }
    DeckSelect* graceSelect() const { return m_grace; }
    Row* daysRow() const { return m_daysRow; }
    Row* countRow() const { return m_countRow; }
    Row* recentRow() const { return m_recentRow; }
    Row* graceRow() const { return m_graceRow; }
    Row* launchRow() const { return m_launchRow; }
    // Shown only while the delivery journal lives in memory alone (AppModel::journalInMemory()).
    Row* journalRow() const { return m_journalRow; }
    // Shown only while the inbox cannot be watched (AppModel::inboxUnwatched()).
    Row* inboxRow() const { return m_inboxRow; }

public Q_SLOTS:
    // Reads every row again from the model.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    LogLock& lock();
    void askSwitched(bool on);

    AppModel& m_model;
    LogLock* m_lock;
    DeckSegmented* m_appearance = nullptr;
    Row* m_launchRow = nullptr;
    DeckSwitch* m_launch = nullptr;
    DeckButton* m_openLoginItems = nullptr;
    DeckSwitch* m_dock = nullptr;
    DeckSelect* m_seconds = nullptr;
    DeckSelect* m_corner = nullptr;
    DeckSwitch* m_sound = nullptr;
    DeckSelect* m_keep = nullptr;
    Row* m_daysRow = nullptr;
    DeckSelect* m_days = nullptr;
    Row* m_countRow = nullptr;
    DeckSelect* m_count = nullptr;
    Row* m_recentRow = nullptr;
    DeckSelect* m_logDays = nullptr;
    DeckSwitch* m_ask = nullptr;
    Row* m_graceRow = nullptr;
    DeckSelect* m_grace = nullptr;
    Row* m_journalRow = nullptr;
    Row* m_inboxRow = nullptr;
};
