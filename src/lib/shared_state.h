#pragma once
// The core's shared state objects, created at start-up and kept until exit.
// Lock rule: each mutable part sits behind its own mutex, held for one short step.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/picture.h"

namespace ostrel {

// Fields and defaults of the capture settings; the counts are machine words on the wire.
struct VadConfig {
  bool enabled = true;  // true: VAD mode; false: continuous mode
  std::uint64_t hop_size = 1024;
  float sensitivity_rms = 0.012F;
  float peak_threshold = 0.035F;
  std::uint64_t silence_chunks = 45;
  std::uint64_t min_speech_chunks = 7;
  std::uint64_t pre_speech_chunks = 12;
  float noise_gate_threshold = 0.003F;
  std::uint64_t max_recording_duration_secs = 180;
};

enum class CaptureMode : std::uint8_t { vad, continuous, listen };

// The running capture task. Destroying it aborts the task and waits for its thread; the stream
// goes with it. The flags are written from any thread.
struct CaptureTask {
  CaptureTask(std::uint64_t generation_in, CaptureMode mode_in)
      : generation(generation_in), mode(mode_in) {}
  CaptureTask(const CaptureTask&) = delete;
  CaptureTask& operator=(const CaptureTask&) = delete;
  virtual ~CaptureTask() = default;

  const std::uint64_t generation;  // AudioState::generation when it started
  const CaptureMode mode;
  // Set by manual_stop_continuous / manual_stop_listen; the task reads it at least every 10 ms.
  std::atomic<bool> manual_stop{false};
  // Set by the task's thread as its last act: the slot counts as empty, joining is immediate.
  std::atomic<bool> ended{false};
};

// Lock rule: task_mutex guards the slot and the generation; a start holds it from its check to
// storing the new task, a stop only to take the task out (never while waiting for its thread).
// vad_mutex guards vad_config alone. Writes of `capturing` that depend on which capture runs
// (a stop's clearing, a failed task's clearing) happen under task_mutex.
struct AudioState {
  std::mutex task_mutex;
  std::unique_ptr<CaptureTask> task;  // guarded by task_mutex
  std::uint64_t generation = 0;       // guarded by task_mutex; one more for every started task
  std::mutex vad_mutex;
  VadConfig vad_config;  // guarded by vad_mutex
  std::atomic<bool> capturing{false};
};

// The pictures an area selection cuts from, by display index. The mutex is held for the whole of
// one cut (lookup, crop, encode, clearing).
struct CapturedImages {
  std::mutex mutex;
  std::map<std::size_t, capture::MonitorInfo> by_index;  // guarded by mutex
};

struct CaptureState {
  std::shared_ptr<CapturedImages> images = std::make_shared<CapturedImages>();
  // True while capture overlay windows are meant to be open; read and written without the map's
  // lock, sequentially consistent.
  std::shared_ptr<std::atomic<bool>> overlay_active = std::make_shared<std::atomic<bool>>(false);
};

// Locked through shortcuts::RecoveringLock, which takes a poisoned state over.
struct RegisteredShortcuts {
  std::mutex mutex;
  std::map<std::string, std::string> by_action;  // action id -> accelerator; guarded by mutex
  bool poisoned = false;                         // guarded by mutex
};

// Direction -> stop flag of its running move task. Locked through shortcuts::RecoveringLock.
struct MoveWindowState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> stop_flags;  // guarded by mutex
  bool poisoned = false;                                                 // guarded by mutex
};

namespace whisper {
class Model;
}

// Lock rule: `mutex` guards the loaded model and its id together. A load, an unload and a
// transcription hold it for their whole run, so they happen one at a time and the id always
// names the model in memory. Downloads keep their own registry (whisper::Downloads).
struct WhisperState {
  std::mutex mutex;
  std::optional<std::string> active_model_id;  // guarded by mutex
  std::shared_ptr<whisper::Model> model;       // guarded by mutex
};

struct SharedState {
  AudioState audio;
  CaptureState capture;
  RegisteredShortcuts shortcuts;
  MoveWindowState move_window;
  WhisperState whisper;
};

}  // namespace ostrel
