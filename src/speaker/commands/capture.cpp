#include "speaker/commands/capture.h"

#include <array>
#include <thread>
#include <utility>

namespace ostrel::speaker {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the task sleeps at most between looks at the manual-stop flag.
constexpr milliseconds kFlagCheckMs{10};
// VAD mode has no flag to look at: it sleeps until audio comes or the stream ends.
constexpr milliseconds kIdleWaitMs{1000};
constexpr std::size_t kReadBlockSamples = 4096;

const char* mode_name(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::vad:
      return "VAD";
    case CaptureMode::continuous:
      return "continuous";
    case CaptureMode::listen:
      return "listen";
  }
  return "";
}

// One capture: the stream, the settings frozen at its start and the thread that drains it.
class CaptureThread final : public CaptureTask {
 public:
  CaptureThread(std::uint64_t generation, CaptureMode mode, std::unique_ptr<SpeakerStream> stream,
                std::uint32_t rate_hz, VadConfig vad, ListenConfig listen, AudioState& state,
                Emit emit, Log log)
      : CaptureTask(generation, mode),
        stream_(std::move(stream)),
        rate_hz_(rate_hz),
        vad_(vad),
        listen_(listen),
        state_(state),
        emit_(std::move(emit)),
        log_(std::move(log)) {}

  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  ~CaptureThread() override {
    aborted_.store(true);
    stream_->request_stop();
    if (thread_.joinable()) thread_.join();
  }

  void launch() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  enum class End : std::uint8_t { aborted, finished, stream_ended };

  // Sleeps for audio; nullopt when the wait passed without any, an empty span when the stream
  // ended or the task was aborted (then `end` says which).
  std::optional<std::span<const float>> next_block(milliseconds max_wait_ms, End& end) {
    const SpeakerStream::Wait w = stream_->wait(max_wait_ms);
    if (aborted_.load()) {
      end = End::aborted;
      return std::span<const float>{};
    }
    if (w == SpeakerStream::Wait::ended) {
      end = End::stream_ended;
      return std::span<const float>{};
    }
    if (w == SpeakerStream::Wait::timed_out) return std::nullopt;
    const std::size_t n = stream_->read(block_);
    return std::span<const float>(block_.data(), n);
  }

  End run_vad() {
    VadSegmenter segmenter(vad_, rate_hz_, emit_, log_);
    End end = End::finished;
    for (;;) {
      auto block = next_block(kIdleWaitMs, end);
      if (!block) continue;
      if (block->empty() && end != End::finished) return end;
      segmenter.push(*block);
    }
  }

  End run_continuous() {
    ContinuousRecorder recorder(vad_, rate_hz_, emit_, log_);
    recorder.begin();
    const auto started = Clock::now();
    const auto limit = std::chrono::seconds(vad_.max_recording_duration_secs);
    End end = End::finished;
    while (!manual_stop.load()) {
      auto block = next_block(kFlagCheckMs, end);
      if (end == End::aborted) return end;
      if (end == End::stream_ended) {
        if (log_) log_("Audio stream ended unexpectedly");
        break;
      }
      if (manual_stop.load()) break;
      const auto elapsed = Clock::now() - started;
      if (block) {
        const auto elapsed_secs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        if (!recorder.push(*block, elapsed_secs)) break;
      }
      if (elapsed >= limit) break;
    }
    // From here on nothing waits: an abort can no longer cut the final piece short.
    recorder.finish();
    return end;
  }

  End run_listen() {
    ListenChunker chunker(listen_, rate_hz_, emit_, log_);
    chunker.begin();
    End end = End::finished;
    while (!manual_stop.load()) {
      auto block = next_block(kFlagCheckMs, end);
      if (end == End::aborted) return end;
      if (end == End::stream_ended) {
        if (log_) log_("Listen mode audio stream ended");
        break;
      }
      if (!block || manual_stop.load()) continue;
      chunker.push(*block);
    }
    chunker.finish();
    return end;
  }

  void run() {
    End end = End::finished;
    switch (mode) {
      case CaptureMode::vad:
        end = run_vad();
        break;
      case CaptureMode::continuous:
        end = run_continuous();
        break;
      case CaptureMode::listen:
        end = run_listen();
        break;
    }
    if (end == End::stream_ended) on_stream_lost();
    ended.store(true);
  }

  // The stream went away under the task (overflow, device or server lost): the capture is over,
  // so the flag drops and the windows hear "capture-stopped", unless a stop or a newer start
  // already owns the slot.
  void on_stream_lost() {
    const std::string reason = stream_->end_reason().value_or("the stream ended");
    bool current = false;
    {
      std::lock_guard lock(state_.task_mutex);
      // Before the windows hear of it: a start that answers "capture-stopped" must find the
      // slot free, not "already running".
      ended.store(true);
      if (state_.task.get() == this) {
        state_.capturing.store(false);
        current = true;
      }
    }
    if (log_) log_(std::string("System audio capture (") + mode_name(mode) + ") ended: " + reason);
    if (current) emit_("capture-stopped", nullptr);
  }

