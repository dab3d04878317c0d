#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The parsed form of an address of the application's own URL scheme (vantrel://settings/about,
// vantrel://welcome/link, vantrel://log). Parsing never fails: anything unrecognised is `Home`.
// Which window and pane a link opens is decided by the opener, not here.
class DeepLink {
public:
    enum class Kind { Settings, Welcome, Log, Home };

    static DeepLink settings(std::optional<QString> pane = std::nullopt) { return {Kind::Settings, std::move(pane)}; }
    static DeepLink welcome(std::optional<QString> step = std::nullopt) { return {Kind::Welcome, std::move(step)}; }
    static DeepLink log() { return {Kind::Log, std::nullopt}; }
    static DeepLink home() { return {Kind::Home, std::nullopt}; }

    // The scheme is not examined; the segments are the host (when there is one) followed by the
    // decoded path components. Segments after the second, the query and the fragment are ignored.
    static DeepLink parse(const QUrl& address);
    static DeepLink parse(const QString& address);

    // Alternative pane names, applied to the normalised pane name: "updates" -> "about",
    // "shot-log"/"shotlog" -> "log", "dock" -> "general".
    static std::optional<QString> paneAlias(const QString& name);

    Kind kind() const { return m_kind; }
    // Settings: the pane name, lower-cased with blanks as "-" and aliases applied.
    // Welcome: the step name exactly as written. None for the other kinds.
    const std::optional<QString>& name() const { return m_name; }

    bool operator==(const DeepLink&) const = default;

private:
    DeepLink(Kind kind, std::optional<QString> name) : m_kind(kind), m_name(std::move(name)) {}

    Kind m_kind;
    std::optional<QString> m_name;
};
