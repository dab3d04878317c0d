/*
 * Maps an on/off flag and a stored combination to one optional value and back, writing only
 * through the model.
 */
#include "settings/PasteOtherBinding.h"

#include "model/AppModel.h"

namespace PasteOtherBinding {

std::optional<KeyCombo> read(const AppSettings& settings) {
    if (!settings.pasteOtherEnabled) return std::nullopt;
    return settings.pasteOtherKeys;
}

void write(AppModel& model, const std::optional<KeyCombo>& combo) {
    if (!combo) {
        model.changeSettings([](AppSettings& s) { s.pasteOtherEnabled = false; });
        return;
    }
    // Two separate changes in this order, so turning the shortcut on never activates the old keys.
    model.changeSettings([&](AppSettings& s) { s.pasteOtherKeys = *combo; });
    model.changeSettings([](AppSettings& s) { s.pasteOtherEnabled = true; });
}

} // namespace PasteOtherBinding
