#include "capture/runtime.h"

#include <cstdio>

#include "capture/qt_window_host.h"

namespace ostrel::capture {

CaptureRuntime::CaptureRuntime(CaptureState& state, ScreenCapture& screens,
                               window::WindowShell& shell, bus::TaskRunner& runner,
                               bus::EventChannel& events)
    : timers_(std::make_unique<QObject>()),
      main_([&runner](MainThread::Task task) { runner.post_to_main(std::move(task)); },
            qt_timers(*timers_)),
      windows_(make_qt_window_host(shell)),
      context_{state,
               screens,
               *windows_,
               main_,
               [&events](std::string name, Json payload) {
                 events.emit(std::move(name), std::move(payload));
               },
               [](const std::string& line) {
                 std::fprintf(stderr, "%s\n", line.c_str());
                 std::fflush(stderr);
               },
               start_lock_} {}

CaptureRuntime::~CaptureRuntime() { main_.close(); }

}  // namespace ostrel::capture
