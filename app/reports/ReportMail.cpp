#include "reports/ReportMail.h"

#include "platform/ChildProgram.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace ReportProblem::Mail {

namespace {

// One plain address: nothing that a program could take for an option or that would change the mail
// address's meaning.
bool isPlainAddress(const QString& to) {
    static const QRegularExpression address(
        QStringLiteral(R"(^[A-Za-z0-9._%+][A-Za-z0-9._%+-]*@[A-Za-z0-9.-]+$)"));
    return address.match(to).hasMatch();
}

} // namespace

QUrl mailtoAddress(const QString& to, const QString& subject, const QString& file) {
    if (!isPlainAddress(to)) return {};
    const QString body =
        QStringLiteral("Attached: ") + QFileInfo(file).fileName() + QStringLiteral(", from my Desktop.");
    return QUrl::fromEncoded("mailto:" + QUrl::toPercentEncoding(to, "@") + "?subject=" +
                                 QUrl::toPercentEncoding(subject) + "&body=" + QUrl::toPercentEncoding(body),
                             QUrl::StrictMode);
}

void compose(const QString& to, const QString& subject, const QString& file, Workspace& workspace,
             std::function<void(bool started)> done, const QString& program, int patienceMs) {
    const auto answer = [done](bool started) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!done || !app) return;
        QMetaObject::invokeMethod(
            app, [done, started] { done(started); }, Qt::QueuedConnection);
    };
    if (!isPlainAddress(to)) {
        answer(false);
    } else {
        const QString found =
            QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
        const QUrl url = mailtoAddress(to, subject, file);
        // The mail program's answer says whether a mail started; one that could not be started at all
        // leaves it to the desktop's handler of mail addresses.
        const auto mailto = [&workspace, url, answer] {
            if (!url.isValid()) return answer(false);
            workspace.openLink(url, answer);
        };
        if (found.isEmpty() || !QFileInfo(found).isExecutable() ||
            !ChildProgram::hear(found,
                                {"--utf8", "--subject", subject.toUtf8(), "--body", attachedBody.toUtf8(),
                                 "--attach", QFile::encodeName(file), to.toUtf8()},
                                patienceMs, [answer](ChildProgram::Answer heard) { answer(heard.took()); }))
            mailto();
    }
    workspace.reveal(file);
}

} // namespace ReportProblem::Mail
