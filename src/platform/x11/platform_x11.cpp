#include <cstdio>

#include "facilities/focus_returning_keyboard.h"
#include "platform/platform.h"
#include "platform/x11/x11_activation.h"
#include "platform/x11/x11_compositor.h"
#include "platform/x11/x11_focus_history.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_panel.h"
#include "platform/x11/x11_screens.h"
#include "platform/x11/x11_window_hints.h"
#include "platform/x11/xtest_keyboard.h"
#include "speaker/pulse/pulse_backend.h"

namespace ostrel::platform {

Platform make_platform() {
  Platform platform;
  platform.panel = x11::make_x11_panel();
  platform.activation = x11::make_x11_window_activation();
  // A click on the bar focuses it; the paste goes back to the window the user was typing in.
  platform.keyboard = std::make_unique<facilities::FocusReturningKeyboard>(
      x11::make_xtest_keyboard(), x11::make_x11_focus_history(), [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      });
  platform.screens = x11::make_x11_screen_capture();
  platform.window_states = x11::make_x11_window_states();
  platform.audio = speaker::pulse::make_pulse_backend();
  platform.open_global_shortcuts = [](shortcuts::ShortcutHandler handler)
      -> Result<std::unique_ptr<shortcuts::GlobalShortcuts>> {
    auto opened = x11::X11GlobalShortcuts::open(std::move(handler));
    if (!opened.ok()) return opened.take_error();
    return std::unique_ptr<shortcuts::GlobalShortcuts>(std::move(opened).value());
  };
  // X11 lets any client read the screen; the overlay keeps the system pointer. Any client of the
  // sound server may record what it plays.
  platform.capabilities = Capabilities{false, "x11", false, false};
  platform.compositing = x11::compositor_running;
  return platform;
}

}  // namespace ostrel::platform
