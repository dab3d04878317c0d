#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

// Named preference domains ("com.apple.screencapture", "com.apple.symbolichotkeys", ...): each one a
// JSON object of keys and typed values (bool, integer, double, text, array, dictionary).
//
// The operations are those of the platform's application preferences: copy a value, set a value (or
// remove it) and synchronise a domain. Callers reach the domains through current(), which is the
// file-backed implementation unless a test has put a double in place with Scope.
class PreferencesDomain {
public:
    virtual ~PreferencesDomain() = default;

    // The value stored under `key` in `domain`, or nothing when the domain or the key is missing.
    // A stored JSON null counts as missing.
    virtual std::optional<QJsonValue> copyValue(const QString& key, const QString& domain) const = 0;
    // The keys of `domain` that hold a value, in the domain's order; empty when it is missing.
    virtual QStringList copyKeyList(const QString& domain) const = 0;

    // Stores `value` under `key` in `domain`; nothing (or a null value) removes the key.
    // Returns whether the domain now holds what was asked.
    virtual bool setValue(const QString& key, const std::optional<QJsonValue>& value,
                          const QString& domain) = 0;

    // Makes the domain's writes durable and visible to other readers. Returns false when that failed.
    virtual bool synchronize(const QString& domain) = 0;

    // The domains this process uses.
    static PreferencesDomain& current();

    // Puts `domains` in place of current() for the life of the scope (tests).
    class Scope {
    public:
        explicit Scope(PreferencesDomain& domains);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PreferencesDomain* m_previous;
    };

    // Whether `domain` can name a file: not empty, not "." or "..", no "/" and no NUL.
    static bool isValidName(const QString& domain);
};

// One JSON file per domain, "<domain>.json", in a folder (by default Paths::preferences(), looked up
// at each call). Every read goes to the file (another process may have changed it); every write
// is a read-modify-write under an exclusive lock on the hidden file ".<domain>.json.lock", through a
// private temporary file renamed over the domain's file. A domain file that is not a JSON object
// reads as empty and is never overwritten (the user's hand edit is left for them to mend).
class FilePreferences final : public PreferencesDomain {
public:
    FilePreferences() = default;
    explicit FilePreferences(QString folder) : m_folder(std::move(folder)) {}

    std::optional<QJsonValue> copyValue(const QString& key, const QString& domain) const override;
    QStringList copyKeyList(const QString& domain) const override;
    bool setValue(const QString& key, const std::optional<QJsonValue>& value, const QString& domain) override;
    bool synchronize(const QString& domain) override;

    // The file that holds `domain`.
    QString fileFor(const QString& domain) const;

private:
    QString folder() const;
    QString m_folder; // empty: Paths::preferences()
};

// An in-memory double for unit tests: the domains live in a map; every operation is appended to a
// journal ("set <domain> <key>", "remove <domain> <key>", "sync <domain>") so tests can check order.
class MemoryPreferences final : public PreferencesDomain {
public:
    std::optional<QJsonValue> copyValue(const QString& key, const QString& domain) const override;
    QStringList copyKeyList(const QString& domain) const override;
    bool setValue(const QString& key, const std::optional<QJsonValue>& value, const QString& domain) override;
    bool synchronize(const QString& domain) override;

    QJsonObject domain(const QString& name) const;
    void setDomain(const QString& name, const QJsonObject& values);
    QStringList journal() const;
    void clearJournal();

private:
    mutable std::mutex m_mutex;
    QHash<QString, QJsonObject> m_domains;
    QStringList m_journal;
};
