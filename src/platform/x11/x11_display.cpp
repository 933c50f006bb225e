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

}  // namespace ostrel::platform::x11
