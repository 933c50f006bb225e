#pragma once
// Window-manager states behind the stealth switches. One implementation per platform
// (src/platform), a test double in src/platform/fake. Thread rule: main thread only.

#include "lib/result.h"
#include "window/window.h"

namespace ostrel::shortcuts {

class WindowStates {
 public:
  virtual ~WindowStates() = default;
  // Keeps the window above ordinary windows, or stops doing so.
  virtual Status set_always_on_top(window::Window& window, bool enabled) = 0;
  // Leaves the window out of screen capture by other applications. Fails, changing nothing,
  // where the window system cannot do that.
  virtual Status set_content_protected(window::Window& window, bool enabled) = 0;
  // The window's entry in the taskbar and pager: the application's presence on the desktop.
  virtual Status set_taskbar_visible(window::Window& window, bool visible) = 0;
};

}  // namespace ostrel::shortcuts
