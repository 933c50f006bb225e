#include "platform/x11/x11_ewmh.h"

#include <algorithm>
#include <vector>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {

ServerClock::ServerClock(Display* display) : display_(display) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, CopyFromParent,
                          InputOnly, CopyFromParent, CWEventMask, &attributes);
  atom_ = XInternAtom(display_, "_OSTREL_SERVER_TIME", False);
}

ServerClock::~ServerClock() { XDestroyWindow(display_, window_); }

Time ServerClock::now() {
  XChangeProperty(display_, window_, atom_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  XWindowEvent(display_, window_, PropertyChangeMask, &event);
  return event.xproperty.time;
}

::Window window_property(Display* display, ::Window window, Atom property) {
  ErrorTrap trap(display);
  const std::vector<unsigned long> values = read_property32(display, window, property, XA_WINDOW);
  if (trap.sync() != 0 || values.size() != 1) return kXNone;
  return values.front();
}

bool window_manager_supports(Display* display, Atom feature) {
  const ::Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const ::Window wm = window_property(display, root, check);
  if (wm == kXNone || window_property(display, wm, check) != wm) return false;

  const std::vector<Atom> supported =
      read_atoms(display, root, XInternAtom(display, "_NET_SUPPORTED", False));
  return std::find(supported.begin(), supported.end(), feature) != supported.end();
}

void request_active_window(Display* display, ::Window target, Time time) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = kSourceUser;
  event.xclient.data.l[1] = static_cast<long>(time);
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace ostrel::platform::x11
