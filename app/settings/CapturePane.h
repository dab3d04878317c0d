#pragma once

#include "model/ShortcutRefusal.h"

#include "intake/Capture.h"
#include "platform/DesktopTraits.h"
#include "model/HelpTopic.h"

#include <QList>
#include <QWidget>

class AppModel;
class Card;
class DeckButton;
class DeckLabel;
class DeckSwitch;
class Row;
class ShortcutField;
class Stack;

// The settings window's Capture page: whether the desktop's screenshots are caught at all (and the
// pause that stops it for a while), the screenshot program's own thumbnail, recordings, Dropbox
// taking the shots first, and Vantrel's own capture shortcuts. Every control writes the live
// settings through the model, and every text follows the model and the desktop's keys.
class CapturePane : public QWidget {
    Q_OBJECT
public:
    explicit CapturePane(AppModel& model, QWidget* parent = nullptr);

    // The catching switch's words while it is on: every shot to the card where the desktop's keys are
    // caught, only those of the keys named where some are, and Vantrel's own shortcuts where none is.
    static QString routeOnDetail(const DesktopTraits& desktop);
    // "Another app holds: Capture Selection, Capture Window. Choose other keys."; empty for none.
    static QString refusedLine(const QList<Capture::Mode>& refused);
    // The same with the reason of each refusal, on the session's desktop `desktop`.
    static QString refusedLine(const QList<Capture::Mode>& refused, const ShortcutRefusal::Why& why,
                               const QString& desktop);
    // The name of a capture mode's row.
    static QString modeTitle(Capture::Mode mode);
    // The detail under a capture's shortcut: what the capture asks of the person on this desktop.
    static QString modeDetail(Capture::Mode mode, const DesktopTraits& desktop);

    Card* screenshotsCard() const { return m_screenshots; }
    Card* shortcutsCard() const { return m_shortcuts; }
    Row* routeRow() const { return m_routeRow; }
    Row* pausedRow() const { return m_pausedRow; }
    Row* thumbnailRow() const { return m_thumbnailRow; }
    Row* recordingsRow() const { return m_recordingsRow; }
    Stack* dropboxNotice() const { return m_dropbox; }
    Stack* refusedNotice() const { return m_refused; }
    // Why keys given on the desktop's own shortcut page were not taken (HotKeys::desktopRefusals).
    Stack* desktopNotice() const { return m_desktopRefused; }
    // What does not work while Vantrel is a Wayland client itself; shown only then.
    Stack* waylandNotice() const { return m_wayland; }
    DeckSwitch* routeSwitch() const { return m_route; }
    DeckSwitch* thumbnailSwitch() const { return m_thumbnail; }
    DeckSwitch* recordingsSwitch() const { return m_recordings; }
    DeckButton* resumeButton() const { return m_resume; }
    DeckButton* dropboxButton() const { return m_dropboxButton; }
    ShortcutField* field(Capture::Mode mode) const;

Q_SIGNALS:
    // A help page was asked for over the page ("How to stop it" asks for Dropbox's).
    void helpAsked(HelpTopic topic);

public Q_SLOTS:
    // Reads every row again from the model and the desktop's keys.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppModel& m_model;
    Card* m_screenshots = nullptr;
    Card* m_shortcuts = nullptr;
    Row* m_routeRow = nullptr;
    DeckSwitch* m_route = nullptr;
    Row* m_pausedRow = nullptr;
    DeckButton* m_resume = nullptr;
    Row* m_thumbnailRow = nullptr;
    DeckSwitch* m_thumbnail = nullptr;
    Row* m_recordingsRow = nullptr;
    DeckSwitch* m_recordings = nullptr;
    Stack* m_dropbox = nullptr;
    DeckButton* m_dropboxButton = nullptr;
    QList<ShortcutField*> m_fields; // selection, window, screen
    Stack* m_refused = nullptr;
    Stack* m_desktopRefused = nullptr;
    Stack* m_wayland = nullptr;
};
