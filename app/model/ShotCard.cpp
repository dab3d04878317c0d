/*
 * Works out which destinations a card may start with ticked. keptOff() judges by the settings
 * alone; ticked() and startsWith() subtract its result, while unready() adds the check of the
 * link's secret.
 */
#include "model/ShotCard.h"

#include <QStringList>

#include <algorithm>

QString ShotCard::onField(const QSet<DestinationKind>& on) {
    QStringList names;
    for (DestinationKind kind : on)
        names << rawValue(kind);
    // A QSet iterates in no fixed order; sorting gives equal sets the same text.
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char(','));
}

QSet<DestinationKind> ShotCard::unready(const AppSettings& settings,
                                        const std::optional<QString>& linkSecret) {
    QSet<DestinationKind> kinds = keptOff(settings);
    // An absent secret and an empty one count alike.
    if (linkSecret.value_or(QString()).isEmpty()) kinds.insert(DestinationKind::link);
    return kinds;
}

QSet<DestinationKind> ShotCard::keptOff(const AppSettings& settings) {
    QSet<DestinationKind> kinds;
    for (DestinationKind kind : {DestinationKind::folder, DestinationKind::dropbox, DestinationKind::icloud})
        if (!settings.destination(kind).folderURL()) kinds.insert(kind);
    if (!settings.link.isConfigured()) kinds.insert(DestinationKind::link);
    return kinds;
}

QSet<DestinationKind> ShotCard::ticked(QSet<DestinationKind> asked, const AppSettings& settings) {
    // `asked` is a by-value copy, so subtracting in place leaves the caller's set alone.
    return asked.subtract(keptOff(settings));
}

QSet<DestinationKind> ShotCard::startsWith(const AppSettings& settings) {
    return ticked(settings.defaultsOn(), settings);
}
