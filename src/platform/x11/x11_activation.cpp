#include "platform/x11/x11_activation.h"

#include <QWidget>
#include <optional>
#include <string>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_ewmh.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

class X11WindowActivation final : public window::WindowActivation {
 public:
  Status activate(QWidget& widget) override {
    if (auto s = connect(); !s) return s;
    Display* d = display_.get();
    const auto target = static_cast<::Window>(widget.winId());
    const Time now = clock_->now();
    if (window_manager_supports(d, XInternAtom(d, "_NET_ACTIVE_WINDOW", False))) {
      request_active_window(d, target, now);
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
    clock_.emplace(display_.get());
    return {};
  }

  DisplayPtr display_;
  std::optional<ServerClock> clock_;  // declared after the display: destroyed before it
};

}  // namespace

std::unique_ptr<window::WindowActivation> make_x11_window_activation() {
  return std::make_unique<X11WindowActivation>();
}

}  // namespace ostrel::platform::x11
