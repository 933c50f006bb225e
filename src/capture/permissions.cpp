#include "capture/permissions.h"

namespace ostrel::capture {

void register_permission_commands(bus::CommandTable& table, ScreenCapture& screens) {
  // Background: the check opens a connection to the display server.
  table.add("permissions.check_screen_recording", bus::Runs::background, bus::kAppWindows,
            [&screens](const bus::CallContext&, const Json&) -> Result<Json> {
              return Json(screens.available().ok());
            });
  table.add("permissions.request_screen_recording", bus::Runs::main_thread, bus::kAppWindows,
            [](const bus::CallContext&, const Json&) -> Result<Json> { return Json(nullptr); });
}

}  // namespace ostrel::capture
