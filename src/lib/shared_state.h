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

struct VadConfig {
  bool enabled = true;
  std::uint32_t hop_size = 1024;
  float sensitivity_rms = 0.012F;
  float peak_threshold = 0.035F;
  std::uint32_t silence_chunks = 45;
  std::uint32_t min_speech_chunks = 7;
  std::uint32_t pre_speech_chunks = 12;
  float noise_gate_threshold = 0.003F;
  std::uint32_t max_recording_duration_secs = 180;
};

// The running capture task; its contents come with system-audio capture.
struct CaptureTask {};

struct AudioState {
  std::mutex task_mutex;
  std::unique_ptr<CaptureTask> task;  // guarded by task_mutex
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

struct WhisperState {
  std::mutex mutex;
  std::optional<std::string> active_model_id;  // guarded by mutex
  std::atomic<bool> download_cancel{false};
};

struct SharedState {
  AudioState audio;
  CaptureState capture;
  RegisteredShortcuts shortcuts;
  MoveWindowState move_window;
  WhisperState whisper;
};

}  // namespace ostrel
