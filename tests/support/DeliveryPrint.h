#pragma once

#include "records/Delivery.h"

#include <ostream>

// Failure messages show a delivery as its JSON object.
inline void PrintTo(const Delivery& d, std::ostream* os) {
    *os << d.toJson().toStdString();
}
