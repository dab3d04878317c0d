/*
 * Splits an address into segments and picks the link kind from the first, ignoring its case. A
 * second segment, if present, becomes the pane or step name. Pane names are normalised but not
 * checked against a list, so an unknown one is passed on to the opener.
 */
#include "DeepLink.h"

#include <QStringList>

#include <array>
#include <utility>

namespace {

QStringList segmentsOf(const QUrl& address) {
    QStringList segments;
    const QString host = address.host(QUrl::FullyDecoded);
    if (!host.isEmpty()) segments << host;
    // Components as a path splits them: empty parts (from runs of "/") are no components.
    const QString path = address.path(QUrl::FullyDecoded);
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) segments << part;
    return segments;
}

} // namespace

std::optional<QString> DeepLink::paneAlias(const QString& name) {
    static const std::array<std::pair<QLatin1String, QLatin1String>, 4> aliases {{
        {QLatin1String("updates"), QLatin1String("about")},
        {QLatin1String("shot-log"), QLatin1String("log")},
        {QLatin1String("shotlog"), QLatin1String("log")},
        {QLatin1String("dock"), QLatin1String("general")},
    }};
    for (const auto& [alias, pane] : aliases)
        if (name == alias) return QString(pane);
    return std::nullopt;
}

DeepLink DeepLink::parse(const QUrl& address) {
    const QStringList segments = segmentsOf(address);
    if (segments.isEmpty()) return home();
    const QString first = segments.first().toLower();
    if (first == QLatin1String("settings")) {
        if (segments.size() < 2) return settings();
        // Normalising must precede the alias lookup, which compares exactly: "Shot Log" becomes
        // "shot-log" and then "log".
        QString pane = segments.at(1).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        if (auto alias = paneAlias(pane)) pane = *alias;
        return settings(pane);
    }
    if (first == QLatin1String("log")) return log();
    if (first == QLatin1String("welcome")) {
        if (segments.size() < 2) return welcome();
        return welcome(segments.at(1));
    }
    return home();
}

DeepLink DeepLink::parse(const QString& address) {
    return parse(QUrl(address, QUrl::TolerantMode));
}
