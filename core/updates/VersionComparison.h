#pragma once

#include <QString>

// The standard comparison of two version texts ("1.2", "1.10b3", "2.0 (140)"), the one the updater
// uses to tell a newer build from an older one.
//
// A version is read as a list of parts: runs of ASCII digits are numbers, runs of other characters
// are words, and ".", "-", "_", "+" and white space only separate parts. Parts are compared in
// order: two numbers by value (any length, leading zeros ignored), two words alphabetically (case
// ignored first, then case), and a number is newer than a word ("1.0.1" after "1.0b1"). When one list
// runs out, the rest of the longer decides: a word there marks a pre-release of the shorter ("1.0b1"
// before "1.0"), a number above zero a later build ("1.0.1" after "1.0"), and zeros change nothing
// ("1.0" equals "1.0.0").
namespace VersionComparison {

enum class Order {
    ascending, // the first is older than the second
    same,
    descending, // the first is newer than the second
};

Order compare(const QString& first, const QString& second);

// True when `candidate` is newer than `current`.
inline bool isNewer(const QString& candidate, const QString& current) {
    return compare(current, candidate) == Order::ascending;
}

} // namespace VersionComparison
