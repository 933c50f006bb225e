#include "platform/platform.h"
#include "platform/x11/x11_panel.h"
#include "platform/x11/xtest_keyboard.h"

namespace ostrel::platform {

Platform make_platform() {
  Platform platform;
  platform.panel = x11::make_x11_panel();
  platform.keyboard = x11::make_xtest_keyboard();
  return platform;
}

}  // namespace ostrel::platform
