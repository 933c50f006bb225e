#pragma once
// The switches that make the application hard to notice, each set by the UI from its settings.
// Nothing is stored: a state holds until the next call. Thread rule: main thread only.

#include "lib/result.h"
#include "shortcuts/log.h"
#include "shortcuts/window_states.h"
#include "window/window.h"

namespace ostrel::shortcuts {

// The overlay panel only.
Status set_always_on_top(window::WindowManager& windows, WindowStates& states, bool enabled);

// The panel, then the dashboard; missing windows are passed over. A failure for the dashboard
// leaves the panel's new state in force.
Status set_content_protected(window::WindowManager& windows, WindowStates& states, bool enabled);

// The application's taskbar presence. Hidden: neither the panel nor the dashboard appears in
// the taskbar or pager. Shown: the dashboard does; the panel stays out, as every panel does.
// Windows stay visible and usable either way. A failure is also written to `log`.
Status set_app_icon_visibility(window::WindowManager& windows, WindowStates& states, bool visible,
                               const Log& log);

}  // namespace ostrel::shortcuts
