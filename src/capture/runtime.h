#pragma once
// What the capture commands run on inside the application: the window shell's windows, the
// event loop's queue and timers, the event channel. Built by the core after its windows.
// Thread rule: built, closed and destroyed on the main thread.

#include <QObject>
#include <memory>
#include <mutex>

#include "bus/event_channel.h"
#include "bus/task_runner.h"
#include "capture/commands.h"
#include "window/window_shell.h"

namespace ostrel::capture {

class CaptureRuntime {
 public:
  CaptureRuntime(CaptureState& state, ScreenCapture& screens, window::WindowShell& shell,
                 bus::TaskRunner& runner, bus::EventChannel& events);
  CaptureRuntime(const CaptureRuntime&) = delete;
  CaptureRuntime& operator=(const CaptureRuntime&) = delete;
  ~CaptureRuntime();

  [[nodiscard]] const CaptureContext& context() const { return context_; }

  // At exit, before background work is drained: capture commands waiting for the main thread
  // give up instead of waiting for an event loop that no longer runs.
  void close() { main_.close(); }

 private:
  std::unique_ptr<QObject> timers_;  // ends pending timers with the runtime
  MainThread main_;
  std::unique_ptr<WindowHost> windows_;
  std::mutex start_lock_;
  CaptureContext context_;
};

}  // namespace ostrel::capture
