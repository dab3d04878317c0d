#include "settings/MacKeys.h"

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
            phrases << *token + QLatin1Char(' ') + words;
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

QString systemHolds(const KeyCombo& combo, const QString& source) {
    QString where;
    if (source == QLatin1String("gnome"))
        where = QStringLiteral("Settings \u2192 Keyboard \u2192 Keyboard Shortcuts");
    else if (source == QLatin1String("kde"))
        where = QStringLiteral("System Settings \u2192 Shortcuts");
    else
        where = QStringLiteral("your desktop's keyboard settings");
    return QStringLiteral("The desktop holds [[") + combo.display() + QStringLiteral("]]. Turn it off in ") +
           where + QStringLiteral(" first.");
}

} // namespace MacKeys
