/*
 * Settles whether pressed keys may become a shortcut and words the refusal when they may not. The
 * caller fills a Context, whose system part can come from readSystemKeys(), and hands it to
 * judge(), which returns at the first check that decides. Only a combination that passes them goes
 * on to `ask`, so the verdict can arrive after judge() has returned. The sentences mark keys with
 * [[ ]], and no state is kept between calls.
 */
#include "model/ShortcutRule.h"

#include "intake/DesktopShortcuts.h"
#include "intake/MacShortcuts.h"
#include "model/ShortcutRefusal.h"
#include "platform/DesktopHotKeys.h"
#include "records/Branding.h"

namespace ShortcutRule {

SystemKeys readSystemKeys() {
    SystemKeys keys;
    keys.held = MacShortcuts::held();
    const DesktopShortcuts::Keys desktop = DesktopShortcuts::read();
    // MacShortcuts::held() gives the keys without their origin, so it is inferred: a list equal to
    // the desktop's own takes the desktop's source, a different one counts as "preferences". The
    // comparison heeds order too.
    keys.source = keys.held == desktop.held ? desktop.source : QStringLiteral("preferences");
    keys.desktop = DesktopHotKeys::sessionDesktop();
    keys.takers = DesktopTraits::current().keyTakers;
    // KDE's keys are held only where its shortcut service holds them: a key its settings file or
    // Spectacle's defaults name may belong to none (Spectacle not installed, or the key given up),
    // and the service tells who holds a key.
    const bool gnomeKeys = keys.source == QLatin1String("gnome") || keys.source == QLatin1String("stock");
    // With source "stock" the list is sure on "gnome" but not on "kde" or an unnamed desktop;
    // there judge() skips its held check and leaves the key to `ask`.
    keys.sure =
        keys.source == QLatin1String("preferences") || (gnomeKeys && keys.desktop == QLatin1String("gnome"));
    return keys;
}

QString holdModifier() {
    return QStringLiteral("Hold [[\u2318]], [[\u2303]] or [[\u2325]] with it.");
}

bool typesText(const KeyCombo& combo) {
    // Equality after masking demands Shift and no other modifier: Shift with Control is not
    // typing.
    return (combo.modifiers & KeyCombo::modifierMask) == KeyCombo::shift && KeyCombo::isTextKey(combo.keyCode);
}

QString shiftTypes(const KeyCombo& combo) {
    // What every program does with the key, pressed with Shift alone.
    const auto use = [](quint16 code) {
        // For code 48 the sentence ends "to move back through controls. Hold ...".
        switch (code) {
        case 48: // Tab
            return QStringLiteral("to move back through controls");
        case 51:  // Backspace
        case 117: // Delete
            return QStringLiteral("for editing text");
        case 53: // Escape
            return QStringLiteral("to cancel");
        case 123: // the arrows
        case 124:
        case 125:
        case 126:
            return QStringLiteral("to select text");
        default:
            return QStringLiteral("for typing");
        }
    };
    return QStringLiteral("Every app uses [[") + combo.display() + QStringLiteral("]] ") + use(combo.keyCode) +
           QStringLiteral(". ") + holdModifier();
}

QString ownShortcut(const KeyCombo& combo) {
    return QStringLiteral("[[") + combo.display() + QStringLiteral("]] is already one of ") +
           Branding::productName + QStringLiteral("'s own shortcuts.");
}

QString unnamedKey() {
    return QStringLiteral("That key cannot be part of a shortcut. Choose another.");
}

QString desktopHolds(const KeyCombo& combo, const QString& desktop) {
    const QString holds = QStringLiteral("The desktop holds [[") + combo.display() + QStringLiteral("]].");
    if (const std::optional<QString> place = ShortcutRefusal::desktopPlace(desktop))
        return holds + QStringLiteral(" Turn it off in ") + *place + QStringLiteral(" first.");
    return holds + QStringLiteral(" Choose other keys.");
}

void judge(std::optional<quint16> code, quint64 modifiers, const Context& context, const Ask& ask,
           std::function<void(const Verdict&)> done) {
    // Captures `done` by reference, so it serves only the refusals given before judge() returns;
    // the later answer needs its own `done`.
    const auto refuse = [&done](const QString& sentence) { done(Verdict{std::nullopt, sentence}); };
    const quint64 m = modifiers & KeyCombo::modifierMask;
    const auto windowManager = [&context](const KeyCombo& combo) {
        return ShortcutRefusal::windowManagerHolder(context.system.takers, combo).value_or(QString());
    };
    // Asked before the general refusal of bare keys, which would otherwise hide who holds the key.
    if (m == 0 && code)
        if (const QString holder = windowManager(KeyCombo(*code, 0)); !holder.isEmpty())
            return refuse(ShortcutRefusal::recorder(KeyCombo(*code, 0), HotKeyBackend::heldElsewhere,
                                                    context.system.desktop, holder));
    // A modifier would not help a key without a code, so that one gets the other sentence.
    if (m == 0) return refuse(code ? holdModifier() : unnamedKey());
    // Must stay ahead of the first unconditional use of *code below.
    if (!code) return refuse(unnamedKey());
    const KeyCombo combo(*code, m);
    if (typesText(combo)) return refuse(shiftTypes(combo));
    // An unsure list refuses nothing here; the combination goes on to the checks below.
    if (context.system.sure && context.system.held.contains(combo))
        return refuse(desktopHolds(combo, context.system.desktop));
    const AppSettings& settings = context.settings;
    QList<KeyCombo> own;
    for (const auto& keys : {settings.captureSelectionKeys, settings.captureWindowKeys, settings.captureScreenKeys})
        if (keys) own << *keys;
    // While paste-the-other-form is off, its keys are free for another shortcut.
    if (settings.pasteOtherEnabled) own << settings.pasteOtherKeys;
    // The shortcut's own combination is held by this application itself: given again, it is kept.
    if (context.current == combo) return done(Verdict{combo, std::nullopt});
    // `own` can also contain the keys of the shortcut being set, so this has to follow the check
    // against `current`; the other way round, giving the same keys again would be refused.
    if (own.contains(combo)) return refuse(ownShortcut(combo));
    // With nobody to ask, the keys are refused as held elsewhere rather than taken unchecked.
    if (!ask) return refuse(ShortcutRefusal::recorder(combo, HotKeyBackend::heldElsewhere, context.system.desktop));
    // Another client's grab is named the window manager's where the look at the display found it so.
    ask(combo, [combo, desktop = context.system.desktop, wm = windowManager(combo),
                done = std::move(done)](HotKeyBackend::Status why, const QString& holder) {
        // May run after judge() has returned, so it uses only its captured copies and never
        // `context`. A holder named by the answer wins; the window manager's name fills in only
        // for heldElsewhere with an empty holder.
        if (why == HotKeyBackend::accepted)
            done(Verdict{combo, std::nullopt});
        else
            done(Verdict{std::nullopt,
                         ShortcutRefusal::recorder(combo, why, desktop,
                                                   holder.isEmpty() && why == HotKeyBackend::heldElsewhere ? wm : holder)});
    });
}

} // namespace ShortcutRule
