#include "speaker/pulse/pulse_backend.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/utf8.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "speaker/pulse/sample_ring.h"

namespace ostrel::speaker::pulse {
namespace {

using Log = std::function<void(const std::string& line)>;

constexpr std::uint32_t kMinRateHz = 8000;
constexpr std::uint32_t kMaxRateHz = 96000;
constexpr std::uint32_t kFallbackRateHz = 48000;
// The server's default fragment holds audio back for seconds; ask for about 20 ms.
constexpr pa_usec_t kFragmentUsec = 20000;

void stderr_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Holds the main loop's lock: pa_* calls on a connection happen only under it (or in callbacks).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// A connection to the server with its own main-loop thread.
// Thread rule: use context() only with LoopLock held or from the loop's callbacks. Destroy it
// from any thread but the loop's own, without the lock.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const PulseOptions& options) {
    std::unique_ptr<Connection> c(new Connection(options.timeout_ms));
    c->loop_ = pa_threaded_mainloop_new();
    if (c->loop_ == nullptr) return fail("cannot create a main loop for the sound server");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Ostrel");
    if (c->context_ == nullptr) return fail("cannot create a sound server context");
    pa_context_set_state_callback(
        c->context_,
        [](pa_context* /*context*/, void* loop) {
          signal_loop(static_cast<pa_threaded_mainloop*>(loop));
        },
        c->loop_);
    // Never start a server: none running is an answer, not something to fix here.
    const char* server = options.server ? options.server->c_str() : nullptr;
    if (pa_context_connect(c->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail("cannot connect to the sound server: " + c->error_text());
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) {
      return fail("cannot start the sound server's main loop");
    }
    c->started_ = true;
    Status connected = c->wait_until_ready();
    if (!connected.ok()) return Error{connected.error()};
    return c;
  }

  ~Connection() {
    if (context_ != nullptr) {
      if (started_) {
        LoopLock lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
      } else {
        pa_context_disconnect(context_);
      }
    }
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) pa_context_unref(context_);
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] pa_threaded_mainloop* loop() const { return loop_; }
  [[nodiscard]] pa_context* context() const { return context_; }

