#pragma once
// Thread rule: main thread only (Xlib's error handler is process-wide).

#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {

// Collects the X errors of one display between construction and destruction, so that a request's
// error (a grab's BadAccess, a focus request's BadMatch) is known before the call returns.
// Xlib's handler is process-wide; errors of other displays go to the handler that was there
// before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // earlier requests' errors are not ours
    previous_ = XSetErrorHandler(&ErrorTrap::on_error);
    active_ = this;
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active_ = nullptr;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error code since construction, or 0.
  int sync() {
    XSync(display_, False);
    return error_;
  }

 private:
  static int on_error(Display* display, XErrorEvent* event) {
    ErrorTrap* trap = active_;
    if (trap != nullptr && display == trap->display_) {
      if (trap->error_ == 0) trap->error_ = event->error_code;
      return 0;
    }
    if (trap != nullptr && trap->previous_ != nullptr) return trap->previous_(display, event);
    return 0;
  }

  static inline ErrorTrap* active_ = nullptr;  // main thread only
  Display* display_;
  XErrorHandler previous_ = nullptr;
  int error_ = 0;
};

}  // namespace ostrel::platform::x11
