#include "lib/command_set.h"

#include "bus/args.h"
#include "lib/app_config.h"
#include "window/window_ops.h"

namespace ostrel {
namespace {

using bus::Args;
using bus::CallContext;
using bus::Runs;

Result<Json> done(const Status& status) {
  if (!status.ok()) return fail(status.error());
  return Json(nullptr);
}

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

  // Platform facilities used directly by the UI.
  add("events.emit", Runs::main_thread, app,
      [&events = d.events](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        auto name = args.required<std::string>("event");
        auto payload = args.optional<Json>("payload");
        if (!args.ok()) return args.error();
        if (name.empty()) return fail("events.emit: the event name is empty");
        events.emit(std::move(name), payload.value_or(Json(nullptr)));
        return Json(nullptr);
      });
  add("opener.open_url", Runs::main_thread, app,
      [&desktop = d.desktop](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto url = args.required<std::string>("url");
        if (!args.ok()) return args.error();
        return done(desktop.open_url(url));
      });
  add("clipboard.write_text", Runs::main_thread, app,
      [&desktop = d.desktop](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto text = args.required<std::string>("text");
        if (!args.ok()) return args.error();
        return done(desktop.write_clipboard_text(text));
      });
  add("window.start_drag", Runs::main_thread, app,
      [&desktop = d.desktop](const CallContext& c, const Json&) {
        return done(desktop.start_window_drag(c.window_label));
      });

  return table;
}

}  // namespace ostrel
