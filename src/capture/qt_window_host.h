#pragma once
// The capture commands' window operations over the Qt window shell. Qt places windows in its
// own device-independent coordinates, where a screen's top-left corner keeps its physical value
// and sizes are divided by the screen's device pixel ratio; the conversions live here.
// Thread rule: main thread only.

#include <memory>

#include "capture/main_thread.h"
#include "capture/window_host.h"
#include "window/window_shell.h"

namespace ostrel::capture {

std::unique_ptr<WindowHost> make_qt_window_host(window::WindowShell& shell);

// post() queues on the application's event loop; after() runs Qt timers that end with `context`.
MainThread::After qt_timers(QObject& context);

}  // namespace ostrel::capture
