#include "lib/command_set.h"

#include "bus/args.h"
#include "lib/app_config.h"
#include "window/window_ops.h"

namespace ostrel {
namespace {

using bus::Args;
using bus::CallContext;
using bus::Runs;

constexpr auto done = bus::null_or_error;

}  // namespace

bus::CommandTable build_command_table(CommandDeps d) {
  bus::CommandTable table;
  auto add = [&table](std::string name, Runs runs, bus::Callers callers, bus::Handler handler) {
    table.add(bus::Command{std::move(name), runs, callers, std::move(handler)});
  };
  const auto app = bus::kAppWindows;

  // Application.
  add("get_app_version", Runs::main_thread, app, [](const CallContext&, const Json&) {
    return Result<Json>(Json(std::string(config::kVersion)));
  });
  add("simulate_paste", Runs::main_thread, app,
      [&kb = d.keyboard](const CallContext&, const Json&) { return done(kb.paste()); });
  add("exit_app", Runs::main_thread, app, [&desktop = d.desktop](const CallContext&, const Json&) {
    desktop.exit(0);
    return Result<Json>(Json(nullptr));
  });

  // Windows.
  add("open_dashboard", Runs::main_thread, app, [&w = d.windows](const CallContext&, const Json&) {
    return done(window::show_dashboard_window(w));
  });
  add("toggle_dashboard", Runs::main_thread, app,
      [&w = d.windows](const CallContext&, const Json&) {
        return done(window::toggle_dashboard(w));
      });
  add("set_window_height", Runs::main_thread, app,
      [&w = d.windows](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto height = args.required<std::uint32_t>("height");
        if (!args.ok()) return args.error();
        window::Window* caller = w.find(c.window_label);
        if (caller == nullptr) return fail("Failed to resize window: window not found");
        return done(window::set_window_height(*caller, height));
      });

  return table;
}

}  // namespace ostrel
