#pragma once
// Where work runs: the event-loop thread or the background pool.

#include <functional>
#include <memory>

namespace ostrel::bus {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Any thread. Runs `work` on a pool thread.
  virtual void run_in_background(std::function<void()> work) = 0;
  // Any thread. Runs `work` on the event-loop thread, never inline.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Main thread. Waits until no background work runs (at exit, before what it uses goes away).
  virtual void drain() = 0;
};

// QThreadPool for background work, the application's event loop for the main thread.
std::unique_ptr<TaskRunner> make_qt_task_runner();

}  // namespace ostrel::bus
