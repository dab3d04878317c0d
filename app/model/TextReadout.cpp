/*
 * Times two readings of one picture and prints a line for each. The careful reading starts from
 * the fast one's finished handler, whether that succeeded or failed, so they run one after the
 * other and share one timer. Both watchers belong to `context` and their handlers are bound to it,
 * so once it is destroyed nothing more is printed and `done` is not called.
 */
#include "model/TextReadout.h"

#include "model/AppModel.h"
#include "text/TextReader.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QLocale>

#include <cstdio>
#include <memory>

namespace TextReadout {

namespace {

QString oneLine(QString text) {
    // The pair goes first: "a\r\nb" becomes "a / b", where replacing the single characters first
    // would give two separators.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    text.replace(QLatin1Char('\r'), QStringLiteral(" / "));
    return text;
}

void print(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Shows the line at once even when standard output is a pipe or a file, which is buffered.
    std::fflush(stdout);
}

QString failedAfter(double seconds, const QString& reason) {
    return QStringLiteral("fast read failed after ") +
           QString::number(seconds, 'g', QLocale::FloatingPointShortest) + QStringLiteral("s: ") + reason;
}

} // namespace

void run(const QString& path, QObject* context, std::function<void()> done) {
    // Shared because the handlers outlive run().
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto* fast = new QFutureWatcher<QString>(context);
    QObject::connect(fast, &QFutureWatcher<QString>::finished, context, [context, fast, started, path, done] {
        fast->deleteLater();
        const double seconds = double(started->nsecsElapsed()) / 1e9;
        try {
            // result() rethrows an exception stored in the future, which the handlers below turn
            // into the failure line.
            const QString text = fast->future().result();
            print(QString::asprintf("fast read in %.2fs: ", seconds) + oneLine(text));
        } catch (const CoreError& error) {
            print(failedAfter(seconds, error.sentence()));
        } catch (const std::exception& error) {
            print(failedAfter(seconds, QString::fromLocal8Bit(error.what())));
        }
        // Keeps the fast reading's time out of the careful one's.
        started->restart();
        auto* careful = new QFutureWatcher<std::optional<QString>>(context);
        QObject::connect(careful, &QFutureWatcher<std::optional<QString>>::finished, context,
                         [careful, started, done] {
                             careful->deleteLater();
                             const double seconds = double(started->nsecsElapsed()) / 1e9;
                             std::optional<QString> text;
                             try {
                                 // An exception leaves `text` empty, so a failed reading prints
                                 // "(none)" just as one without a result does.
                                 text = careful->future().result();
                             } catch (...) {
                             }
                             print(QString::asprintf("careful read in %.2fs: ", seconds) +
                                   oneLine(text.value_or(QStringLiteral("(none)"))));
                             if (done) done();
                         });
        careful->setFuture(TextReader::readCarefully(path, AppModel::ocrHelper(), TextReader::patience));
    });
    // Set after connecting, so that a reading that ends quickly is not missed.
    fast->setFuture(TextReader::read(path));
}

} // namespace TextReadout
