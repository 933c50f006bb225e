#include "platform/x11/x11_display.h"

#include <QGuiApplication>
#include <cstdlib>

namespace ostrel::platform::x11 {

DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr)); }

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr ? name : "";
}

Display* qt_display() {
  auto* app = qGuiApp;
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

std::vector<unsigned long> read_property32(Display* display, ::Window window, Atom property,
                                           Atom type) {
  std::vector<unsigned long> values;
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format,
                         &count, &remaining, &data) == kXSuccess &&
      data != nullptr) {
    // Xlib hands 32-bit items out as longs.
    if (format == 32 && actual_type == type) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

std::vector<Atom> read_atoms(Display* display, ::Window window, Atom property) {
  return read_property32(display, window, property, XA_ATOM);
}

}  // namespace ostrel::platform::x11
