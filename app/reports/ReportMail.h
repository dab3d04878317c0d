#pragma once

#include "platform/Workspace.h"

#include <QString>
#include <QUrl>

#include <functional>

// The e-mail road: a new mail to the support address with the Desktop file attached.
namespace ReportProblem::Mail {

// The text of the new mail when the file is attached.
inline const QString attachedBody =
    QStringLiteral("What happened, and the app's log, are in the attached file.");

// What the report sheet says where no new mail could be started.
inline const QString noMail =
    QStringLiteral("Nothing on this computer writes mail, so no new mail was started.");

// Starts `program` (xdg-email) with an argument list: "--utf8", "--subject", the subject, "--body",
// attachedBody, "--attach", the file, and the address. When it cannot be started, opens
// mailtoAddress() with the workspace instead. Either way the file is then shown in Files. `done`
// (optional) hears on the main thread whether a new mail was started: false when the program answers
// that nothing writes mail (xdg-email exits 3), or whatever else ends it with another status within
// `patienceMs`; true when it ended with 0 or still runs then (a mail program that runs until its
// window closes). A mailto: address hears the workspace's answer.
void compose(const QString& to, const QString& subject, const QString& file, Workspace& workspace,
             std::function<void(bool started)> done = {}, const QString& program = QStringLiteral("xdg-email"),
             int patienceMs = DesktopWorkspace::defaultAnswerPatienceMs);

// mailto:<to>?subject=<subject>&body=Attached: <file name>, from my Desktop. (percent-encoded);
// an invalid address when `to` is not a plain address.
QUrl mailtoAddress(const QString& to, const QString& subject, const QString& file);

} // namespace ReportProblem::Mail
