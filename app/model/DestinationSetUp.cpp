/*
 * Decides whether a kept shot can go to a chosen destination or its settings have to be opened
 * first. The set from missing() drives the menu marks, the filter for retries and the branch in
 * choose(). Link has a path of its own, since its secret may sit in a locked keyring.
 */
#include "model/DestinationSetUp.h"

#include "model/AppModel.h"
#include "model/SettingsPane.h"
#include "model/ShotCard.h"
#include "model/WindowRequests.h"
#include "records/Keychain.h"

#include <QPointer>

namespace DestinationSetUp {

QSet<DestinationKind> missing(const AppSettings& settings) {
    return ShotCard::keptOff(settings);
}

std::optional<QString> mark(DestinationKind kind, const QSet<DestinationKind>& missing, bool keyringLocked) {
    // Tested first, so a locked keyring alone marks nothing: the kind must also be in the set.
    if (!missing.contains(kind)) return std::nullopt;
    return kind == DestinationKind::link && keyringLocked ? QStringLiteral("Keyring locked")
                                                          : QStringLiteral("Not set up");
}

std::optional<QString> markNow(DestinationKind kind, const AppSettings& settings) {
    return mark(kind, missing(settings), Keychain::knownLocked(Keychain::linkSecret));
}

QList<DestinationKind> retried(const QList<DestinationKind>& failed, const QSet<DestinationKind>& missing) {
    QList<DestinationKind> kinds;
    // Keeps the order of the failed list: folder and link with link missing leaves folder.
    for (const DestinationKind kind : failed)
        if (!missing.contains(kind)) kinds << kind;
    return kinds;
}

void open(DestinationKind kind) {
    WindowRequests::showSettings(SettingsPane::destinations, WindowRequests::destinationSection(kind));
}

void choose(AppModel& model, const ShotEntry& entry, DestinationKind kind) {
    // Link set up but for a keyring known to be locked is asked to unlock, as an open Link is read:
    // its set-up has nothing to change.
    const bool onlyLocked = kind == DestinationKind::link && model.settings().link.isConfigured() &&
                            Keychain::knownLocked(Keychain::linkSecret);
    if (missing(model.settings()).contains(kind) && !onlyLocked) {
        open(kind);
        return;
    }
    if (kind != DestinationKind::link) {
        model.resend(entry, {kind});
        return;
    }
    // The read answers through a callback, so the model is held weakly and the entry is captured
    // by value.
    QPointer<AppModel> app(&model);
    Keychain::read(
        Keychain::linkSecret, &model,
        [app, entry](const Keychain::Found& found) {
            // A keyring still locked after asking ends here, with nothing sent.
            if (app && !found.locked) app->resend(entry, {DestinationKind::link});
        },
        Keychain::Asking::always);
}

} // namespace DestinationSetUp
