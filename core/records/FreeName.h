#pragma once

#include <QString>

// Putting a finished file in place under the first free name of a folder, never replacing anything.
namespace FreeName {

// Candidate `n` for `name`: the name itself for 0, else "<name without extension>-<n>.<extension>"
// ("notes-1" for a name without an extension; a leading dot does not start an extension).
QString candidate(const QString& name, int n);

// Renames the file at `from` to `folder`/candidate(`name`, n) for the first n whose name is free,
// atomically and without replacing (an existing link counts as taken and is not followed). `from`
// must lie on the folder's file system. Returns the new path, or an empty text with *error set (an
// errno); `from` is then left where it was.
QString place(const QString& from, const QString& folder, const QString& name, int* error);

} // namespace FreeName
