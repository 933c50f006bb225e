#pragma once
// The screen-capture facility on X11: displays from RandR monitors (with Qt's scale factors),
// pictures of the root window through MIT-SHM where the server shares memory with us, else
// plain GetImage. Thread rule: any thread; one connection of its own, used under a mutex.
// Create it on the main thread (it follows Qt's screens there).

#include <memory>

#include "capture/screen_capture.h"

namespace ostrel::platform::x11 {

std::unique_ptr<capture::ScreenCapture> make_x11_screen_capture();

}  // namespace ostrel::platform::x11
