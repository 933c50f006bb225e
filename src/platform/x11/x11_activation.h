#pragma once

#include <memory>

#include "window/window_activation.h"

namespace ostrel::platform::x11 {

// Focus with a fresh server time stamp, read from a property change on a window of our own
// connection: through the window manager's _NET_ACTIVE_WINDOW (as a user's request) when one
// runs, with SetInputFocus otherwise.
std::unique_ptr<window::WindowActivation> make_x11_window_activation();

}  // namespace ostrel::platform::x11
