#include "lib/command_set.h"

#include "bus/args.h"
#include "capture/selection_args.h"
#include "lib/app_config.h"
#include "shortcuts/config.h"
#include "shortcuts/grab_lease.h"
#include "shortcuts/move_window.h"
#include "shortcuts/stealth.h"
#include "whisper/commands/commands.h"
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

  // Shortcuts.
  add("update_shortcuts", Runs::main_thread, app,
      [&s = d.shortcuts](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto config = args.required<shortcuts::ShortcutsConfig>("config");
        if (!args.ok()) return args.error();
        return done(s.update_shortcuts(config));
      });
  add("get_registered_shortcuts", Runs::main_thread, app,
      [&s = d.shortcuts](const CallContext&, const Json&) -> Result<Json> {
        Json registered = Json::object();
        for (const auto& [id, text] : s.registered_shortcuts()) registered[id] = text;
        return registered;
      });
  add("check_shortcuts_registered", Runs::main_thread, app,
      [&s = d.shortcuts](const CallContext&, const Json&) -> Result<Json> {
        return Json(s.any_registered());
      });
  add("validate_shortcut_key", Runs::main_thread, app,
      [&s = d.shortcuts](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto key = args.required<std::string>("key");
        if (!args.ok()) return args.error();
        return Json(s.validate_shortcut_key(key));
      });

  // The shortcut recorder holds the grabs off while it is open (see grab_lease.h).
  auto lease = std::make_shared<shortcuts::GrabLease>(d.shortcuts);
  add("shortcuts.suspend_grabs", Runs::main_thread, app, [lease](const CallContext&, const Json&) {
    lease->suspend();
    return Result<Json>(Json(nullptr));
  });
  add("shortcuts.resume_grabs", Runs::main_thread, app,
      [lease](const CallContext&, const Json&) { return done(lease->resume()); });

  // Panel movement and stealth.
  add("move_window", Runs::main_thread, app,
      [&w = d.windows](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto direction = args.required<std::string>("direction");
        const auto step = args.required<std::int32_t>("step");
        if (!args.ok()) return args.error();
        return done(shortcuts::move_window(w, direction, step));
      });
  add("set_always_on_top", Runs::main_thread, app,
      [&w = d.windows, &ws = d.window_states](const CallContext& c,
                                              const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto enabled = args.required<bool>("enabled");
        if (!args.ok()) return args.error();
        return done(shortcuts::set_always_on_top(w, ws, enabled));
      });
  add("set_content_protected", Runs::main_thread, app,
      [&w = d.windows, &ws = d.window_states](const CallContext& c,
                                              const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto enabled = args.required<bool>("enabled");
        if (!args.ok()) return args.error();
        return done(shortcuts::set_content_protected(w, ws, enabled));
      });
  add("set_app_icon_visibility", Runs::main_thread, app,
      [&w = d.windows, &ws = d.window_states](const CallContext& c,
                                              const Json& json) -> Result<Json> {
        Args args(c.command, json);
        const auto visible = args.required<bool>("visible");
        if (!args.ok()) return args.error();
        return done(shortcuts::set_app_icon_visibility(w, ws, visible, shortcuts::stderr_log()));
      });
  // What the platform cannot do, known before the UI offers it.
  add("platform.capabilities", Runs::main_thread, app,
      [&caps = d.capabilities](const CallContext&, const Json&) -> Result<Json> {
        return Json{{"contentProtection", caps.content_protection},
                    {"windowSystem", caps.window_system},
                    {"drawnCursor", caps.drawn_cursor},
                    {"systemAudioPermission", caps.system_audio_permission}};
      });

  // Local speech recognition.
  whisper::register_whisper_commands(table, d.state.whisper, d.events);

  return table;
}

void add_capture_commands(bus::CommandTable& table, const capture::CaptureContext& context) {
  const capture::CaptureContext* cap = &context;
  // Capture overlay windows may call only the cut and the close.
  table.add("start_screen_capture", Runs::background, bus::kAppWindows,
            [cap](const CallContext&, const Json&) -> Result<Json> {
              return done(capture::start_screen_capture(*cap));
            });
  table.add("capture_selected_area", Runs::background, bus::kAllWindows,
            [cap](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto coords = args.required<capture::Selection>("coords");
              const auto index = args.required<std::uint64_t>("monitorIndex");
              if (!args.ok()) return args.error();
              auto base64 = capture::capture_selected_area(*cap, coords, index);
              if (!base64.ok()) return base64.take_error();
              return Json(std::move(base64).value());
            });
  table.add("close_overlay_window", Runs::main_thread, bus::kAllWindows,
            [cap](const CallContext&, const Json&) -> Result<Json> {
              capture::close_overlay_window(*cap);
              return Json(nullptr);
            });
  table.add("capture_to_base64", Runs::background, bus::kAppWindows,
            [cap](const CallContext& c, const Json&) -> Result<Json> {
              auto base64 = capture::capture_to_base64(*cap, c.window_label);
              if (!base64.ok()) return base64.take_error();
              return Json(std::move(base64).value());
            });
}

}  // namespace ostrel
