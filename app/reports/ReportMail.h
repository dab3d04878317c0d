#pragma once

#include <QString>
#include <QUrl>

class Workspace;

// The e-mail road: a new mail to the support address with the Desktop file attached.
namespace ReportProblem::Mail {

// The text of the new mail when the file is attached.
inline const QString attachedBody =
    QStringLiteral("What happened, and the app's log, are in the attached file.");

// Starts `program` (xdg-email) with an argument list: "--utf8", "--subject", the subject, "--body",
// attachedBody, "--attach", the file, and the address. When it cannot be started, opens
// mailtoAddress() with the workspace instead. Either way the file is then shown in Files.
// False when no mail could be opened at all.
bool compose(const QString& to, const QString& subject, const QString& file, Workspace& workspace,
             const QString& program = QStringLiteral("xdg-email"));

// mailto:<to>?subject=<subject>&body=Attached: <file name>, from my Desktop. (percent-encoded);
// an invalid address when `to` is not a plain address.
QUrl mailtoAddress(const QString& to, const QString& subject, const QString& file);

} // namespace ReportProblem::Mail
