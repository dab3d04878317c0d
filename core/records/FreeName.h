#pragma once

#include <QString>

// Putting a finished file in place under the first free name of a folder, never replacing anything.
namespace FreeName {

// The longest file name, in bytes, that most file systems take (and what a folder that cannot tell
// is taken to take).
inline constexpr int nameMax = 255;

// Candidate `n` for `name`: the name itself for 0, else "<name without extension>-<n>.<extension>"
// ("notes-1" for a name without an extension; a leading dot does not start an extension). A
// candidate longer than `maxBytes` bytes of UTF-8 is shortened by cutting the end of the name
// before the number and the extension, on a character boundary, so that it fits; the extension
// stays whole unless it cannot fit at all.
QString candidate(const QString& name, int n, int maxBytes = nameMax);

// The longest name, in bytes, that the file system of `folder` takes; nameMax when it cannot tell.
int maxNameBytes(const QString& folder);

// Renames the file at `from` to `folder`/candidate(`name`, n) for the first n whose name is free,
// atomically and without replacing (an existing link counts as taken and is not followed). Names
// are shortened where the folder's file system needs it. `from` must lie on the folder's file
// system. Returns the new path, or an empty text with *error set (an errno); `from` is then left
// where it was.
QString place(const QString& from, const QString& folder, const QString& name, int* error);

} // namespace FreeName
