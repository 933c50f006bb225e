#pragma once
// What the focus code needs from the window manager and the server: whether a manager runs and
// supports a feature, its _NET_ACTIVE_WINDOW request, and a fresh server time stamp.
// Thread rule: main thread only (they use ErrorTrap).

#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {

// _NET_ACTIVE_WINDOW's source indication for a request made on the user's behalf (EWMH calls
// it a pager's); window managers that prevent focus stealing honour it.
inline constexpr long kSourceUser = 2;

// A hidden window of `display` whose property changes report the server's time. The display
// outlives it.
class ServerClock {
 public:
  explicit ServerClock(Display* display);
  ~ServerClock();
  ServerClock(const ServerClock&) = delete;
  ServerClock& operator=(const ServerClock&) = delete;

  // An empty append changes nothing but still reports the server's time (one round trip).
  Time now();

 private:
  Display* display_;
  ::Window window_ = 0;
  Atom atom_ = 0;
};

// A WINDOW-typed property, or None; a window that has gone away reads as None.
::Window window_property(Display* display, ::Window window, Atom property);

// A window manager runs when the root names a check window that names itself (EWMH), and it
// lists `feature` in _NET_SUPPORTED.
bool window_manager_supports(Display* display, Atom feature);

// Asks the window manager to activate `target` as the user's request made at `time`.
void request_active_window(Display* display, ::Window target, Time time);

}  // namespace ostrel::platform::x11
