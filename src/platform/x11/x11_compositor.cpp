#include "platform/x11/x11_compositor.h"

#include <string>

#include "platform/x11/x11_display.h"

namespace ostrel::platform::x11 {

bool compositor_running() {
  Display* display = qt_display();
  if (display == nullptr) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), 0);
  return selection != kXNone && XGetSelectionOwner(display, selection) != kXNone;
}

}  // namespace ostrel::platform::x11
