// vantrel-feed: loads the update feed over HTTPS for the updater, so that libcurl and TLS are mapped
// in this short-lived process and never stay in the resident application.
//
//   vantrel-feed <address> <limit-ms> [<certificate-authorities>]
//
// <certificate-authorities> is a PEM file trusted instead of the system's. The feed is loaded with
// the updater's rules (https only, redirects only to https, only a 200 answer, at most
// UpdateFeed::maxBytes), the whole of it within <limit-ms> milliseconds however slowly it comes; it
// is printed and the program exits 0. Otherwise the sentence that says why is printed (UTF-8) and the
// program exits 1. Wrong arguments exit 2. Nothing is ever written to standard error.

#include "platform/HttpSession.h"
#include "records/CoreError.h"
#include "records/PosixFile.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateTransfer.h"

#include <QFile>
#include <QUrl>

int main(int argc, char** argv) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (argc != 3 && argc != 4) return 2;
    const QUrl feed = QUrl::fromEncoded(QByteArray(argv[1]), QUrl::StrictMode);
    bool number = false;
    const qint64 limitMs = QByteArray(argv[2]).toLongLong(&number);
    if (!feed.isValid() || !number || limitMs <= 0) return 2;

    HttpSession session;
    if (argc == 4) session.setCertificateAuthorities(QFile::decodeName(argv[3]));
    try {
        const QByteArray body = UpdateTransfer::fetch(session, feed, UpdateFeed::maxBytes, nullptr,
                                                      {limitMs, QStringLiteral("The update feed from ")});
        return PosixFile::writeAll(1, body) == 0 ? 0 : 3;
    } catch (const CoreError& error) {
        PosixFile::writeAll(1, error.sentence().toUtf8());
        return 1;
    }
}
