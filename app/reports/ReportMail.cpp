#include "reports/ReportMail.h"

#include "platform/ChildProgram.h"
#include "platform/Workspace.h"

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

bool compose(const QString& to, const QString& subject, const QString& file, Workspace& workspace,
             const QString& program) {
    bool opened = false;
    if (isPlainAddress(to)) {
        const QString found =
            QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
        if (!found.isEmpty() && QFileInfo(found).isExecutable())
            opened = ChildProgram::startDetached(found, {"--utf8", "--subject", subject.toUtf8(), "--body",
                                                         attachedBody.toUtf8(), "--attach", QFile::encodeName(file),
                                                         to.toUtf8()});
        if (!opened) {
            const QUrl url = mailtoAddress(to, subject, file);
            opened = url.isValid() && workspace.open(url);
        }
    }
    workspace.reveal(file);
    return opened;
}

} // namespace ReportProblem::Mail
