#include "model/ShotCard.h"

#include "model/MinimalCard.h"
#include "model/AppModel.h"

#include <QStringList>

#include <algorithm>

namespace {
ShotCard* installed = nullptr;

std::function<ShotCard*()>& maker() {
    static std::function<ShotCard*()> make;
    return make;
}
} // namespace

ShotCard& ShotCard::shared() {
    if (installed) return *installed;
    // The card the application made with its windows; without one (programs and tests on the core
    // alone) the windowless card stands in.
    static ShotCard* card = [] {
        if (maker())
            if (ShotCard* made = maker()()) return made;
        return static_cast<ShotCard*>(
            new MinimalCard(Scheduler::main(), [] { return AppModel::shared().cardKeep(); }));
    }();
    return *card;
}

void ShotCard::setMaker(std::function<ShotCard*()> make) { maker() = std::move(make); }

void ShotCard::install(ShotCard* card) {
    installed = card;
}

QString ShotCard::onField(const QSet<DestinationKind>& on) {
    QStringList names;
    for (DestinationKind kind : on)
        names << rawValue(kind);
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char(','));
}

QSet<DestinationKind> ShotCard::unready(const AppSettings& settings,
                                        const std::optional<QString>& linkSecret) {
    QSet<DestinationKind> kinds;
    for (DestinationKind kind : {DestinationKind::folder, DestinationKind::dropbox, DestinationKind::icloud})
        if (!settings.destination(kind).folderURL()) kinds.insert(kind);
    const bool linkReady = settings.link.isConfigured() && !linkSecret.value_or(QString()).isEmpty();
    if (!linkReady) kinds.insert(DestinationKind::link);
    return kinds;
}
