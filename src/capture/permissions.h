#pragma once
// The screen-recording permission facility: permissions.check_screen_recording answers whether
// this session lets the application read the screen; permissions.request_screen_recording has
// nothing to ask for on X11 and does nothing.

#include "bus/command.h"
#include "capture/screen_capture.h"

namespace ostrel::capture {

void register_permission_commands(bus::CommandTable& table, ScreenCapture& screens);

}  // namespace ostrel::capture
