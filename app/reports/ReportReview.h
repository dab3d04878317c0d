#pragma once

#include <QString>

#include <optional>

namespace Reports {

// A text for the next report window whose report is empty; that window takes it and clears this.
std::optional<QString>& reviewText();

} // namespace Reports
