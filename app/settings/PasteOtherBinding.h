#pragma once

#include "records/KeyCombo.h"

#include <optional>

class AppModel;
struct AppSettings;

// The paste-the-other-form shortcut as one optional combination for a ShortcutField: it reads the
// keys while the shortcut is on and nothing while it is off; clearing turns the shortcut off and
// keeps the old keys; a new combination is stored first, then the shortcut is turned on.
namespace PasteOtherBinding {

std::optional<KeyCombo> read(const AppSettings& settings);
void write(AppModel& model, const std::optional<KeyCombo>& combo);

} // namespace PasteOtherBinding
