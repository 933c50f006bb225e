#pragma once

#include <chrono>
#include <memory>

#include "facilities/focus_history.h"

namespace ostrel::platform::x11 {

// How long a paste waits for the focus to reach the window it was given back to.
inline constexpr std::chrono::milliseconds kFocusReturnWaitMs{300};

// Follows the focus among top-level windows from Qt's event stream (no polling): with a window
// manager, _NET_ACTIVE_WINDOW changes on the root; with or without one, the focus as it is when
// a button press reaches one of our windows, before Qt activates the window. The bar is the
// widget made into the panel by make_x11_panel. Gives the focus
// back through the window manager as the user's request, or with SetInputFocus without one.
// Needs a QGuiApplication on X11; without one it remembers nothing.
std::unique_ptr<facilities::FocusHistory> make_x11_focus_history();

}  // namespace ostrel::platform::x11
