/*
 * Carries an earlier identity's preferences into the application's own domain and resets the old
 * identifier's permissions, each behind its own marker. The adopt function drives both: the
 * copying runs on the caller's thread, while the resets go to a serial queue, so it returns
 * without waiting for the tool. Outcomes reach the caller only through the record callback.
 */
#include "shell/LegacyIdentity.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/PreferencesDomain.h"
#include "platform/SerialQueue.h"
#include "records/Branding.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace LegacyIdentity {

namespace {

const QString ownDomain() {
    return Branding::bundleIdentifier;
}

// An absent value and one that is not a boolean both read as false, so the step it guards runs.
bool marker(const QString& key) {
    const std::optional<QJsonValue> value = PreferencesDomain::current().copyValue(key, ownDomain());
    return value && value->toBool(false);
}

void setMarker(const QString& key) {
    PreferencesDomain& domains = PreferencesDomain::current();
    domains.setValue(key, QJsonValue(true), ownDomain());
    domains.synchronize(ownDomain());
}

// How long the reset tool may take, and the most it prints.
constexpr qint64 resetPatienceMs = 30'000;
// 64 * 1024 is 65536 bytes.
constexpr qint64 resetOutputLimit = 64 * 1024;

// The thread the permission resets run on, one after another.
SerialQueue& resets() {
    static SerialQueue queue;
    return queue;
}

} // namespace

QString& resetTool() {
    static QString tool = QStringLiteral("/usr/bin/tccutil");
    return tool;
}

std::function<int(const QString&)>& quitApplications() {
    static std::function<int(const QString&)> quit = [](const QString&) { return 0; };
    return quit;
}

void adopt(const QStringList& domains, Record record) {
    if (!marker(carriedOverKey)) {
        for (const QString& domain : domains)
            carryOverDefaults(domain);
        // Set only after the copying: a launch cut short before this repeats it, which does no
        // harm because keys already held are skipped.
        setMarker(carriedOverKey);
    }
    if (marker(clearedKey)) return;
    // Set before the reset runs, so that a reset that fails or is interrupted is not tried again.
    setMarker(clearedKey);

    // Domains and callback are captured by value, since the work can outlive this call.
    resets().start([domains, record] {
        for (const QString& domain : domains)
            clearPermissions(domain, record);
    });
    quitSystemSettings(record);
}

void afterResets(std::function<void()> done) {
    resets().start(std::move(done));
}

void carryOverDefaults(const QString& domain) {
    PreferencesDomain& domains = PreferencesDomain::current();
    const QStringList keys = domains.copyKeyList(domain);
    if (keys.isEmpty()) return;
    bool copied = false;
    for (const QString& key : keys) {
        // A value already held wins over the earlier one; with several domains, the first in the
        // list to hold a key supplies it.
        if (domains.copyValue(key, ownDomain())) continue;
        if (std::optional<QJsonValue> value = domains.copyValue(key, domain)) {
            domains.setValue(key, *value, ownDomain());
            copied = true;
        }
    }
    if (copied) domains.synchronize(ownDomain());
}

// The status decides first: 0 gives "cleared" whatever was printed, while 1 with "-10814" in the
// output gives the "old copy not found" text.
QString outcome(int status, const QString& output) {
    if (status == 0) return QStringLiteral("cleared");
    if (output.contains(QStringLiteral("-10814")))
        return QStringLiteral("old copy not found; its rows stay for the person to remove");
    return QStringLiteral("failed");
}

void clearPermissions(const QString& identifier, const Record& record) {
    // Compared without regard to case, so a different spelling of the application's own identifier
    // cannot reset its own permissions.
    if (!ownDomain().isEmpty() && identifier.toLower() == ownDomain().toLower()) return;

    const QString tool = resetTool();
    // The time limit is a point on the boot clock, now plus 30000 ms, not a duration.
    const std::optional<ChildProgram::Ended> ended =
        ChildProgram::run(tool, {"reset", "All", identifier.toUtf8()}, -1, resetOutputLimit,
                          Clock::bootTimeMs() + resetPatienceMs, {}, true);
    // No result means there is no exit status to log; the executable check only picks the error
    // text.
    if (!ended) {
        record(QStringLiteral("legacy-permissions"),
               {{QStringLiteral("identifier"), identifier},
                {QStringLiteral("outcome"), QStringLiteral("failed")},
                {QStringLiteral("error"), QFileInfo(tool).isExecutable()
                                              ? QStringLiteral("the tool did not finish")
                                              : QStringLiteral("the tool cannot be started")}});
        return;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString output = utf8(ended->output);
    // Output that is not valid UTF-8 is dropped whole, so a nonzero status then reads as "failed".
    if (utf8.hasError()) output.clear();
    output = output.trimmed();
    record(QStringLiteral("legacy-permissions"), {{QStringLiteral("identifier"), identifier},
                                                  {QStringLiteral("outcome"), outcome(ended->exitCode, output)},
                                                  {QStringLiteral("status"), QString::number(ended->exitCode)}});
}

void quitSystemSettings(const Record& record) {
    // The default hook returns 0, so nothing is recorded unless a replacement reports a quit
    // request.
    if (quitApplications()(QStringLiteral("com.apple.systempreferences")) == 0) return;
    record(
        QStringLiteral("legacy-system-settings"),
        {{QStringLiteral("outcome"), QStringLiteral("quit, so it reads the new identifier when it opens")}});
}

} // namespace LegacyIdentity
