#include "platform/x11/x11_activation.h"

#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

// _NET_ACTIVE_WINDOW's source indication for a request made on the user's behalf (EWMH calls
// it a pager's); window managers that prevent focus stealing honour it.
constexpr long kSourceUser = 2;

class X11WindowActivation final : public window::WindowActivation {
 public:
  Status activate(QWidget& widget) override {
    if (auto s = connect(); !s) return s;
    Display* d = display_.get();
    const auto target = static_cast<::Window>(widget.winId());
    const Time now = server_time();
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (window_manager_supports(active)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = active;
      event.xclient.format = 32;
      event.xclient.data.l[0] = kSourceUser;
      event.xclient.data.l[1] = static_cast<long>(now);
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
      XFlush(d);
      return {};
    }
    // Qt's show() has waited for the server, so without a window manager the window is mapped.
    ErrorTrap trap(d);
    XSetInputFocus(d, target, RevertToParent, now);
    if (const int error = trap.sync(); error != 0) {
      return fail("the X server refused the focus (error " + std::to_string(error) + ")");
    }
    return {};
  }

 private:
  Status connect() {
    if (display_) return {};
    display_ = open_display();
    if (!display_) return fail("cannot open X display \"" + display_name() + "\"");
    Display* d = display_.get();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    clock_ = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                           CopyFromParent, CWEventMask, &attributes);
    clock_atom_ = XInternAtom(d, "_OSTREL_SERVER_TIME", False);
    return {};
  }

  // An empty append changes nothing but still reports the server's time.
  Time server_time() {
    Display* d = display_.get();
    XChangeProperty(d, clock_, clock_atom_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XWindowEvent(d, clock_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  // A window manager runs when the root names a check window that names itself (EWMH).
  bool window_manager_supports(Atom feature) {
    Display* d = display_.get();
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const ::Window wm = window_property(root, check);
    if (wm == kXNone || window_property(wm, check) != wm) return false;

    const std::vector<Atom> supported =
        read_atoms(d, root, XInternAtom(d, "_NET_SUPPORTED", False));
    return std::find(supported.begin(), supported.end(), feature) != supported.end();
  }

  // A WINDOW-typed property, or None; a window that has gone away reads as None.
  ::Window window_property(::Window window, Atom property) {
    Display* d = display_.get();
    ErrorTrap trap(d);
    const std::vector<unsigned long> values = read_property32(d, window, property, XA_WINDOW);
    if (trap.sync() != 0 || values.size() != 1) return kXNone;
    return values.front();
  }

  DisplayPtr display_;
  ::Window clock_ = 0;
  Atom clock_atom_ = 0;
};

}  // namespace

std::unique_ptr<window::WindowActivation> make_x11_window_activation() {
  return std::make_unique<X11WindowActivation>();
}

}  // namespace ostrel::platform::x11
