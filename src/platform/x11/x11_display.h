#pragma once
// Access to the X server for the platform code. Only src/platform/x11 includes X11 headers.

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/xlib.h"

namespace ostrel::platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own, for work that must not disturb Qt's.
DisplayPtr open_display();
std::string display_name();

// Qt's own Xlib connection (null when Qt does not run on X11).
Display* qt_display();

// The values of a 32-bit property of `window` of the given type (ATOM, WINDOW, ...); empty when
// it is absent or of another type or format.
std::vector<unsigned long> read_property32(Display* display, ::Window window, Atom property,
                                           Atom type);
// An ATOM-list property of `window` (_NET_WM_STATE, _NET_SUPPORTED).
std::vector<Atom> read_atoms(Display* display, ::Window window, Atom property);

}  // namespace ostrel::platform::x11
