#include "settings/MacKeys.h"

#include "model/ShortcutRefusal.h"
#include "platform/PlatformWords.h"
#include "records/Branding.h"

#include <QStringList>

namespace MacKeys {

QString captureNote(const MacShortcuts::Map& keys) {
    using MacShortcuts::Capture;
    const QList<QPair<Capture, QString>> pairs = {{Capture::screen, QStringLiteral("for the screen")},
                                                  {Capture::selection, QStringLiteral("for a part of it")},
                                                  {Capture::toolbar, QStringLiteral("for the toolbar")}};
    QStringList phrases;
    for (const auto& [capture, words] : pairs)
        if (const std::optional<QString> token = MacShortcuts::caps(capture, keys))
            phrases << *token + QLatin1Char(' ') + PlatformWords::say(words);
    if (phrases.isEmpty())
        return QStringLiteral("Take screenshots as you always have. ") + Branding::productName +
               QStringLiteral(" catches every one.");
    return QStringLiteral("Take screenshots as you always have: ") + phrases.join(QStringLiteral(", ")) +
           QStringLiteral(". ") + Branding::productName + QStringLiteral(" catches every one.");
}

QString captureNote() {
    return captureNote(MacShortcuts::read());
}

QString firstShot(const MacShortcuts::Map& keys) {
    const std::optional<QString> token = MacShortcuts::caps(MacShortcuts::Capture::selection, keys);
    if (!token) return QStringLiteral("Take a screenshot. The card appears, and the shot lands here.");
    return QStringLiteral("Press ") + *token +
           QStringLiteral(" and drag over anything. The card appears, and the shot lands here.");
}

QString firstShot() {
    return firstShot(MacShortcuts::read());
}

QString systemHolds(const KeyCombo& combo, const QString& desktop) {
    const QString holds = QStringLiteral("The desktop holds [[") + combo.display() + QStringLiteral("]].");
    if (const std::optional<QString> place = ShortcutRefusal::desktopPlace(desktop))
        return holds + QStringLiteral(" Turn it off in ") + *place + QStringLiteral(" first.");
    return holds + QStringLiteral(" Choose other keys.");
}

} // namespace MacKeys
