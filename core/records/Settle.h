#pragma once

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// The rules that decide which files are shots at all and when a file that is still being written
// has settled. No state.
namespace Settle {

// Picture and recording extensions, lower case.
const QSet<QString>& imageExtensions();
const QSet<QString>& movieExtensions();

// Milliseconds between two size samples of a settling file.
constexpr int stepMilliseconds = 150;

enum class Verdict { notYet, ready, gone };

// One size sample: the file's size in bytes, or nothing when its attributes could not be read.
using Sample = std::optional<qint64>;
// Samples, oldest first.
using History = std::vector<Sample>;

// Whether a file name (a folder listing's entry) is a shot: not hidden, not a ".tmp" or ".part"
// file, and with a picture or recording extension in any case.
bool isCandidate(const QString& name);

// Whether a file name or a whole path names a recording, by its extension in any case.
bool isMovie(const QString& nameOrPath);

// The extension of the last path component (text after its last "."), lower-cased; empty when none.
QString extension(const QString& nameOrPath);

// How many equal samples in a row settle a file: 10 for a recording, 2 for a picture.
constexpr int quietObservations(bool movie) {
    return movie ? 10 : 2;
}

// How many further samples are taken before a file is given up.
constexpr int patience(bool movie) {
    return movie ? 96'000 : 40;
}

// ready: the newest `quiet` samples are present, equal and above 0. gone: the newest sample is
// missing after an earlier one was present. notYet otherwise.
Verdict verdict(const History& sizes, int quiet);

} // namespace Settle
