/*
 * Composes the sentences about screenshot keys, with key combinations as tokens in double square
 * brackets. The overloads without arguments read the shortcuts and the desktop's traits at the
 * time of the call and pass them to the ones that take both. Those filter the keys through
 * MacShortcuts::caught before naming any, so a sentence mentions only keys that remain after it.
 */
#include "settings/MacKeys.h"

#include "platform/PlatformWords.h"
#include "records/Branding.h"

#include <QStringList>

namespace MacKeys {

QString captureNote(const MacShortcuts::Map& desktopKeys, const std::optional<KeyCombo>& desktopWindow,
                    const DesktopTraits& desktop) {
    using MacShortcuts::Capture;
    // Tested first because it replaces the whole note: when the traits say the keys take nothing,
    // no key may be named as caught.
    if (const QString nothing = desktop.keysTakeNothing(); !nothing.isEmpty())
        return nothing + QStringLiteral(" The Extra Shortcuts below take shots through the desktop, and ") +
               Branding::productName + QStringLiteral(" catches those.");
    const MacShortcuts::Map keys = MacShortcuts::caught(desktopKeys, desktop);
    const std::optional<KeyCombo> window = MacShortcuts::caught(desktopWindow, desktop);
    // The keys this display sends where Vantrel never sees the shot are told after the others.
    const QString lost = desktop.someKeysLost();
    // The space belongs to the optional sentence, so a note without one does not end in a blank.
    const QString after = lost.isEmpty() ? QString() : QLatin1Char(' ') + lost;
    // KDE's third key opens its screenshot program, which records nothing.
    const QString third = desktop.desktop == QLatin1String("kde") ? QStringLiteral("for the screenshot program")
                                                                  : PlatformWords::say(QStringLiteral("for the toolbar"));
    const QList<QPair<Capture, QString>> pairs = {{Capture::screen, QStringLiteral("for the screen")},
                                                  {Capture::selection, QStringLiteral("for a part of it")},
                                                  {Capture::toolbar, third}};
    QStringList phrases;
    for (const auto& [capture, words] : pairs) {
        // A capture without a token is left out, so the list holds between zero and four phrases.
        if (const std::optional<QString> token = MacShortcuts::caps(capture, keys))
            phrases << *token + QLatin1Char(' ') + words;
        // The window phrase takes its place after the selection even when the selection itself has
        // no key, which keeps the order screen, part, window, third key.
        if (capture == Capture::selection && window)
            phrases << QStringLiteral("[[") + window->parts().join(QString()) + QStringLiteral("]] for a window");
    }
    // With nothing to list, the colon and the phrases go and a sentence without keys remains.
    if (phrases.isEmpty())
        return QStringLiteral("Take screenshots as you always have. ") + Branding::productName +
               QStringLiteral(" catches every one.") + after;
    return QStringLiteral("Take screenshots as you always have: ") + phrases.join(QStringLiteral(", ")) +
           QStringLiteral(". ") + Branding::productName + QStringLiteral(" catches every one.") + after;
}

QString captureNote() {
    const MacShortcuts::Shortcuts shortcuts = MacShortcuts::readWithWindow();
    return captureNote(shortcuts.map, shortcuts.window, DesktopTraits::current());
}

QString firstShot(const MacShortcuts::Map& keys, const DesktopTraits& desktop) {
    const std::optional<QString> token =
        MacShortcuts::caps(MacShortcuts::Capture::selection, MacShortcuts::caught(keys, desktop));
    // This comes before the token is looked at, since a key may be configured and still take
    // nothing on this desktop.
    if (!desktop.keysTakeNothing().isEmpty())
        return QStringLiteral("Take a shot with an Extra Shortcut on the Capture page. The card appears, and the shot "
                              "lands here.");
    if (!token) return QStringLiteral("Take a screenshot. The card appears, and the shot lands here.");
    if (desktop.captureInDialog())
        return QStringLiteral("Press ") + *token +
               QStringLiteral(" and take the shot in the desktop's dialog. The card appears, and the shot lands here.");
    return QStringLiteral("Press ") + *token +
           QStringLiteral(" and drag over anything. The card appears, and the shot lands here.");
}

QString firstShot() {
    return firstShot(MacShortcuts::read(), DesktopTraits::current());
}

} // namespace MacKeys