  // With the lock held: sleeps until done() holds or the timeout passes; answers done().
  template <class Done>
  bool wait_locked(Done done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{loop_};
    const auto usec = static_cast<pa_usec_t>(timeout_ms_.count()) * 1000;
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + usec,
        [](pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*tv*/,
           void* data) {
          auto* t = static_cast<Timer*>(data);
          t->expired = true;
          signal_loop(t->loop);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
    if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
  }

  // With the lock held: waits for `op` (which may be null: it could not be sent) to finish and
  // cancels it when the server is too slow.
  Status finish(pa_operation* op, const char* what) {
    if (op == nullptr)
      return fail(std::string("cannot ask the sound server for ") + what + ": " + error_text());
    pa_operation_set_state_callback(
        op,
        [](pa_operation* /*op*/, void* loop) {
          signal_loop(static_cast<pa_threaded_mainloop*>(loop));
        },
        loop_);
    const bool finished =
        wait_locked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!finished) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    if (!finished) return fail(timeout_text());
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      return fail("lost the sound server: " + error_text());
    }
    return {};
  }

  [[nodiscard]] std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }
  [[nodiscard]] std::string timeout_text() const {
    return "the sound server did not answer within " + std::to_string(timeout_ms_.count()) + " ms";
  }

 private:
  explicit Connection(std::chrono::milliseconds timeout_ms) : timeout_ms_(timeout_ms) {}

  Status wait_until_ready() {
    LoopLock lock(loop_);
    pa_context* context = context_;
    const bool settled = wait_locked([context] {
      const pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return fail(timeout_text());
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return fail("cannot connect to the sound server: " + error_text());
    }
    return {};
  }

  std::chrono::milliseconds timeout_ms_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

std::string readable(const char* text) {
  if (text == nullptr || *text == '\0' || pa_utf8_valid(text) == nullptr) return {};
  return text;
}

struct SinkInfo {
  std::string name;
  std::string description;
  std::string monitor;
  std::uint32_t rate_hz = 0;
};

struct ListResult {
  std::vector<SinkInfo> devices;  // sources use name and description only
  bool failed = false;
};

// The queries below run with the loop locked.

Result<std::string> default_sink_name(Connection& c) {
  std::string name;
  Status s = c.finish(pa_context_get_server_info(
                          c.context(),
                          [](pa_context* /*context*/, const pa_server_info* info, void* data) {
                            if (info != nullptr && info->default_sink_name != nullptr) {
                              *static_cast<std::string*>(data) = info->default_sink_name;
                            }
                          },
                          &name),
                      "its defaults");
  if (!s.ok()) return Error{s.error()};
  return name;
}

Result<std::string> default_source_name(Connection& c) {
  std::string name;
  Status s = c.finish(pa_context_get_server_info(
                          c.context(),
                          [](pa_context* /*context*/, const pa_server_info* info, void* data) {
                            if (info != nullptr && info->default_source_name != nullptr) {
                              *static_cast<std::string*>(data) = info->default_source_name;
                            }
                          },
                          &name),
                      "its defaults");
  if (!s.ok()) return Error{s.error()};
  return name;
}

void add_sink(ListResult& out, const pa_sink_info* info, int eol) {
  if (eol < 0) out.failed = true;
  if (eol != 0 || info == nullptr) return;
  out.devices.push_back(
      SinkInfo{info->name != nullptr ? info->name : "",
               info->description != nullptr ? info->description : "",
               info->monitor_source_name != nullptr ? info->monitor_source_name : "",
               info->sample_spec.rate});
}

Result<std::vector<SinkInfo>> list_sinks(Connection& c) {
  ListResult out;
  Status s = c.finish(pa_context_get_sink_info_list(
                          c.context(),
                          [](pa_context* /*context*/, const pa_sink_info* info, int eol,
                             void* data) { add_sink(*static_cast<ListResult*>(data), info, eol); },
                          &out),
                      "its outputs");
  if (!s.ok()) return Error{s.error()};
  if (out.failed) return fail("cannot list the outputs: " + c.error_text());
  return std::move(out.devices);
}

// Sources that are not the monitor of a sink.
Result<std::vector<SinkInfo>> list_inputs(Connection& c) {
  ListResult out;
  Status s = c.finish(
      pa_context_get_source_info_list(
          c.context(),
          [](pa_context* /*context*/, const pa_source_info* info, int eol, void* data) {
            auto& result = *static_cast<ListResult*>(data);
            if (eol < 0) result.failed = true;
            if (eol != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX) return;
            result.devices.push_back(SinkInfo{info->name != nullptr ? info->name : "",
                                              info->description != nullptr ? info->description : "",
                                              "", info->sample_spec.rate});
          },
          &out),
      "its inputs");
  if (!s.ok()) return Error{s.error()};
  if (out.failed) return fail("cannot list the inputs: " + c.error_text());
  return std::move(out.devices);
}

// nullopt when the server knows no sink of that name.
Result<std::optional<SinkInfo>> sink_by_name(Connection& c, const std::string& name) {
  ListResult out;
  Status s = c.finish(pa_context_get_sink_info_by_name(
                          c.context(), name.c_str(),
                          [](pa_context* /*context*/, const pa_sink_info* info, int eol,
                             void* data) { add_sink(*static_cast<ListResult*>(data), info, eol); },
                          &out),
                      "an output");
  if (!s.ok()) return Error{s.error()};
  if (out.devices.empty()) return std::optional<SinkInfo>{};
  return std::optional<SinkInfo>{std::move(out.devices.front())};
}

std::vector<AudioDevice> to_devices(const std::vector<SinkInfo>& list,
                                    const std::string& default_name, bool output) {
  std::vector<AudioDevice> devices;
  devices.reserve(list.size());
  for (const auto& d : list) {
    devices.push_back(describe_device(d.name.c_str(), d.description.c_str(), default_name, output));
  }
  return devices;
}

// A capture of one sink's monitor. Producer: the connection's loop thread (read callback).
// Consumer: the capture task (read, wait). The ring is the only data path; `mutex_` guards the
// wake-up flags and the end.
class PulseStream final : public SpeakerStream {
 public:
  PulseStream(std::unique_ptr<Connection> connection, std::uint32_t rate_hz)
      : connection_(std::move(connection)), rate_hz_(rate_hz) {}

  ~PulseStream() override {
    if (stream_ != nullptr) {
      LoopLock lock(connection_->loop());
      pa_context_set_state_callback(
          connection_->context(),
          [](pa_context* /*context*/, void* loop) {
            signal_loop(static_cast<pa_threaded_mainloop*>(loop));
          },
          connection_->loop());
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    connection_.reset();  // stops the loop thread before the ring and flags go
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Records `monitor` as mono float at `rate_hz_`.
  Status connect(const std::string& monitor) {
    LoopLock lock(connection_->loop());
    pa_context* context = connection_->context();
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate_hz_, 1};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    stream_ = pa_stream_new(context, "System audio", &format, &map);
    if (stream_ == nullptr) {
      return fail("cannot create a record stream: " + connection_->error_text());
    }
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_context_set_state_callback(context, &PulseStream::on_context_state, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &format));
    // Don't move: when the sink goes away the capture ends instead of recording another source.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, monitor.c_str(), &attr, flags) < 0) {
      return fail("cannot record " + monitor + ": " + connection_->error_text());
    }
    pa_stream* stream = stream_;
    const bool settled = connection_->wait_locked([stream] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return fail(connection_->timeout_text());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return fail("cannot record " + monitor + ": " + connection_->error_text());
    }
    if (const pa_sample_spec* granted = pa_stream_get_sample_spec(stream_); granted != nullptr) {
      rate_hz_ = granted->rate;
    }
    return {};
  }

  std::size_t read(std::span<float> out) override { return ring_.pop(out); }

  Wait wait(std::chrono::milliseconds max_wait_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + max_wait_ms;
    std::unique_lock lock(mutex_);
    for (;;) {
      notified_ = false;
      if (ring_.size() > 0) return Wait::ready;
      if (ended_ || stop_requested_) return Wait::ended;
      if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (ring_.size() > 0) return Wait::ready;
        if (ended_ || stop_requested_) return Wait::ended;
        return Wait::timed_out;
      }
    }
  }

  [[nodiscard]] std::uint32_t sample_rate_hz() const override { return rate_hz_; }

  [[nodiscard]] std::optional<std::string> end_reason() const override {
    std::lock_guard lock(mutex_);
    return end_reason_;
  }

  void request_stop() override {
    discard_.store(true);
    {
      std::lock_guard lock(mutex_);
      stop_requested_ = true;
    }
    wake_.notify_all();
  }

 private:
  static void on_read(pa_stream* stream, std::size_t /*bytes*/, void* data) {
    static_cast<PulseStream*>(data)->take_samples(stream);
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    signal_loop(self->connection_->loop());
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_FAILED:
        self->end("the recorded output went away: " + self->connection_->error_text());
        break;
      case PA_STREAM_TERMINATED:
        self->end("the sound server closed the recording");
        break;
      default:
        break;
    }
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    signal_loop(self->connection_->loop());
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      self->end("lost the sound server: " + self->connection_->error_text());
    }
  }

  // Loop thread. Copies each fragment into the ring; allocates nothing.
  void take_samples(pa_stream* stream) {
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        end("cannot read the recording: " + connection_->error_text());
        return;
      }
      if (bytes == 0) return;
      // A hole (data absent) carries no samples.
      if (data != nullptr && !discard_.load()) push(data, bytes);
      pa_stream_drop(stream);
    }
  }

  void push(const void* data, std::size_t bytes) {
    const std::span<const float> samples(static_cast<const float*>(data), bytes / sizeof(float));
    const bool all_fit = ring_.push(samples) == samples.size();
    switch (overflow_.after_push(all_fit)) {
      case OverflowGuard::Verdict::warn:
        std::fprintf(stderr, "%s\n", kDropsWarning);
        break;
      case OverflowGuard::Verdict::stop: {
        std::fprintf(stderr, "%s\n", kOverflowStop);
        // No more data from the server; the consumer drains what is left.
        if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr); op != nullptr) {
          pa_operation_unref(op);
        }
        end("audio buffer overflow");
        return;
      }
      case OverflowGuard::Verdict::fine:
        break;
    }
    {
      std::lock_guard lock(mutex_);
      if (notified_) return;
      notified_ = true;
    }
    wake_.notify_one();
  }

  void end(std::string reason) {
    discard_.store(true);
    {
      std::lock_guard lock(mutex_);
      if (!ended_ && !stop_requested_) end_reason_ = std::move(reason);
      ended_ = true;
    }
    wake_.notify_all();
  }

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  std::uint32_t rate_hz_;
  SampleRing ring_;
  OverflowGuard overflow_;            // loop thread only
  std::atomic<bool> discard_{false};  // stopped or ended: the loop thread drops new samples

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool notified_ = false;  // the producer woke the consumer since its last wait
  bool ended_ = false;
  bool stop_requested_ = false;
  std::optional<std::string> end_reason_;
};

