/*
 * Stores named sets of JSON values, either as one file per domain or in memory with a journal of
 * the calls that write or sync. Callers reach the store through current(), which gives the file
 * store unless a Scope has put another in its place. A change to a file takes the domain's lock,
 * reads the whole object, alters one key and replaces the file. Reads take no file lock. In both
 * stores a null or undefined value means the key is absent, and setting one removes the key.
 */
#include "platform/PreferencesDomain.h"

#include "records/Paths.h"
#include "records/PosixFile.h"

#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Not owned: whoever makes a Scope keeps the object alive for as long as it is installed. Null
// selects the file store.
std::atomic<PreferencesDomain*> g_override{nullptr};

bool isMissing(const std::optional<QJsonValue>& value) {
    return !value || value->isNull() || value->isUndefined();
}

// The keys that hold a value (null counts as no value).
QStringList presentKeys(const QJsonObject& values) {
    QStringList keys;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!it->isNull() && !it->isUndefined()) keys << it.key();
    return keys;
}

// What a domain file holds. `usable` is false when the file exists but is unreadable or is not a
// JSON object; such a file reads as empty and is not written over.
struct Contents {
    QJsonObject values;
    bool usable = true;
};

Contents readDomain(const QString& path) {
    int err = 0;
    const std::optional<QByteArray> bytes = PosixFile::readAll(path, &err, PosixFile::smallFileLimit);
    // A missing file is a usable empty domain, so the first write can create it; after any other
    // read error setValue() refuses to write.
    if (!bytes) return {{}, err == ENOENT};
    // Handled before parsing, because the JSON parser reports an error for empty input and the
    // domain could then never be written.
    if (bytes->trimmed().isEmpty()) return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return {{}, false};
    return {document.object(), true};
}

// An exclusive lock on the domain's lock file, held for the life of the object.
class DomainLock {
public:
    explicit DomainLock(const QString& path) {
        m_fd = PosixFile::openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (m_fd < 0) return;
        // flock() waits until the other holder lets go. A signal may interrupt that wait, which is
        // then started again; any other error leaves m_fd at -1, so callers must ask held().
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    ~DomainLock() {
        if (m_fd >= 0) ::close(m_fd); // closing releases the lock
    }
    // A copy would close the same descriptor a second time.
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace

PreferencesDomain& PreferencesDomain::current() {
    if (PreferencesDomain* domains = g_override.load()) return *domains;
    static FilePreferences files;
    return files;
}

// Keeping the previous override lets scopes nest, provided they end in the reverse order of their
// making.
PreferencesDomain::Scope::Scope(PreferencesDomain& domains) : m_previous(g_override.exchange(&domains)) {}
PreferencesDomain::Scope::~Scope() {
    g_override.store(m_previous);
}

bool PreferencesDomain::isValidName(const QString& domain) {
    // The name becomes part of a file name: a slash would lead into another folder, and a NUL
    // would end the path early.
    return !domain.isEmpty() && domain != QLatin1String(".") && domain != QLatin1String("..") &&
           !domain.contains(QLatin1Char('/')) && !domain.contains(QChar(0));
}

// ---- files

QString FilePreferences::folder() const {
    return m_folder.isEmpty() ? Paths::preferences() : m_folder;
}

QString FilePreferences::fileFor(const QString& domain) const {
    return folder() + QLatin1Char('/') + domain + QStringLiteral(".json");
}

std::optional<QJsonValue> FilePreferences::copyValue(const QString& key, const QString& domain) const {
    if (!isValidName(domain)) return std::nullopt;
    const QJsonObject values = readDomain(fileFor(domain)).values;
    const auto it = values.constFind(key);
    if (it == values.constEnd() || it->isNull() || it->isUndefined()) return std::nullopt;
    return *it;
}

QStringList FilePreferences::copyKeyList(const QString& domain) const {
    if (!isValidName(domain)) return {};
    return presentKeys(readDomain(fileFor(domain)).values);
}

bool FilePreferences::setValue(const QString& key, const std::optional<QJsonValue>& value,
                               const QString& domain) {
    if (!isValidName(domain)) return false;
    const QString base = folder();
    // The lock file lies in this folder, so the folder has to exist first.
    if (PosixFile::makeFolders(base) != 0) return false;
    // The lock has a file of its own, ".name.json.lock" for the domain "name", since each write
    // renames a new file over the domain's and a lock on the old one would no longer keep others
    // out.
    const DomainLock lock(base + QStringLiteral("/.") + domain + QStringLiteral(".json.lock"));
    if (!lock.held()) return false;

    const QString path = fileFor(domain);
    // Read only once the lock is held; otherwise a change another process made between this read
    // and the write below would be lost.
    Contents contents = readDomain(path);
    if (!contents.usable) return false;
    const bool remove = isMissing(value);
    if (remove) {
        // Nothing to remove counts as success, and no file is created for it.
        if (!contents.values.contains(key)) return true;
        contents.values.remove(key);
    } else {
        // An absent key reads as undefined, which never equals the value here, so a new key is
        // always written; an equal value spares the rewrite.
        if (contents.values.value(key) == *value) return true;
        contents.values.insert(key, *value);
    }
    return PosixFile::replacePrivately(path, QJsonDocument(contents.values).toJson(QJsonDocument::Indented));
}

// Syncs the folder, which holds the renames of every domain; the domain's name is only checked.
bool FilePreferences::synchronize(const QString& domain) {
    if (!isValidName(domain)) return false;
    // Each write is already flushed and renamed into place; make the renames durable as well.
    const int fd = ::open(PosixFile::encode(folder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT; // nothing was ever written
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// ---- memory

std::optional<QJsonValue> MemoryPreferences::copyValue(const QString& key, const QString& domain) const {
    std::lock_guard lock(m_mutex);
    // Looking up an unknown domain gives an empty object and then an undefined value, without
    // adding the domain.
    const QJsonValue value = m_domains.value(domain).value(key);
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    return value;
}

QStringList MemoryPreferences::copyKeyList(const QString& domain) const {
    std::lock_guard lock(m_mutex);
    return presentKeys(m_domains.value(domain));
}

bool MemoryPreferences::setValue(const QString& key, const std::optional<QJsonValue>& value,
                                 const QString& domain) {
    std::lock_guard lock(m_mutex);
    if (isMissing(value)) {
        m_domains[domain].remove(key);
        // Journalled even when the key was not there, unlike the file store, which skips such a
        // write. Setting "theme" in "app" adds "set app theme".
        m_journal.append(QStringLiteral("remove %1 %2").arg(domain, key));
    } else {
        m_domains[domain].insert(key, *value);
        m_journal.append(QStringLiteral("set %1 %2").arg(domain, key));
    }
    return true;
}

bool MemoryPreferences::synchronize(const QString& domain) {
    std::lock_guard lock(m_mutex);
    m_journal.append(QStringLiteral("sync %1").arg(domain));
    return true;
}

QJsonObject MemoryPreferences::domain(const QString& name) const {
    std::lock_guard lock(m_mutex);
    return m_domains.value(name);
}

// Replaces the whole domain and leaves no journal entry, so the journal holds only setValue() and
// synchronize() calls.
void MemoryPreferences::setDomain(const QString& name, const QJsonObject& values) {
    std::lock_guard lock(m_mutex);
    m_domains.insert(name, values);
}

QStringList MemoryPreferences::journal() const {
    std::lock_guard lock(m_mutex);
    // The copy is made while the mutex is held, so later calls do not change what the caller got.
    return m_journal;
}

void MemoryPreferences::clearJournal() {
    std::lock_guard lock(m_mutex);
    m_journal.clear();
}
