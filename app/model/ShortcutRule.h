#pragma once

#include "platform/DesktopTraits.h"
#include "platform/HotKeyBackend.h"
#include "records/AppSettings.h"
#include "records/KeyCombo.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Which keys may become one of the application's shortcuts: the rule of the Capture page's shortcut
// recorder, which also decides the keys a person gives a shortcut on the desktop's own shortcut
// page. In this order: a key without any modifier is refused (named the window manager's where it
// holds the key); so is a key the settings cannot name;
// Shift alone with a key that types or edits text (typesText); a combination the desktop holds for its
// screenshots; one of the application's own shortcuts other than the one being set; and last one
// that another program or the desktop's shortcut service holds, as the service answers (which may
// come later). Main thread only.
namespace ShortcutRule {

// The desktop's screenshot keys and where they come from ("gnome", "kde", "stock",
// "preferences").
struct SystemKeys {
    QList<KeyCombo> held;
    QString source;
    // Whether the desktop of this session really holds `held`: GNOME's own settings or the
    // preferences. Not so for KDE's keys, nor for the stock set or GNOME Shell's settings on another
    // desktop: there a key of the list is refused only when it is really taken (the answer of the
    // desktop's shortcut service, which on KDE names the shortcut that holds it).
    bool sure = true;
    // The session's desktop ("gnome", "kde" or ""), whose shortcut page the refusals name.
    QString desktop;
    // What answers the desktop's screenshot keys on this X display (KeyTakers), for naming the
    // window manager where it holds a key given.
    QList<DesktopTraits::KeyTaker> takers;
};
// The desktop's keys as MacShortcuts reads them now.
SystemKeys readSystemKeys();

// What the rule weighs keys against.
struct Context {
    AppSettings settings;
    // The keys of the shortcut being set now: given again, they are kept without asking anyone.
    std::optional<KeyCombo> current;
    SystemKeys system;
};

// The rule's word: the combination to take, or the sentence (in key-sentence markup) that refuses
// the keys.
struct Verdict {
    std::optional<KeyCombo> take;
    std::optional<QString> refusal;
};

// Asks whether a combination is free (the desktop's shortcut service, or X key grabs), answering
// once, at once or later.
using Ask = std::function<void(const KeyCombo&, HotKeyBackend::Answer)>;

// Decides `code` (the settings key code; nothing for a key the settings cannot name) pressed with
// the KeyCombo flags `modifiers`: `done` runs once with the verdict, at once, or when `ask` answers.
void judge(std::optional<quint16> code, quint64 modifiers, const Context& context, const Ask& ask,
           std::function<void(const Verdict&)> done);

// Whether `combo` is Shift alone with a key that types or edits text (KeyCombo::isTextKey): pressed
// in any program, such keys are typing. Shift with a function key or PrintScreen is a shortcut.
bool typesText(const KeyCombo& combo);

// The refusals of the rule's own.
QString holdModifier();
QString shiftTypes(const KeyCombo& combo);
QString ownShortcut(const KeyCombo& combo);
QString unnamedKey();
// A combination the desktop holds for its screenshots, with where to turn it off on the session's
// desktop ("gnome", "kde"; on any other, which has no such page, it names none).
QString desktopHolds(const KeyCombo& combo, const QString& desktop);

} // namespace ShortcutRule
