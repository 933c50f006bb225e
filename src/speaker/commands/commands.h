#pragma once
// The bus rows of system-audio capture: start_system_audio_capture, start_listen_capture,
// stop_system_audio_capture, manual_stop_continuous, manual_stop_listen, get_vad_config,
// update_vad_config, get_capture_status. All run in the background.

#include "bus/command.h"
#include "bus/event_channel.h"
#include "lib/shared_state.h"
#include "speaker/audio_source.h"
#include "speaker/commands/capture.h"  // end_capture_at_exit

namespace ostrel::speaker {

// `backend` may be null (no source on this platform): starts then fail. State, events and
// backend outlive the table; end_capture_at_exit() must run before the backend goes.
void register_capture_commands(bus::CommandTable& table, AudioState& state,
                               bus::EventChannel& events, AudioBackend* backend);

}  // namespace ostrel::speaker
