#pragma once
// Named events from the core to every window, and to listeners inside the core.
// Thread rule: emit() may be called from any thread and never waits; delivery happens on the
// event-loop thread. add_sink/remove_sink/listen/unlisten are main-thread only.

#include <functional>
#include <map>
#include <string>

#include "bus/json.h"
#include "bus/task_runner.h"

namespace ostrel::bus {

class EventChannel {
 public:
  using Sink = std::function<void(const std::string& name, const std::string& payload_json)>;
  using Listener = std::function<void(const Json& payload)>;

  explicit EventChannel(TaskRunner& runner) : runner_(runner) {}

  int add_sink(Sink sink);
  void remove_sink(int id);
  int listen(std::string name, Listener listener);
  void unlisten(int id);

  void emit(std::string name, Json payload);

 private:
  void deliver(const std::string& name, const Json& payload);

  TaskRunner& runner_;
  int next_id_ = 1;
  std::map<int, Sink> sinks_;
  std::map<int, std::pair<std::string, Listener>> listeners_;
};

}  // namespace ostrel::bus
