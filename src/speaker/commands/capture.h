#pragma once
// The system-audio capture commands: one capture task at a time, on its own thread, in VAD,
// continuous or listen mode.
// Thread rule: every function may be called from any thread at the same time as the others;
// AudioState's lock rule (lib/shared_state.h) serialises them. start_* hold the task slot while
// they open the stream (bounded by the backend), stop_system_audio_capture waits for the task's
// thread and then 500 ms.

#include <chrono>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/shared_state.h"
#include "speaker/audio_source.h"
#include "speaker/commands/config.h"
#include "speaker/commands/encoding.h"
#include "speaker/commands/segmenter.h"

namespace ostrel::speaker {

// What the commands act on; everything outlives every call and every task.
struct CaptureDeps {
  AudioState& state;
  AudioBackend* backend = nullptr;  // none: every start fails with "Failed to access system audio"
  Emit emit;
  Log log;
  // The stop's two pauses: the UI's last events settle before the flag drops and before
  // "capture-stopped".
  std::chrono::milliseconds stop_settle_ms{300};
  std::chrono::milliseconds stop_tail_ms{200};
};

// VAD mode, or continuous mode when the configuration in force says enabled = false. A given
// `vad_config` is checked and then kept as the current configuration.
Status start_system_audio_capture(const CaptureDeps& deps, std::optional<VadConfig> vad_config,
                                  std::optional<std::string> device_id);
Status start_listen_capture(const CaptureDeps& deps, const ListenConfig& config,
                            std::optional<std::string> device_id);

// Aborts whichever task runs (its unfinished piece is dropped), clears the flag and emits
// "capture-stopped", unless another capture started meanwhile: then both are left to it.
Status stop_system_audio_capture(const CaptureDeps& deps);

// Emits "manual-stop-continuous" / "manual-stop-listen" and tells a running task of that mode
// to finish with its final piece. Never fails, also when nothing runs.
void manual_stop(const CaptureDeps& deps, CaptureMode mode);

VadConfig get_vad_config(AudioState& state);
Status update_vad_config(AudioState& state, const VadConfig& config);
bool get_capture_status(const AudioState& state);

// At exit: aborts a running task and waits for its thread, before the backend and the event
// channel go away. Emits nothing.
void end_capture_at_exit(AudioState& state);

}  // namespace ostrel::speaker
