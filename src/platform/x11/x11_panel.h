#pragma once

#include <memory>

#include "window/panel_platform.h"

namespace ostrel::platform::x11 {

// The overlay panel on X11: Qt's frameless flag, plus the EWMH states that keep it above other
// windows, out of the taskbar and pager and on every workspace.
std::unique_ptr<window::PanelPlatform> make_x11_panel();

// Whether `window` is the X window of a widget made into the panel above (main thread only).
bool is_panel_window(unsigned long window);

}  // namespace ostrel::platform::x11