class PulseBackend final : public AudioBackend {
 public:
  explicit PulseBackend(PulseOptions options) : options_(std::move(options)) {
    if (!options_.log) options_.log = stderr_line;
  }

  Result<std::vector<AudioDevice>> output_devices() override {
    auto c = Connection::open(options_);
    if (!c.ok()) return c.take_error();
    LoopLock lock((*c)->loop());
    auto default_name = default_sink_name(**c);
    if (!default_name.ok()) return default_name.take_error();
    auto sinks = list_sinks(**c);
    if (!sinks.ok()) return sinks.take_error();
    return to_devices(*sinks, *default_name, true);
  }

  Result<std::vector<AudioDevice>> input_devices() override {
    auto c = Connection::open(options_);
    if (!c.ok()) return c.take_error();
    LoopLock lock((*c)->loop());
    auto default_name = default_source_name(**c);
    if (!default_name.ok()) return default_name.take_error();
    auto sources = list_inputs(**c);
    if (!sources.ok()) return sources.take_error();
    return to_devices(*sources, *default_name, false);
  }

  Result<std::unique_ptr<SpeakerStream>> start(std::optional<std::string> output_id) override {
    auto c = Connection::open(options_);
    if (!c.ok()) return c.take_error();
    auto sink = choose_sink(**c, output_id);
    if (!sink.ok()) return sink.take_error();
    if (sink->monitor.empty()) return fail("the output " + sink->name + " has no monitor");
    // Outside the range the capture handles, the server resamples to a common rate.
    const std::uint32_t rate = sink->rate_hz >= kMinRateHz && sink->rate_hz <= kMaxRateHz
                                   ? sink->rate_hz
                                   : kFallbackRateHz;
    auto stream = std::make_unique<PulseStream>(std::move(*c), rate);
    Status connected = stream->connect(sink->monitor);
    if (!connected.ok()) return fail(connected.error());
    return std::unique_ptr<SpeakerStream>(std::move(stream));
  }

