#include "lib/core.h"

#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "capture/permissions.h"
#include "facilities/autostart.h"
#include "facilities/desktop_commands.h"
#include "facilities/http_commands.h"
#include "facilities/qt_desktop.h"
#include "facilities/sql/commands.h"
#include "lib/app_config.h"
#include "lib/command_set.h"
#include "speaker/commands/commands.h"
#include "speaker/device_commands.h"
#include "window/panel_delegate.h"
#include "window/window_ops.h"

namespace ostrel {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

Core::Core(AppPaths app_paths, bool keep_web_data)
    : paths(std::move(app_paths)),
      runner(bus::make_qt_task_runner()),
      events(std::make_unique<bus::EventChannel>(*runner)),
      platform(platform::make_platform()) {
  // The table refers to the windows and desktop services by reference; they are created right
  // after it and before the event loop delivers any call.
  dispatcher = std::make_unique<bus::Dispatcher>(commands, *runner);
  window::ProfileOptions profile;
  if (keep_web_data) profile.storage_path = paths.web_profile_dir();
  windows = std::make_unique<window::WindowShell>(profile, *dispatcher, *events,
                                                  platform.activation.get());
  capture = std::make_unique<capture::CaptureRuntime>(state.capture, *platform.screens, *windows,
                                                      *runner, *events);
  desktop = facilities::make_qt_desktop(*windows);
  shortcuts =
      std::make_unique<shortcuts::Registry>(state.shortcuts, state.move_window, *windows,
                                            shortcuts::emit_to(*events), shortcuts::stderr_log());
  commands =
      build_command_table(CommandDeps{state, *events, *windows, *platform.keyboard, *desktop,
                                      *shortcuts, *platform.window_states, platform.capabilities});
  // Platform facilities the UI uses directly.
  facilities::register_desktop_commands(commands, *desktop, *events);
  add_capture_commands(commands, capture->context());
  capture::register_permission_commands(commands, *platform.screens);
  speaker::register_audio_device_commands(commands, platform.audio.get());
  speaker::register_capture_commands(commands, state.audio, *events, platform.audio.get());
  http = std::make_unique<facilities::HttpClient>();
  // A page's requests end with its document; the windows outlive the client at exit.
  facilities::register_http_commands(commands, *http, [this](const std::string& label) {
    window::WebWindow* window = windows->find_web(label);
    if (window == nullptr) return;
    window->set_document_end_listener(
        [client = QPointer<facilities::HttpClient>(http.get())](const std::string& owner) {
          if (client) client->cancel_owner(owner);
        });
  });
  secrets = std::make_unique<facilities::SecretStore>();
  facilities::register_secrets_commands(commands, *secrets);
  local_storage_scrub = std::make_unique<facilities::LocalStorageScrub>(
      paths.config_dir.toStdString(), paths.web_profile_dir().toStdString());
  facilities::register_local_storage_scrub_commands(commands, *local_storage_scrub);
  autostart = facilities::make_autostart();
  facilities::register_autostart_commands(commands, *autostart);
  // The desktop's light/dark preference and the compositor, for the "System" theme and
  // transparency.
  color_scheme = std::make_unique<facilities::ColorSchemeFollower>(
      QDBusConnection::sessionBus(), [&channel = *events](facilities::ColorScheme scheme) {
        channel.emit("system-color-scheme-changed", Json{{"scheme", facilities::to_text(scheme)}});
      });
  facilities::register_color_scheme_commands(commands, *color_scheme);
  commands.add("platform.compositing", bus::Runs::main_thread, bus::kAppWindows,
               [compositing = platform.compositing](const bus::CallContext&, const Json&) {
                 return Result<Json>(Json(compositing ? compositing() : false));
               });
  sql = std::make_unique<facilities::sql::SqlFacility>(paths.config_dir.toStdString());
  if (auto s = sql->add_migrations(facilities::sql::kMainDatabase,
                                   facilities::sql::builtin_migrations());
      !s) {
    log_line(s.error());
  }
  facilities::sql::register_sql_commands(commands, *sql);
  // Preload on the pool: start-up does not wait, and the UI's own load reports a failure.
  runner->run_in_background([&sql = *sql] {
    if (auto loaded = sql.load(facilities::sql::kMainDatabase); !loaded) log_line(loaded.error());
  });
}

Core::~Core() {
  // Background commands use the windows, facilities and state; let them finish first.
  capture->close();  // capture commands waiting for the event loop stop waiting
  sql->stop();       // a runaway query must not hold the exit
  runner->drain();
  speaker::end_capture_at_exit(state.audio);  // its thread reads the platform's stream
}

void startup_step(Core& core) {
  // 1. Top centre of the primary monitor.
  if (auto s = window::setup_main_window(*core.windows); !s) {
    fatal("Failed to setup main window: " + s.error());
  }

  // 2. The overlay panel.
  window::WebWindow* panel = core.windows->find_web(std::string(config::kMainLabel));
  if (panel == nullptr) fatal("No window labelled \"main\" to turn into the overlay panel");
  if (auto s = core.platform.panel->make_panel(*panel); !s) {
    fatal("Failed to convert the main window into the overlay panel: " + s.error());
  }
  panel->set_focus_listener(window::make_panel_focus_listener());
  (void)panel->show();

  // 3. The dashboard, visible next to the panel.
  if (core.windows->find(std::string(config::kDashboardLabel)) == nullptr) {
    if (auto created = core.windows->create_dashboard(); !created.ok()) {
      log_line("Failed to pre-create dashboard window on startup: " + created.error());
    }
  }

  // 4. Launch at login: the XDG autostart entry's folder. A failure is logged only.
  facilities::initialize_autostart(*core.autostart, log_line);

  // 5. The global-shortcut facility, with the registry's handler and no shortcuts.
  auto facility = core.platform.open_global_shortcuts(core.shortcuts->handler());
  if (!facility.ok()) fatal("Failed to initialize global shortcut plugin: " + facility.error());
  core.shortcuts->attach(std::move(facility).value());

  // 6. No shortcut works until the UI sends its configuration.
  if (auto s = core.shortcuts->setup(); !s) {
    log_line("Failed to setup global shortcuts: " + s.error());
  }
}

}  // namespace ostrel
