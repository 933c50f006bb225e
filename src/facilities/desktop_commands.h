#pragma once
// Bus commands of the small desktop services: events.emit, opener.open_url,
// clipboard.write_text, clipboard.keep, clipboard.restore, window.start_drag.

#include "bus/command.h"
#include "bus/event_channel.h"
#include "facilities/desktop.h"

namespace ostrel::facilities {

void register_desktop_commands(bus::CommandTable& table, Desktop& desktop,
                               bus::EventChannel& events);

}  // namespace ostrel::facilities
