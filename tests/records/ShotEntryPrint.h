#pragma once

#include "records/ShotEntry.h"

#include <ostream>

// Failure messages show an entry as its JSON line.
inline void PrintTo(const ShotEntry& e, std::ostream* os) {
    *os << e.toJson().value_or("<not encodable>").toStdString();
}
