#include "facilities/desktop_commands.h"

#include "bus/args.h"

namespace ostrel::facilities {

using bus::Args;
using bus::CallContext;
using bus::Runs;

void register_desktop_commands(bus::CommandTable& table, Desktop& desktop,
                               bus::EventChannel& events) {
  const auto app = bus::kAppWindows;
  table.add("events.emit", Runs::main_thread, app,
            [&events](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              auto name = args.required<std::string>("event");
              auto payload = args.optional<Json>("payload");
              if (!args.ok()) return args.error();
              if (name.empty()) return fail("events.emit: the event name is empty");
              events.emit(std::move(name), payload.value_or(Json(nullptr)));
              return Json(nullptr);
            });
  table.add("opener.open_url", Runs::main_thread, app,
            [&desktop](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto url = args.required<std::string>("url");
              if (!args.ok()) return args.error();
              return bus::null_or_error(desktop.open_url(url));
            });
  table.add("clipboard.write_text", Runs::main_thread, app,
            [&desktop](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto text = args.required<std::string>("text");
              if (!args.ok()) return args.error();
              return bus::null_or_error(desktop.write_clipboard_text(text));
            });
  table.add("clipboard.keep", Runs::main_thread, app, [&desktop](const CallContext&, const Json&) {
    return bus::null_or_error(desktop.keep_clipboard());
  });
  table.add("clipboard.restore", Runs::main_thread, app,
            [&desktop](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto expected = args.required<std::string>("expected_text");
              if (!args.ok()) return args.error();
              auto restored = desktop.restore_clipboard(expected);
              if (!restored.ok()) return restored.take_error();
              return Json(*restored);
            });
  table.add("window.start_drag", Runs::main_thread, app,
            [&desktop](const CallContext& c, const Json&) {
              return bus::null_or_error(desktop.start_window_drag(c.window_label));
            });
}

}  // namespace ostrel::facilities
