#pragma once

#include <QString>

#include <functional>

class QObject;

// The text-reading diagnostic of "--read-text": reads a picture at the fast level in this process,
// then at the accurate level with the helper program, and prints one line for each on standard
// output ("fast read in 0.42s: ...", "careful read in 3.10s: ..."). Main thread.
namespace TextReadout {

// Starts the two reads and returns at once; `done` runs on the main thread after the second line
// is printed, unless `context` is gone by then.
void run(const QString& path, QObject* context, std::function<void()> done);

} // namespace TextReadout
