#pragma once
// Everything the running application is made of, in construction order.
// Thread rule: built, used and destroyed on the event-loop thread.

#include <memory>

#include "bus/command.h"
#include "bus/dispatcher.h"
#include "bus/event_channel.h"
#include "bus/task_runner.h"
#include "capture/runtime.h"
#include "facilities/autostart.h"
#include "facilities/color_scheme.h"
#include "facilities/desktop.h"
#include "facilities/http_client.h"
#include "facilities/local_storage_scrub.h"
#include "facilities/secrets.h"
#include "facilities/sql/facility.h"
#include "lib/app_paths.h"
#include "lib/shared_state.h"
#include "platform/platform.h"
#include "shortcuts/registry.h"
#include "window/window_shell.h"

namespace ostrel {

struct Core {
  explicit Core(AppPaths paths, bool keep_web_data);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  AppPaths paths;
  SharedState state;
  std::unique_ptr<bus::TaskRunner> runner;
  std::unique_ptr<bus::EventChannel> events;
  platform::Platform platform;
  bus::CommandTable commands;
  std::unique_ptr<bus::Dispatcher> dispatcher;
  std::unique_ptr<window::WindowShell> windows;
  std::unique_ptr<capture::CaptureRuntime> capture;
  std::unique_ptr<facilities::Desktop> desktop;
  std::unique_ptr<facilities::HttpClient> http;
  std::unique_ptr<facilities::SecretStore> secrets;
  std::unique_ptr<facilities::LocalStorageScrub> local_storage_scrub;
  std::unique_ptr<facilities::Autostart> autostart;
  std::unique_ptr<facilities::ColorSchemeFollower> color_scheme;
  std::unique_ptr<facilities::sql::SqlFacility> sql;
  // Last: it goes first at exit, releasing every global shortcut while the windows still exist.
  std::unique_ptr<shortcuts::Registry> shortcuts;
};

// The start-up step: panel placement and conversion, the dashboard, the shortcut facility.
// Fatal failures end the process; the others are logged.
void startup_step(Core& core);

}  // namespace ostrel
