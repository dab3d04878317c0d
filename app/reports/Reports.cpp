#include "reports/Reports.h"

#include "reports/ReportSheet.h"
#include "reports/ReportToken.h"

#include "model/AppModel.h"

#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/Build.h"
#include "records/FlightRecorder.h"
#include "records/OversizeFile.h"
#include "records/Paths.h"
#include "records/PosixFile.h"
#include "records/ReportRedaction.h"

#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Reports {

namespace {

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

ReportProblem::Config make() {
    ReportProblem::Config c;
    c.appName = Branding::productName;
    c.appToken = ReportToken::current();
    c.endpoint = Branding::reportEndpoint();
    c.installID = [] { return installID(); };
    c.diagnostics = [] { return snapshot(); };
    c.accent = PaletteTokens::accent;
    c.onAccent = PaletteTokens::onAccent;
    c.fallbackPage = Branding::reportPage();
    c.record = [](const QString& what) {
        FlightRecorder::shared().record(QStringLiteral("report"), {{QStringLiteral("what"), what}});
    };
    c.content = [](const std::shared_ptr<ReportProblem::Model>& model) { return ReportSheet::make(model); };
    c.contentSize = QSize(ReportSheet::sheetWidth, ReportSheet::sheetHeight);
    c.consent = ReportProblem::Consent{[] { return AppModel::shared().settings().reportSendingAllowed; },
                                       [](bool allowed) {
                                           AppModel::shared().changeSettings([allowed](AppSettings& s) {
                                               s.reportSendingAllowed = allowed;
                                           });
                                       }};
    c.supportEmail = Branding::supportEmail;
    c.example = example;
    return c;
}

const ReportProblem::Config& config() {
    static const ReportProblem::Config made = make();
    return made;
}

QString installID() {
    const QString file = Paths::support() + QStringLiteral("/install-id");
    // The file itself: what a link in its place leads to is never sent as the identifier, and the
    // link stays as it is (a new identifier each time instead).
    std::optional<QByteArray> bytes;
    const int fd = PosixFile::openRegular(file, O_RDONLY | O_NOFOLLOW);
    const bool link = fd < 0 && errno == ELOOP;
    if (fd >= 0) {
        bytes = PosixFile::readAll(fd, nullptr, PosixFile::smallFileLimit);
        ::close(fd);
    }
    if (bytes) {
        const QString text = QString::fromUtf8(*bytes);
        const QString id = text.trimmed();
        // A file that is not UTF-8 counts as missing.
        if (!id.isEmpty() && text.toUtf8() == *bytes) return id;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (link) return made;
    (void)PosixFile::makeFolders(Paths::support());
    (void)PosixFile::replacePrivately(file, made.toUtf8());
    return made;
}

QString snapshot(const AppSettings& s) {
    QStringList on;
    for (const DestinationKind kind : s.defaultsOn())
        on << rawValue(kind);
    std::sort(on.begin(), on.end());

    QString text;
    text += QStringLiteral("Build     v") + Branding::version() + QStringLiteral(" (") + Branding::build() +
            QStringLiteral(") ") + Build::sha() + QLatin1Char('\n');
    text += QStringLiteral("Routing   ") + onOff(s.routeMacShortcuts) + QStringLiteral(", thumbnail ") +
            (s.hideMacThumbnail ? QStringLiteral("hidden") : QStringLiteral("shown")) +
            QStringLiteral(", card ") + QString::number(s.cardSeconds) + QStringLiteral("s ") +
            rawValue(s.cardCorner) + QLatin1Char('\n');
    text += QStringLiteral("Defaults  ") + on.join(QStringLiteral(", ")) + QLatin1Char('\n');
    text += QStringLiteral("Keep      recent ") + QString::number(s.keepRecentDays) +
            QStringLiteral("d, log ") + QString::number(s.keepLogDays) + QStringLiteral("d, lock ") +
            onOff(s.logLock.askToUnlock) + QLatin1Char('\n');
    text += QStringLiteral("\n===== diagnostics.jsonl =====\n");
    // Read without waiting for the log's writer: a line being written this moment may be missing.
    // No more of it than the log's own trim reads, from its end, whole lines only. A link in its
    // place is not the log: what it leads to never goes into a report.
    std::optional<QByteArray> log;
    if (const int fd = PosixFile::openRegular(Paths::diagnostics(), O_RDONLY | O_NOFOLLOW); fd >= 0) {
        log = OversizeFile::tail(fd, FlightRecorder::trimReadBytes);
        ::close(fd);
    }
    const QString lines = log ? QString::fromUtf8(*log) : QStringLiteral("(none)");
    text += ReportRedaction::withoutPaths(ReportRedaction::redactedTail(lines, 400)) + QLatin1Char('\n');
    return text;
}

QString snapshot() {
    return snapshot(AppModel::shared().settings());
}

} // namespace Reports
