#pragma once
// The system-audio source: what the machine plays, as mono 32-bit float samples, and the lists
// of audio devices. The platform implements it (PulseAudio on Linux); tests use a fake that
// plays samples from memory through the same feature logic.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace ostrel::speaker {

struct AudioDevice {
  std::string id;
  std::string name;  // "Unknown Device" when the device has no readable name
  bool is_default = false;
};

// A running capture. Consumer side: one thread (the capture task) reads and waits.
// Thread rule: read(), wait() and sample_rate_hz() from the consumer thread only; request_stop()
// from any thread. Destroying the stream stops the capture and frees the server's resources.
class SpeakerStream {
 public:
  SpeakerStream() = default;
  SpeakerStream(const SpeakerStream&) = delete;
  SpeakerStream& operator=(const SpeakerStream&) = delete;
  virtual ~SpeakerStream() = default;

  // Moves up to out.size() buffered samples into `out`; answers how many. Never blocks.
  virtual std::size_t read(std::span<float> out) = 0;

  enum class Wait : std::uint8_t { ready, timed_out, ended };
  // Sleeps until samples are buffered (ready), `max_wait_ms` passed (timed_out), or the stream
  // ended and nothing is left to read (ended). The producer wakes it; it never polls.
  virtual Wait wait(std::chrono::milliseconds max_wait_ms) = 0;

  // Fixed for the whole capture: the rate the stream was opened with.
  [[nodiscard]] virtual std::uint32_t sample_rate_hz() const = 0;

  // Why the stream ended by itself (buffer overflow, device or server lost); empty while it runs
  // or after request_stop().
  [[nodiscard]] virtual std::optional<std::string> end_reason() const = 0;

  // Wakes a waiting consumer; wait() answers `ended` once the buffer is empty.
  virtual void request_stop() = 0;
};

// Thread rule: every call may block for a bounded time (the sound server's answer) and is safe
// from any thread; implementations serialise their own access to the server.
class AudioBackend {
 public:
  AudioBackend() = default;
  AudioBackend(const AudioBackend&) = delete;
  AudioBackend& operator=(const AudioBackend&) = delete;
  virtual ~AudioBackend() = default;

  // Outputs (what the user hears) and inputs (microphones, never monitors), in the server's
  // order, the default one marked.
  virtual Result<std::vector<AudioDevice>> output_devices() = 0;
  virtual Result<std::vector<AudioDevice>> input_devices() = 0;

  // Starts recording what `output_id` plays (nullopt or "default": the default output; an
  // unknown id falls back to the default with a log line).
  virtual Result<std::unique_ptr<SpeakerStream>> start(std::optional<std::string> output_id) = 0;

  // Whether a capture could start now: the server answers and the default output can be
  // recorded. Never an error.
  virtual bool can_capture() = 0;
};

}  // namespace ostrel::speaker