  bool can_capture() override {
    auto c = Connection::open(options_);
    if (!c.ok()) return refuse(c.error());
    auto sink = choose_sink(**c, std::nullopt);
    if (!sink.ok()) return refuse(sink.error());
    if (sink->monitor.empty()) return refuse("the output " + sink->name + " has no monitor");
    return true;
  }

 private:
  bool refuse(const std::string& why) {
    options_.log("System audio access check failed: " + why);
    return false;
  }

  // The sink named `id`; the default one for none, "default" or an unknown id.
  Result<SinkInfo> choose_sink(Connection& c, const std::optional<std::string>& id) {
    LoopLock lock(c.loop());
    if (id && !id->empty() && *id != "default") {
      auto found = sink_by_name(c, *id);
      if (!found.ok()) return found.take_error();
      if (*found) return std::move(**found);
      options_.log("[find_output_device] No matching device found for id: " + *id +
                   "; recording the default output");
    }
    auto default_name = default_sink_name(c);
    if (!default_name.ok()) return default_name.take_error();
    if (default_name->empty()) return fail("there is no default output device");
    auto found = sink_by_name(c, *default_name);
    if (!found.ok()) return found.take_error();
    if (!*found) return fail("the default output device " + *default_name + " is gone");
    return std::move(**found);
  }

  PulseOptions options_;
};

}  // namespace

AudioDevice describe_device(const char* name, const char* description,
                            const std::string& default_name, bool output) {
  AudioDevice device;
  device.id = readable(name);
  const bool has_id = !device.id.empty();
  if (!has_id) device.id = output ? "pulse_output_unknown" : "pulse_input_unknown";
  device.name = readable(description);
  if (device.name.empty()) device.name = "Unknown Device";
  device.is_default = has_id && !default_name.empty() && device.id == default_name;
  return device;
}

std::unique_ptr<AudioBackend> make_pulse_backend(PulseOptions options) {
  return std::make_unique<PulseBackend>(std::move(options));
}

}  // namespace ostrel::speaker::pulse
