#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The build stamp that the build writes from git (commit, branch, times) and the texts made from
// it. The stamp is the resource "build-stamp.json", looked up in the resource folder "Stamp" first
// and then at the top of the resources; it is read once per process.
namespace Build {

struct Stamp {
    QString sha; // "+" at the end: built from a tree with uncommitted changes
    QString subject;
    QString committed; // ISO 8601
    QString branch;
    QString builtAt; // ISO 8601, JSON key "built_at"

    // sha, subject and branch "unknown"; the times empty.
    static Stamp fallback();
    bool operator==(const Stamp&) const = default;
};

// One JSON object with the five keys, all strings; nothing when a key is missing or not a string.
std::optional<Stamp> decode(const QByteArray& json);
// The stamp under `root` (`root`/Stamp/build-stamp.json, else `root`/build-stamp.json), or the
// fallback when neither exists or the one found does not decode.
Stamp load(const QString& root);
// The running build's stamp (from the resources ":/"), loaded on first use.
const Stamp& stamp();

QString sha();
QString subject();
QString branch();
bool dirty();
std::optional<QDateTime> committed();
std::optional<QDateTime> builtAt();

// "CFBundleShortVersionString" of the information dictionary when it is a text, else "0".
QString version(const QJsonObject& info);
QString version();
// "CFBundleDisplayName", else "CFBundleName", else "This app".
QString name(const QJsonObject& info);
QString name();

// "v<version> · <sha>"
QString shortText();
// shortText() + " · built " + when(builtAt())
QString line();
// "unknown" for no date; else abbreviated month, day, hour and minutes in the locale's own order
// and the days of `zone` (in English: "Mar 1, 9:15 AM"; in German: "1. März, 09:15").
QString when(const std::optional<QDateTime>& date, const QLocale& locale = QLocale(),
             const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace Build
