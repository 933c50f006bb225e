#pragma once
// The shortcut module's lock policy for RegisteredShortcuts and MoveWindowState.
// A std::mutex is never poisoned by itself; this guard adds the rule: when an exception unwinds
// through a holder, the state is marked poisoned (its contents may be half changed). The next
// taker takes the state over and goes on, writing "Mutex poisoned in " + operation +
// ", recovering..." (or nothing where the caller passes no log). No shortcut operation fails
// because of a poisoned lock.

#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "shortcuts/log.h"

namespace ostrel::shortcuts {

// State: a struct with `std::mutex mutex` and `bool poisoned` (guarded by mutex).
template <class State>
class RecoveringLock {
 public:
  // `log` null: take over silently.
  RecoveringLock(State& state, std::string_view operation, const Log* log)
      : state_(state), lock_(state.mutex), exceptions_(std::uncaught_exceptions()) {
    if (state_.poisoned) {
      state_.poisoned = false;
      if (log != nullptr && *log) {
        (*log)("Mutex poisoned in " + std::string(operation) + ", recovering...");
      }
    }
  }
  ~RecoveringLock() {
    if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
  }
  RecoveringLock(const RecoveringLock&) = delete;
  RecoveringLock& operator=(const RecoveringLock&) = delete;

 private:
  State& state_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

}  // namespace ostrel::shortcuts