  std::unique_ptr<SpeakerStream> stream_;
  const std::uint32_t rate_hz_;
  const VadConfig vad_;
  const ListenConfig listen_;
  AudioState& state_;
  Emit emit_;
  Log log_;
  std::array<float, kReadBlockSamples> block_{};
  std::atomic<bool> aborted_{false};
  std::thread thread_;
};

// Start steps 1 to 9 with the slot held throughout: two starts cannot both pass the check.
Status start_capture(const CaptureDeps& deps, CaptureMode requested,
                     std::optional<VadConfig> vad_config, const ListenConfig& listen,
                     std::optional<std::string> device_id) {
  AudioState& state = deps.state;
  std::unique_lock slot(state.task_mutex);
  if (state.task && !state.task->ended.load()) {
    if (deps.log) deps.log("System audio capture already running");
    return fail("Capture already running");
  }
  // A task that ended by itself leaves only a finished thread to join.
  state.task.reset();

  if (vad_config) {
    if (auto s = validate(*vad_config); !s) return s;
    std::lock_guard vad(state.vad_mutex);
    state.vad_config = *vad_config;
  }

  if (deps.backend == nullptr) {
    return fail("Failed to access system audio: no system-audio source on this platform");
  }
  auto stream = deps.backend->start(std::move(device_id));
  if (!stream.ok()) {
    if (deps.log) deps.log("Failed to create speaker input: " + stream.error());
    return fail("Failed to access system audio: " + stream.error());
  }
  std::unique_ptr<SpeakerStream> source = std::move(stream).value();
  const std::uint32_t rate_hz = source->sample_rate_hz();
  if (rate_hz < kMinSampleRateHz || rate_hz > kMaxSampleRateHz) {
    if (deps.log) deps.log("Unsupported system audio sample rate: " + std::to_string(rate_hz));
    source.reset();
    return fail("Invalid sample rate: " + std::to_string(rate_hz) + ". Expected 8000-96000 Hz");
  }

  VadConfig frozen;
  if (requested != CaptureMode::listen) {
    std::lock_guard vad(state.vad_mutex);
    frozen = state.vad_config;
  }
  const CaptureMode mode = requested == CaptureMode::listen
                               ? CaptureMode::listen
                               : (frozen.enabled ? CaptureMode::vad : CaptureMode::continuous);

  state.capturing.store(true);
  deps.emit(mode == CaptureMode::listen ? "listen-capture-started" : "capture-started", rate_hz);

  auto task = std::make_unique<CaptureThread>(++state.generation, mode, std::move(source), rate_hz,
                                              frozen, listen, state, deps.emit, deps.log);
  CaptureThread* running = task.get();
  state.task = std::move(task);
  running->launch();
  return {};
}

}  // namespace

Status start_system_audio_capture(const CaptureDeps& deps, std::optional<VadConfig> vad_config,
                                  std::optional<std::string> device_id) {
  return start_capture(deps, CaptureMode::vad, std::move(vad_config), ListenConfig{},
                       std::move(device_id));
}

Status start_listen_capture(const CaptureDeps& deps, const ListenConfig& config,
                            std::optional<std::string> device_id) {
  if (auto s = validate(config); !s) return s;
  return start_capture(deps, CaptureMode::listen, std::nullopt, config, std::move(device_id));
}

Status stop_system_audio_capture(const CaptureDeps& deps) {
  AudioState& state = deps.state;
  std::unique_ptr<CaptureTask> task;
  std::uint64_t generation = 0;
  {
    std::lock_guard slot(state.task_mutex);
    task = std::move(state.task);
    generation = state.generation;
  }
  task.reset();  // aborts and waits for the thread; the stream is released with it
  std::this_thread::sleep_for(deps.stop_settle_ms);
  bool still_ours = false;
  {
    // A start that came in meanwhile owns the flag and expects no "capture-stopped".
    std::lock_guard slot(state.task_mutex);
    if (state.generation == generation) {
      state.capturing.store(false);
      still_ours = true;
    }
  }
  std::this_thread::sleep_for(deps.stop_tail_ms);
  if (still_ours) {
    std::lock_guard slot(state.task_mutex);
    still_ours = state.generation == generation;
  }
  if (still_ours) deps.emit("capture-stopped", nullptr);
  return {};
}

void manual_stop(const CaptureDeps& deps, CaptureMode mode) {
  {
    // Set before the event goes out: a task that has not looked yet still finds it.
    std::lock_guard slot(deps.state.task_mutex);
    if (deps.state.task && deps.state.task->mode == mode) deps.state.task->manual_stop.store(true);
  }
  deps.emit(mode == CaptureMode::listen ? "manual-stop-listen" : "manual-stop-continuous", nullptr);
}

VadConfig get_vad_config(AudioState& state) {
  std::lock_guard lock(state.vad_mutex);
  return state.vad_config;
}

Status update_vad_config(AudioState& state, const VadConfig& config) {
  if (auto s = validate(config); !s) return s;
  std::lock_guard lock(state.vad_mutex);
  state.vad_config = config;
  return {};
}

bool get_capture_status(const AudioState& state) { return state.capturing.load(); }

void end_capture_at_exit(AudioState& state) {
  std::unique_ptr<CaptureTask> task;
  {
    std::lock_guard slot(state.task_mutex);
    task = std::move(state.task);
  }
  task.reset();
}

}  // namespace ostrel::speaker
