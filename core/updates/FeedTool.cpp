/*
 * Runs the helper as a child process and turns the way it ended into either the feed's bytes or a
 * CoreError of the Transport domain. fetch builds the arguments, sets a deadline on the boot-time
 * clock and sorts the outcome in a fixed order: cancellation, success, the helper's own sentence,
 * lateness, and last a general sentence naming the host. No state is kept between calls.
 */
#include "updates/FeedTool.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "records/CoreError.h"
#include "records/Race.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateTransfer.h"

#include <QDir>
#include <QFile>


namespace FeedTool {

namespace {

// The longest failure sentence read back.
constexpr qint64 sentenceLimit = 4096;

} // namespace

QString program() {
    return QDir(Module::programFolder()).filePath(QStringLiteral("vantrel-feed"));
}

QString lateSentence(const QUrl& url, qint64 limitMs) {
    return UpdateTransfer::lateSentence(QStringLiteral("The update feed from "), url, limitMs);
}

QByteArray fetch(const QString& program, const QUrl& url, const QString& certificateAuthorities, qint64 limitMs,
                 const CancelToken* cancel) {
    QList<QByteArray> arguments{url.toEncoded(), QByteArray::number(limitMs)};
    if (!certificateAuthorities.isEmpty()) arguments.append(QFile::encodeName(certificateAuthorities));
    std::function<bool()> stopped;
    if (cancel) stopped = [cancel] { return cancel->cancelled(); };
    // The helper ends its transfer at the limit itself; past it, and a moment for its answer, it is
    // stopped here.
    const qint64 deadline = Clock::bootTimeMs() + limitMs + endGraceMs;
    const std::optional<ChildProgram::Ended> ended = ChildProgram::run(
        program, std::move(arguments), -1, UpdateFeed::maxBytes + sentenceLimit, deadline, stopped);
    // Asked before the result is looked at, so a cancel wins even over a feed that arrived whole.
    if (cancel && cancel->cancelled())
        throw CoreError(QStringLiteral("The update was cancelled."), CoreError::Domain::Transport);
    if (ended && ended->exitCode == 0) return ended->output;
    // The run may return up to 1,000,000 + 4096 bytes, so the size is checked again here: longer
    // output is not taken for a sentence and falls through to the general one.
    if (ended && ended->exitCode == 1 && !ended->output.isEmpty() && ended->output.size() <= sentenceLimit)
        throw CoreError(QString::fromUtf8(ended->output), CoreError::Domain::Transport);
    // Without a result, the clock tells a late helper from one that failed otherwise: a limit of
    // 30000 ms puts the deadline 35000 ms after the start.
    if (!ended && Clock::bootTimeMs() >= deadline)
        throw CoreError(lateSentence(url, limitMs), CoreError::Domain::Transport);
    const QString host = url.host().isEmpty() ? QStringLiteral("the update server") : url.host();
    throw CoreError(QStringLiteral("Could not reach ") + host +
                        QStringLiteral(": the check for updates stopped before it had an answer."),
                    CoreError::Domain::Transport);
}

} // namespace FeedTool
