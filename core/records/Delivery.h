#pragma once

#include "records/SettingsRecords.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// The outcome of sending one shot to one destination.
struct Delivery {
    DestinationKind kind = DestinationKind::clipboard;
    bool ok = false;
    // What a successful destination reports ("ok" or empty for the file destinations).
    std::optional<QString> detail;
    // One user-facing sentence saying why the delivery failed.
    std::optional<QString> error;
    // A short failure code: "timeout", "folder", or an error domain and number.
    std::optional<QString> code;

    Delivery() = default;
    Delivery(DestinationKind kind, bool ok, std::optional<QString> detail = std::nullopt,
             std::optional<QString> error = std::nullopt, std::optional<QString> code = std::nullopt);

    // Appends the compact JSON object: "kind", "ok", then the present optionals in that order.
    void appendJson(QByteArray& out) const;
    QByteArray toJson() const;

    // Nothing unless the value is an object with "kind" one of the six raw values and "ok" a
    // Boolean; the optional texts may be missing or null, any other type makes it undecodable.
    // Other members are ignored.
    static std::optional<Delivery> fromJson(const QJsonValue& value);

    bool operator==(const Delivery&) const = default;
};
