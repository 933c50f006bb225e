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

std::vector<Atom> read_atoms(Display* display, ::Window window, Atom property) {
  std::vector<Atom> atoms;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) == kXSuccess &&
      data != nullptr) {
    if (format == 32) {
      const auto* values = reinterpret_cast<const Atom*>(data);
      atoms.assign(values, values + count);
    }
    XFree(data);
  }
  return atoms;
}

}  // namespace ostrel::platform::x11
