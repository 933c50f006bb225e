#pragma once
// One thread of its own for model loading and inference, so that a long transcription never
// holds a thread of the pool that serves the other background commands.
// Thread rule: post() from any thread; jobs run one after the other, in order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::whisper {

class Worker {
 public:
  Worker();
  ~Worker();  // runs the job in progress to its end, drops the rest, joins
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void post(std::function<void()> job);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;                      // last: starts after the rest exists
};

}  // namespace ostrel::whisper
