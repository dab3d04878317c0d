// vantrel-ocr: reads the text in one picture at the accurate level and prints it.
//
//   vantrel-ocr <picture>
//
// Prints the text as UTF-8 with no line break added and exits 0; on failure prints the error's
// sentence and a line break on standard error and exits 2; any other number of arguments prints the
// usage line on standard error and exits 2. "--help" prints the usage and "--version" the version
// on standard output and exit 0 (a picture of either name is given as "./--help"). Nothing else is
// ever printed.

#include "records/Branding.h"
#include "records/Build.h"
#include "records/PosixFile.h"
#include "text/TextReader.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSemaphore>
#include <QString>
#include <QtGlobal>

#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    // The libraries' messages would break the contract on standard error.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    const QByteArray usage = QByteArrayLiteral("usage: vantrel-ocr <picture>\n");
    if (argc != 2) {
        PosixFile::writeAll(2, usage);
        return 2;
    }
    if (qstrcmp(argv[1], "--help") == 0) {
        PosixFile::writeAll(
            1,
            usage + QByteArrayLiteral("\n"
                                      "Prints the text in the picture, read at the accurate level.\n"
                                      "Exit status: 0 on success; 2 and the reason on standard error when\n"
                                      "the picture cannot be read.\n"));
        return 0;
    }
    if (qstrcmp(argv[1], "--version") == 0) {
        PosixFile::writeAll(1, "vantrel-ocr " + Branding::version().toUtf8() + " (" + Build::sha().toUtf8() +
                                   ")\n");
        return 0;
    }

    const QString url = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
    QSemaphore done(0);
    int status = 0;
    std::thread([&] {
        try {
            const QString text = TextReader::readAccurately(url).result();
            PosixFile::writeAll(1, text.toUtf8());
        } catch (const CoreError& error) {
            PosixFile::writeAll(2, error.sentence().toUtf8() + '\n');
            status = 2;
        } catch (const std::exception& error) {
            PosixFile::writeAll(2, QByteArray(error.what()) + '\n');
            status = 2;
        }
        done.release();
    }).detach();
    done.acquire();
    // Leave without running the libraries' teardown: the output is written and nothing else is due.
    ::_exit(status);
}
