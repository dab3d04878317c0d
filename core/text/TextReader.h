#pragma once

#include "platform/TextRecognizer.h"
#include "records/CoreError.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Turns the words in a picture into plain text for Copy Text. Stateless: every call owns what it
// makes. The text comes in reading order: rows from the top of the picture to the bottom, the pieces
// of a row from left to right joined by two blanks, rows joined by "\n", trimmed at both ends.
//
// The reads are asynchronous: they return at once and the recognition runs on threads of their own.
// A failed read's future throws (TextReader::Failure or the recognizer's CoreError) from result().
namespace TextReader {

// The time limit, in seconds, that the callers give the careful read.
inline constexpr double patience = 90;

// The one failure made here: "The picture could not be opened.".
class Failure : public CoreError {
public:
    explicit Failure(const QString& description);
    QString description() const { return sentence(); }
};

// One recognised piece of text with its place in the picture, normalised to the picture (0 to 1),
// origin at the lower-left corner: a larger y is higher up. y is the vertical middle of the box,
// x its left edge.
struct Line {
    double y = 0;
    double x = 0;
    double height = 0;
    QString text;
    bool operator==(const Line&) const = default;
};

// The fast level, in this process.
QFuture<QString> read(const QString& path, TextRecognizer& recognizer = TextRecognizer::shared());

// The accurate level, in this process (the text-recognition tool uses it).
QFuture<QString> readAccurately(const QString& path, TextRecognizer& recognizer = TextRecognizer::shared());

// Runs the text-recognition tool `helper` on the picture and gives its text, trimmed, or nothing
// when it is missing, cannot start, fails, or does not finish within `patience` seconds (it then
// gets SIGTERM, and SIGKILL two seconds later). Never fails; every outcome goes to the event log
// as "copy-text-careful".
QFuture<std::optional<QString>> readCarefully(const QString& path, const QString& helper,
                                              double patience = TextReader::patience);

// "1 word", otherwise the number of words and " words" ("0 words", "12 words").
QString count(const QString& text);

// Recognises a decoded picture at a level and assembles the text.
QFuture<QString> perform(const QImage& image, RecognitionLevel level,
                         TextRecognizer& recognizer = TextRecognizer::shared());

// The recognition languages to ask for: the user's preferred languages mapped onto the ones the
// recognizer supports at the request's level.
QStringList languages(const TextRequest& request, TextRecognizer& recognizer = TextRecognizer::shared());

// Maps preferred language tags onto supported ones: at most three, "en-US" when none maps.
QStringList languages(const QStringList& preferred, const QStringList& supported);

// The assembled text of the recognizer's results; results without a candidate are skipped.
QString text(const std::vector<TextObservation>& results);

// Orders pieces of text into rows and joins them.
QString assemble(QList<Line> lines);

} // namespace TextReader
