#pragma once
// Observes the panel's focus. The window shell reports "window_did_become_key" and
// "window_did_resign_key"; the listener installed at start-up prints one line for each.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::window {

using FocusListener = std::function<void(std::string_view event_name)>;

inline constexpr std::string_view kBecameKey = "window_did_become_key";
inline constexpr std::string_view kResignedKey = "window_did_resign_key";

// The line written to standard output for a focus notice, if any.
std::optional<std::string> panel_focus_line(std::string_view event_name);

// The listener attached to the panel at start-up.
FocusListener make_panel_focus_listener();

}  // namespace ostrel::window
