/*
 * Supplies the kit's shared basics: services that fall back to the system's own, the text limit
 * and the draft.
 */
#include "reports/ReportProblem.h"


#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "platform/Workspace.h"

#include <QTextBoundaryFinder>

namespace ReportProblem {

HttpSession& Services::httpSession() const {
    return http ? *http : HttpSession::shared();
}
Workspace& Services::desktop() const {
    return workspace ? *workspace : Workspace::system();
}
Clock& Services::wallClock() const {
    return clock ? *clock : Clock::system();
}
Scheduler& Services::timers() const {
    return scheduler ? *scheduler : Scheduler::main();
}

QString bounded(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    if (limit <= 0) return {};
    QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
    // Counts UTF-16 units: with a limit of 5 and an emoji in units 4 and 5, the position moves
    // back to 4 and four units are kept.
    letters.setPosition(limit);
    if (!letters.isAtBoundary()) letters.toPreviousBoundary();
    return text.left(qMax<qsizetype>(0, letters.position()));
}

QString& draft() {
    static QString text;
    return text;
}

} // namespace ReportProblem
