#pragma once

// Whether the application shows in the taskbar. A regular application's windows have taskbar
// entries; an accessory application's windows skip the taskbar (the status icon is its only
// presence). Main thread.
namespace DockPresence {

enum class Policy { regular, accessory };

// The current policy; accessory until the entry or apply() sets it.
Policy policy();

// Sets the policy at start, before any window exists.
void setPolicy(Policy policy);

// Regular when `show` is true, accessory otherwise. Nothing happens when the policy is already
// that; otherwise every window follows the new policy, and the first visible window that can take
// the keyboard focus is brought to the front and activated.
void apply(bool show);

} // namespace DockPresence
