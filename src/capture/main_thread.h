#pragma once
// How background capture work reaches the event-loop thread: posting, timers, and waiting for
// a piece of main-thread work to finish.
// Thread rule: post() and call() from any thread except that call() never runs on the main
// thread (it would wait for itself); after() and close() on the main thread only.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/result.h"

namespace ostrel::capture {

class MainThread {
 public:
  using Task = std::function<void()>;
  using Post = std::function<void(Task)>;
  using After = std::function<void(std::chrono::milliseconds, Task)>;

  MainThread(Post post, After after) : post_(std::move(post)), after_(std::move(after)) {}

  void post(Task task) { post_(std::move(task)); }
  void after(std::chrono::milliseconds delay, Task task) { after_(delay, std::move(task)); }

  // Runs `work` on the main thread and waits until it calls its completion (at once or from a
  // later main-thread step). Answers an error instead when the application closes first.
  template <class T>
  Result<T> call(std::function<void(std::function<void(Result<T>)>)> work) {
    struct Slot {
      std::optional<Result<T>> answer;
    };
    auto slot = std::make_shared<Slot>();
    auto complete = [this, slot](Result<T> answer) {
      const std::lock_guard lock(mutex_);
      if (!slot->answer) slot->answer.emplace(std::move(answer));
      changed_.notify_all();
    };
    {
      const std::lock_guard lock(mutex_);
      if (closed_) return fail(kClosedText);
    }
    post([work = std::move(work), complete] { work(complete); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot->answer.has_value() || closed_; });
    if (!slot->answer) return fail(kClosedText);
    return std::move(*slot->answer);
  }

  // At exit, before background work is drained: waiting calls give up.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  static constexpr const char* kClosedText = "the application is closing";

 private:
  Post post_;
  After after_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;  // guarded by mutex_
};

}  // namespace ostrel::capture
