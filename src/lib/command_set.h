#pragma once
// The core's commands, in one table. Platform facilities (sql.*, http.*, ...) add their own
// rows from their modules.

#include "bus/command.h"
#include "bus/event_channel.h"
#include "capture/commands.h"
#include "facilities/desktop.h"
#include "facilities/keyboard.h"
#include "lib/shared_state.h"
#include "platform/platform.h"
#include "shortcuts/registry.h"
#include "shortcuts/window_states.h"
#include "window/window.h"

namespace ostrel {

// What the commands act on. Everything outlives the table.
struct CommandDeps {
  SharedState& state;
  bus::EventChannel& events;
  window::WindowManager& windows;
  facilities::Keyboard& keyboard;
  facilities::Desktop& desktop;
  shortcuts::Registry& shortcuts;
  shortcuts::WindowStates& window_states;
  const platform::Capabilities& capabilities;
};

bus::CommandTable build_command_table(CommandDeps deps);

// The screen-capture rows of the same table: start_screen_capture, capture_selected_area,
// close_overlay_window, capture_to_base64.
void add_capture_commands(bus::CommandTable& table, const capture::CaptureContext& context);

}  // namespace ostrel
