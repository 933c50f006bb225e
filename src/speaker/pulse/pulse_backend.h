#pragma once
// The system-audio source on a PulseAudio server (PipeWire's pulse server too): outputs are
// sinks, inputs are sources other than monitors, and a capture records the chosen sink's monitor.
//
// Thread rule: as AudioBackend. Every call opens its own connection with its own main-loop
// thread and waits at most `timeout_ms` for each answer; a stream keeps its connection until it
// is destroyed. The stream's samples arrive on that main-loop thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speaker/audio_source.h"

namespace ostrel::speaker::pulse {

struct PulseOptions {
  // A server address as libpulse takes it ("unix:/path"); nullopt: PULSE_SERVER or the usual
  // places. A server is never started.
  std::optional<std::string> server;
  // Longest wait for the connection and for each answer.
  std::chrono::milliseconds timeout_ms{3000};
  // Lines for the diagnostic log; stderr when empty.
  std::function<void(const std::string& line)> log;
};

std::unique_ptr<AudioBackend> make_pulse_backend(PulseOptions options = {});

// A device of the lists from the server's name and description: "Unknown Device" for a missing
// or unreadable description, "pulse_output_unknown" / "pulse_input_unknown" for a missing name.
AudioDevice describe_device(const char* name, const char* description,
                            const std::string& default_name, bool output);

}  // namespace ostrel::speaker::pulse
