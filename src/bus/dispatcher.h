#pragma once
// Routes a call to its command. Thread rule: dispatch() is called on the event-loop thread;
// replies are always delivered there too. Background bodies run on the pool.

#include <functional>
#include <string>

#include "bus/command.h"
#include "bus/task_runner.h"

namespace ostrel::bus {

class Dispatcher {
 public:
  using Reply = std::function<void(const Result<Json>&)>;

  Dispatcher(const CommandTable& table, TaskRunner& runner) : table_(table), runner_(runner) {}

  // `args` must be a JSON object; keys the command does not declare are ignored.
  void dispatch(const std::string& label, const std::string& name, Json args, Reply reply);

 private:
  const CommandTable& table_;
  TaskRunner& runner_;
};

}  // namespace ostrel::bus
