#include "updates/FeedTool.h"

#include "platform/ChildProgram.h"
#include "platform/Module.h"
#include "records/CoreError.h"
#include "records/Race.h"
#include "updates/UpdateFeed.h"

#include <QDir>
#include <QFile>

#include <limits>

namespace FeedTool {

namespace {

// The longest failure sentence read back.
constexpr qint64 sentenceLimit = 4096;

} // namespace

QString program() {
    return QDir(Module::programFolder()).filePath(QStringLiteral("vantrel-feed"));
}

QByteArray fetch(const QString& program, const QUrl& url, const QString& certificateAuthorities,
                 const CancelToken* cancel) {
    QList<QByteArray> arguments{url.toEncoded()};
    if (!certificateAuthorities.isEmpty()) arguments.append(QFile::encodeName(certificateAuthorities));
    std::function<bool()> stopped;
    if (cancel) stopped = [cancel] { return cancel->cancelled(); };
    // The helper keeps the transfer's own time limits; it is stopped only by a cancel.
    const std::optional<ChildProgram::Ended> ended =
        ChildProgram::run(program, std::move(arguments), -1, UpdateFeed::maxBytes + sentenceLimit,
                          std::numeric_limits<qint64>::max(), stopped);
    if (cancel && cancel->cancelled())
        throw CoreError(QStringLiteral("The update was cancelled."), CoreError::Domain::Transport);
    if (ended && ended->exitCode == 0) return ended->output;
    if (ended && ended->exitCode == 1 && !ended->output.isEmpty() && ended->output.size() <= sentenceLimit)
        throw CoreError(QString::fromUtf8(ended->output), CoreError::Domain::Transport);
    const QString host = url.host().isEmpty() ? QStringLiteral("the update server") : url.host();
    throw CoreError(QStringLiteral("Could not reach ") + host +
                        QStringLiteral(": the check for updates stopped before it had an answer."),
                    CoreError::Domain::Transport);
}

} // namespace FeedTool
