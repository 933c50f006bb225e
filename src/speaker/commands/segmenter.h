#pragma once
// The three ways a capture cuts the sample stream into pieces, without threads or clocks: the
// capture task feeds them what the stream delivers and they emit the events. Each instance is
// used by one thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bus/json.h"
#include "lib/shared_state.h"
#include "speaker/commands/config.h"
#include "speaker/commands/encoding.h"

namespace ostrel::speaker {

// Sends one event to every window. Any thread, never waits.
using Emit = std::function<void(const std::string& name, Json payload)>;

inline constexpr const char* kTooShort = "Audio too short (likely background noise)";
// Listen chunks are gated at this fixed level, whatever the VAD settings say.
inline constexpr float kListenGateThreshold = 0.003F;

// VAD mode: chunks of hop_size samples, gated, judged by RMS and peak; an utterance opens with
// the pre-roll, ends after silence_chunks silent chunks (trailing silence cut to 150 ms) and is
// cut at 30 s. Memory: one chunk, the pre-roll and at most 30 s plus one chunk of utterance.
class VadSegmenter {
 public:
  // `config` must have passed validate().
  VadSegmenter(const VadConfig& config, std::uint32_t sample_rate_hz, Emit emit, Log log = {});
  void push(std::span<const float> samples);

  [[nodiscard]] bool in_speech() const { return in_speech_; }
  [[nodiscard]] std::size_t utterance_samples() const { return utterance_.size(); }

 private:
  void on_chunk();
  void remember_silence();
  void end_utterance();
  void reset_utterance();

  VadConfig config_;
  std::uint32_t rate_hz_;
  Emit emit_;
  Log log_;
  std::size_t hop_;
  std::size_t limit_samples_;  // 30 s
  std::vector<float> chunk_;
  // The pre-roll: the last pre_speech_chunks silent chunks, oldest at pre_head_.
  std::vector<std::vector<float>> pre_roll_;
  std::size_t pre_head_ = 0;
  std::size_t pre_count_ = 0;
  std::vector<float> utterance_;
  std::uint64_t silence_ = 0;
  std::uint64_t speech_ = 0;
  bool in_speech_ = false;
};

// Continuous mode: everything, up to max_recording_duration_secs of audio, as one piece.
class ContinuousRecorder {
 public:
  ContinuousRecorder(const VadConfig& config, std::uint32_t sample_rate_hz, Emit emit,
                     Log log = {});
  // Emits "continuous-recording-start".
  void begin();
  // Appends what fits; "recording-progress" with `elapsed_secs` at every whole second of audio.
  // False once the recording is full.
  bool push(std::span<const float> samples, std::uint64_t elapsed_secs);
  // The piece ("speech-detected" or "audio-encoding-error"), then
  // "continuous-recording-stopped".
  void finish();

  [[nodiscard]] std::size_t recorded_samples() const { return recording_.size(); }

 private:
  VadConfig config_;
  std::uint32_t rate_hz_;
  Emit emit_;
  Log log_;
  std::uint64_t limit_samples_;
  // Grows as audio comes: reserving the longest recording up front would hold an hour of audio
  // for a short one.
  std::vector<float> recording_;
};

// Listen mode: every chunk_interval_secs of audio, the newest chunk_duration_secs of it.
class ListenChunker {
 public:
  ListenChunker(const ListenConfig& config, std::uint32_t sample_rate_hz, Emit emit, Log log = {});
  // Emits "listen-recording-start".
  void begin();
  void push(std::span<const float> samples);
  // What is left as a last chunk, then "listen-capture-stopped".
  void finish();

  [[nodiscard]] std::size_t buffered_samples() const { return buffer_.size(); }

 private:
  void emit_chunk();

  ListenConfig config_;
  std::uint32_t rate_hz_;
  Emit emit_;
  Log log_;
  std::size_t chunk_samples_;
  std::size_t interval_samples_;
  std::vector<float> buffer_;  // at most 2 x chunk_samples_
  std::size_t since_chunk_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ostrel::speaker
