#pragma once
// One row of the command table: a name, where it runs, who may call it and its body.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bus/json.h"
#include "lib/result.h"

namespace ostrel::bus {

enum class Runs : std::uint8_t {
  main_thread,  // on the event loop, answered before the next event
  background,   // on the thread pool; answers in any order
  deferred,     // started on the event loop; answers later through its Completion (waits on
                // I/O without holding a pool thread)
};

enum class WindowKind : std::uint8_t { overlay = 1, dashboard = 2, capture = 4 };

// Which window kinds may call a command.
using Callers = std::uint8_t;
inline constexpr Callers kAppWindows =
    static_cast<Callers>(WindowKind::overlay) | static_cast<Callers>(WindowKind::dashboard);
inline constexpr Callers kAllWindows = kAppWindows | static_cast<Callers>(WindowKind::capture);

// "capture-overlay-N" windows are capture windows, "dashboard" the dashboard, any other the
// overlay.
WindowKind window_kind_for(std::string_view label);
const char* window_kind_name(WindowKind kind);

struct CallContext {
  std::string command;
  std::string window_label;  // the calling window
  WindowKind window_kind = WindowKind::overlay;
};

// A body reads its arguments first (bus::Args) and returns before acting when they fail.
using Handler = std::function<Result<Json>(const CallContext&, const Json& args)>;

// Delivers a deferred command's answer. Callable once, from any thread.
using Completion = std::function<void(Result<Json>)>;
using DeferredHandler = std::function<void(const CallContext&, const Json& args, Completion)>;

struct Command {
  std::string name;
  Runs runs = Runs::main_thread;
  Callers callers = kAppWindows;
  Handler handler{};                   // main_thread and background
  DeferredHandler deferred_handler{};  // deferred
};

// null for a command that only acts, or its failure text.
inline Result<Json> null_or_error(const Status& status) {
  if (!status.ok()) return fail(status.error());
  return Json(nullptr);
}

// Names are compared exactly (case-sensitive). Built once at start-up, read-only afterwards.
class CommandTable {
 public:
  void add(Command command);
  void add(std::string name, Runs runs, Callers callers, Handler handler) {
    add(Command{std::move(name), runs, callers, std::move(handler)});
  }
  void add_deferred(std::string name, Callers callers, DeferredHandler handler) {
    add(Command{std::move(name), Runs::deferred, callers, {}, std::move(handler)});
  }
  [[nodiscard]] const Command* find(const std::string& name) const;
  [[nodiscard]] std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace ostrel::bus
