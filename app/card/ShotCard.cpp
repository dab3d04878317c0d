/*
 * Gives out one card for the whole program: an installed one if there is any, otherwise one built
 * on first need to suit the kind of application running. Two helpers turn a set of destinations
 * into sorted text and find the destinations that still lack a folder or a complete link.
 */
#include "card/ShotCard.h"

#include "card/CardController.h"
#include "card/MinimalCard.h"
#include "shell/AppModel.h"

#include <QApplication>
#include <QStringList>

#include <algorithm>

namespace {
ShotCard* installed = nullptr;
}

ShotCard& ShotCard::shared() {
    // Checked on each call, so an installed card takes over even after the static one exists, and
    // installing null returns to the static one.
    if (installed) return *installed;
    // Without a widget application (programs and tests on the core alone) the card has no window
    // to show: the windowless card stands in.
    static ShotCard* card =
        qobject_cast<QApplication*>(QCoreApplication::instance())
            ? static_cast<ShotCard*>(
                  new CardController(Clock::system(), Scheduler::main(), CardController::Services::of(AppModel::shared())))
            : static_cast<ShotCard*>(
                  new MinimalCard(Scheduler::main(), [] { return AppModel::shared().cardKeep(); }));
    return *card;
}

void ShotCard::install(ShotCard* card) {
    installed = card;
}

QString ShotCard::onField(const QSet<DestinationKind>& on) {
    QStringList names;
    for (DestinationKind kind : on)
        names << rawValue(kind);
    // A QSet has no fixed order; sorting makes equal sets give equal text.
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char(','));
}

QSet<DestinationKind> ShotCard::unready(const AppSettings& settings,
                                        const std::optional<QString>& linkSecret) {
    QSet<DestinationKind> kinds;
    for (DestinationKind kind : {DestinationKind::folder, DestinationKind::dropbox, DestinationKind::icloud})
        if (!settings.destination(kind).folderURL()) kinds.insert(kind);
    // A missing secret counts as an empty one: either leaves the link unready, however complete
    // its settings are.
    const bool linkReady = settings.link.isConfigured() && !linkSecret.value_or(QString()).isEmpty();
    if (!linkReady) kinds.insert(DestinationKind::link);
    return kinds;
}
