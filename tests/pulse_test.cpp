// The PulseAudio source against a real server: run by tests/with_pulse.sh, which starts a private
// server with a null sink as the default output. Sinks, inputs and protocol sockets come and go
// through pactl; tones are played into the sinks with paplay.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/command.h"
#include "speaker/device_commands.h"
#include "speaker/pulse/pulse_backend.h"
#include "speaker/pulse/sample_ring.h"

namespace ostrel::speaker::pulse {
namespace {

using namespace std::chrono_literals;

// An idle null sink renders in 2 s blocks: the first silence of a new recording may come that late.
constexpr auto kFirstData = 5000ms;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string work_dir() { return env("OSTREL_TEST_PULSE_DIR"); }

// Runs a shell command; answers its standard output without the last newline.
std::string shell(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A module loaded on the test's server for one test case.
class Module {
 public:
  explicit Module(const std::string& args) : id_(shell("pactl load-module " + args)) {}
  ~Module() { unload(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  [[nodiscard]] bool loaded() const { return !id_.empty(); }
  void unload() {
    if (!id_.empty()) (void)std::system(("pactl unload-module " + id_).c_str());
    id_.clear();
  }

 private:
  std::string id_;
};

std::string null_sink_args(const std::string& name, const std::string& description,
                           int rate_hz = 48000) {
  return "module-null-sink sink_name=" + name + " rate=" + std::to_string(rate_hz) +
         " sink_properties=device.description=" + description;
}

// A 16-bit mono WAV of `seconds` of a sine at `amplitude`.
std::string write_tone(const std::string& name, int rate_hz, double seconds, double amplitude) {
  const auto count = static_cast<std::uint32_t>(std::lround(seconds * rate_hz));
  std::vector<std::int16_t> pcm(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double x = amplitude * std::sin(2 * std::numbers::pi * 440.0 * i / rate_hz);
    pcm[i] = static_cast<std::int16_t>(std::lround(x * 32767));
  }
  const std::string path = work_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + count * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate_hz);
  u32(rate_hz * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(count * 2);
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(count * 2));
  return path;
}

// Reads a stream on this thread while `play` runs on another, then for `tail` longer.
std::vector<float> record_while(SpeakerStream& stream, const std::string& play,
                                std::chrono::milliseconds tail = 400ms) {
  std::atomic<bool> played{false};
  std::thread player([&] {
    (void)std::system(play.c_str());
    played = true;
  });
  std::vector<float> got;
  std::vector<float> chunk(4096);
  std::optional<std::chrono::steady_clock::time_point> until;
  while (!until || std::chrono::steady_clock::now() < *until) {
    if (!until && played) until = std::chrono::steady_clock::now() + tail;
    if (stream.wait(50ms) == SpeakerStream::Wait::ended) break;
    for (std::size_t n; (n = stream.read(chunk)) > 0;) {
      got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  player.join();
  return got;
}

struct Sound {
  std::size_t length = 0;  // from the first to the last sample above the threshold
  double rms = 0;
  double peak = 0;
};

// The server itself drops up to one fragment (20 ms) where a new playback stream joins a sink
// that was rendering silence ahead (parec sees the same); allow for that much, and 5 ms over.
void expect_length(const Sound& sound, double seconds, std::uint32_t rate_hz,
                   const std::string& what) {
  EXPECT_GE(double(sound.length), (seconds - 0.025) * rate_hz) << what;
  EXPECT_LE(double(sound.length), (seconds + 0.005) * rate_hz) << what;
}

Sound measure(const std::vector<float>& samples, float threshold = 0.02F) {
  Sound sound;
  std::size_t first = samples.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == samples.size()) return sound;
  sound.length = last - first + 1;
  double sum = 0;
  for (std::size_t i = first; i <= last; ++i) {
    sum += double(samples[i]) * samples[i];
    sound.peak = std::max(sound.peak, double(std::fabs(samples[i])));
  }
  sound.rms = std::sqrt(sum / double(sound.length));
  return sound;
}

// Waits for the stream to end by itself, reading whatever comes.
bool wait_for_end(SpeakerStream& stream, std::chrono::seconds limit = 15s) {
  std::vector<float> chunk(4096);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stream.wait(100ms) == SpeakerStream::Wait::ended) return true;
    while (stream.read(chunk) > 0) {
    }
  }
  return false;
}

struct Logged {
  std::vector<std::string> lines;
  PulseOptions options(std::optional<std::string> server = std::nullopt,
                       std::chrono::milliseconds timeout_ms = 3000ms) {
    PulseOptions o;
    o.server = std::move(server);
    o.timeout_ms = timeout_ms;
    o.log = [this](const std::string& line) { lines.push_back(line); };
    return o;
  }
};

Result<Json> call(const bus::CommandTable& table, const std::string& name) {
  const bus::Command* command = table.find(name);
  if (command == nullptr) return fail("no command " + name);
  return command->handler(bus::CallContext{name, "main"}, Json::object());
}

TEST(PulseDevices, SinksAreOutputsWithTheDefaultMarkedAndMonitorsAreNoInputs) {
  const Module a(null_sink_args("ostrel_a", "Speaker_A"));
  const Module b(null_sink_args("ostrel_b", "Speaker_B"));
  const Module mic(
      "module-null-source source_name=ostrel_mic "
      "description=Desk_Microphone");
  ASSERT_TRUE(a.loaded() && b.loaded() && mic.loaded());
  ASSERT_EQ(std::system("pactl set-default-sink ostrel_b && pactl set-default-source ostrel_mic"),
            0);

  Logged log;
  auto backend = make_pulse_backend(log.options());
  auto outputs = backend->output_devices();
  ASSERT_TRUE(outputs.ok()) << outputs.error();
  std::vector<std::string> ids;
  for (const auto& d : *outputs) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{env("OSTREL_TEST_PULSE_SINK"), "ostrel_a", "ostrel_b"}));
  EXPECT_EQ((*outputs)[1].name, "Speaker_A");
  EXPECT_FALSE((*outputs)[0].is_default);
  EXPECT_FALSE((*outputs)[1].is_default);
  EXPECT_TRUE((*outputs)[2].is_default);

  auto inputs = backend->input_devices();
  ASSERT_TRUE(inputs.ok()) << inputs.error();
  ASSERT_EQ(inputs->size(), 1U);
  EXPECT_EQ((*inputs)[0].id, "ostrel_mic");
  EXPECT_EQ((*inputs)[0].name, "Desk_Microphone");
  EXPECT_TRUE((*inputs)[0].is_default);

  // The same through the bus, fields in their order.
  bus::CommandTable table;
  register_audio_device_commands(table, backend.get(), log.options().log);
  auto listed = call(table, "get_input_devices");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->dump(), R"([{"id":"ostrel_mic","name":"Desk_Microphone","is_default":true}])");
  auto outs = call(table, "get_output_devices");
  ASSERT_TRUE(outs.ok()) << outs.error();
  EXPECT_EQ((*outs)[2].dump(), R"({"id":"ostrel_b","name":"Speaker_B","is_default":true})");

  ASSERT_EQ(std::system(("pactl set-default-sink " + env("OSTREL_TEST_PULSE_SINK")).c_str()), 0);
  EXPECT_TRUE(log.lines.empty());
}

TEST(PulseDevices, NamesWithoutTextAreUnknownDevices) {
  struct Case {
    const char* name;
    const char* description;
    bool output;
    AudioDevice expected;
  };
  const Case cases[] = {
      {"sink1", "Speakers", true, {"sink1", "Speakers", true}},
      {"sink1", nullptr, true, {"sink1", "Unknown Device", true}},
      {"sink1", "", true, {"sink1", "Unknown Device", true}},
      {"sink1", "bad \xff\xfe text", true, {"sink1", "Unknown Device", true}},
      {"other", "Speakers", true, {"other", "Speakers", false}},
      {nullptr, "Speakers", true, {"pulse_output_unknown", "Speakers", false}},
      {"", "Mic", false, {"pulse_input_unknown", "Mic", false}},
  };
  for (const auto& c : cases) {
    const AudioDevice d = describe_device(c.name, c.description, "sink1", c.output);
    EXPECT_EQ(d.id, c.expected.id);
    EXPECT_EQ(d.name, c.expected.name);
    EXPECT_EQ(d.is_default, c.expected.is_default) << d.id;
  }
}

TEST(PulseCapture, PlayedAudioArrivesWithItsLengthAndLevel) {
  Logged log;
  auto backend = make_pulse_backend(log.options());
  auto stream = backend->start(std::nullopt);
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ((*stream)->sample_rate_hz(), 48000U);
  const std::string wav = write_tone("tone.wav", 48000, 1.0, 0.5);
  const auto got = record_while(**stream, "paplay " + wav);
  const Sound sound = measure(got);
  expect_length(sound, 1.0, 48000, "default sink");
  EXPECT_NEAR(sound.rms, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(sound.peak, 0.5, 0.01);
  EXPECT_FALSE((*stream)->end_reason());
  EXPECT_TRUE(log.lines.empty());
}

TEST(PulseCapture, TheStreamRunsAtTheSinksRateWithinTheUsableRange) {
  struct Case {
    int sink_rate_hz;
    std::uint32_t stream_rate_hz;
  };
  for (const Case c : {Case{44100, 44100}, Case{16000, 16000}, Case{192000, 48000}}) {
    const std::string sink = "ostrel_rate_" + std::to_string(c.sink_rate_hz);
    const Module m(null_sink_args(sink, "Rate", c.sink_rate_hz));
    ASSERT_TRUE(m.loaded());
    auto backend = make_pulse_backend();
    auto stream = backend->start(sink);
    ASSERT_TRUE(stream.ok()) << stream.error();
    EXPECT_EQ((*stream)->sample_rate_hz(), c.stream_rate_hz) << sink;
    // Half a second played at 48000 Hz is half a second of samples at the stream's rate.
    const std::string wav = write_tone("half.wav", 48000, 0.5, 0.5);
    const Sound sound = measure(record_while(**stream, "paplay --device=" + sink + " " + wav));
    expect_length(sound, 0.5, c.stream_rate_hz, sink);
  }
}

TEST(PulseCapture, NoIdDefaultAndUnknownIdsRecordTheDefaultOutput) {
  struct Case {
    std::optional<std::string> id;
    bool logs;
  };
  const Module other(null_sink_args("ostrel_other", "Other"));
  ASSERT_TRUE(other.loaded());
  const std::string wav = write_tone("short.wav", 48000, 0.3, 0.5);
  for (const auto& c : {Case{std::nullopt, false}, Case{"default", false}, Case{"", false},
                        Case{"no_such_sink", true}}) {
    Logged log;
    auto backend = make_pulse_backend(log.options());
    auto stream = backend->start(c.id);
    ASSERT_TRUE(stream.ok()) << stream.error();
    // What the default output plays arrives; the other sink is not recorded.
    const Sound heard = measure(record_while(**stream, "paplay " + wav));
    expect_length(heard, 0.3, 48000, c.id.value_or("(none)"));
    const Sound elsewhere = measure(record_while(**stream, "paplay --device=ostrel_other " + wav));
    EXPECT_EQ(elsewhere.length, 0U) << c.id.value_or("(none)");
    if (c.logs) {
      ASSERT_EQ(log.lines.size(), 1U);
      EXPECT_NE(log.lines[0].find("no_such_sink"), std::string::npos) << log.lines[0];
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

TEST(PulseCapture, RemovingTheRecordedOutputEndsTheStreamWithAReason) {
  Module doomed(null_sink_args("ostrel_doomed", "Doomed"));
  ASSERT_TRUE(doomed.loaded());
  auto backend = make_pulse_backend();
  auto stream = backend->start("ostrel_doomed");
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ((*stream)->wait(kFirstData), SpeakerStream::Wait::ready);
  doomed.unload();
  ASSERT_TRUE(wait_for_end(**stream));
  ASSERT_TRUE((*stream)->end_reason());
  EXPECT_FALSE((*stream)->end_reason()->empty());
  // It was not moved to the default output.
  EXPECT_EQ((*stream)->wait(0ms), SpeakerStream::Wait::ended);
}

TEST(PulseCapture, LosingTheServerEndsTheStreamWithAReason) {
  // A second socket on the same server: unloading it drops the connections made through it.
  const std::string socket = work_dir() + "/second.sock";
  Module protocol("module-native-protocol-unix socket=" + socket + " auth-anonymous=1");
  ASSERT_TRUE(protocol.loaded());
  Logged log;
  auto backend = make_pulse_backend(log.options("unix:" + socket));
  auto stream = backend->start(std::nullopt);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ((*stream)->wait(kFirstData), SpeakerStream::Wait::ready);
  protocol.unload();
  ASSERT_TRUE(wait_for_end(**stream));
  ASSERT_TRUE((*stream)->end_reason());
  EXPECT_NE((*stream)->end_reason()->find("sound server"), std::string::npos)
      << *(*stream)->end_reason();
  // The backend answers errors, not stale lists, while the server is gone.
  EXPECT_FALSE(backend->output_devices().ok());
}

TEST(PulseCapture, AStopEndsTheStreamAfterWhatIsBufferedWithoutAReason) {
  auto backend = make_pulse_backend();
  auto stream = backend->start(std::nullopt);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ((*stream)->wait(kFirstData), SpeakerStream::Wait::ready);
  std::this_thread::sleep_for(100ms);
  (*stream)->request_stop();
  std::vector<float> chunk(4096);
  std::size_t drained = 0;
  for (std::size_t n; (n = (*stream)->read(chunk)) > 0;) drained += n;
  EXPECT_GT(drained, 0U);  // buffered before the stop, still read
  EXPECT_EQ((*stream)->wait(1000ms), SpeakerStream::Wait::ended);
  EXPECT_FALSE((*stream)->end_reason());
}

// Redirects the process's stderr into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(work_dir() + "/stderr.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text() {
    restore();
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(PulseCapture, AConsumerThatNeverReadsOverflowsTheRingAndEndsTheStream) {
  auto backend = make_pulse_backend();
  StderrCapture captured;
  auto stream = backend->start(std::nullopt);
  ASSERT_TRUE(stream.ok()) << stream.error();
  // Never read: only watch for the end (a full ring answers `ready` at once).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(*stream)->end_reason() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  const std::string err = captured.text();
  ASSERT_TRUE((*stream)->end_reason()) << err;
  EXPECT_EQ(*(*stream)->end_reason(), "audio buffer overflow");
  const std::string warning = std::string(kDropsWarning) + "\n";
  const std::string critical = std::string(kOverflowStop) + "\n";
  EXPECT_EQ(err, warning + critical);

  // What the ring held is still read, then the stream says it ended.
  std::vector<float> chunk(8192);
  std::size_t drained = 0;
  for (std::size_t n; (n = (*stream)->read(chunk)) > 0;) drained += n;
  EXPECT_EQ(drained, kRingCapacitySamples);
  EXPECT_EQ((*stream)->wait(500ms), SpeakerStream::Wait::ended);
}

// A socket that accepts connections and never says a word.
class SilentServer {
 public:
  explicit SilentServer(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    (void)bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)listen(fd_, 8);
  }
  ~SilentServer() {
    close(fd_);
    unlink(path_.c_str());
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(PulseNoServer, EveryCallAnswersAnErrorAndTheCheckSaysNo) {
  const SilentServer silent(work_dir() + "/silent.sock");
  struct Case {
    std::string server;
    const char* error_part;
  };
  for (const auto& c : {Case{"unix:" + work_dir() + "/absent.sock", "cannot connect"},
                        Case{"unix:" + silent.path(), "did not answer within 300 ms"}}) {
    Logged log;
    auto backend = make_pulse_backend(log.options(c.server, 300ms));
    for (const auto& r : {backend->output_devices(), backend->input_devices()}) {
      ASSERT_FALSE(r.ok()) << c.server;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    auto stream = backend->start(std::nullopt);
    ASSERT_FALSE(stream.ok());
    EXPECT_NE(stream.error().find(c.error_part), std::string::npos) << stream.error();
    EXPECT_FALSE(backend->can_capture());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().rfind("System audio access check failed: ", 0), 0U)
        << log.lines.back();

    bus::CommandTable table;
    register_audio_device_commands(table, backend.get(), log.options().log);
    auto check = call(table, "check_system_audio_access");
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check->dump(), "false");
    struct Failing {
      const char* command;
      const char* prefix;
    };
    for (const auto& f : {Failing{"get_output_devices", "Failed to get output devices: "},
                          Failing{"get_input_devices", "Failed to get input devices: "},
                          Failing{"get_audio_sample_rate", "Failed to access system audio: "}}) {
      auto r = call(table, f.command);
      ASSERT_FALSE(r.ok()) << f.command;
      EXPECT_EQ(r.error().rfind(f.prefix, 0), 0U) << r.error();
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
}

TEST(PulseCommands, ThePermissionAndRateCommandsWithAServer) {
  auto backend = make_pulse_backend();
  bus::CommandTable table;
  std::vector<std::string> lines;
  register_audio_device_commands(table, backend.get(),
                                 [&lines](const std::string& l) { lines.push_back(l); });
  struct Case {
    const char* command;
    const char* result;
  };
  for (const auto& c :
       {Case{"check_system_audio_access", "true"}, Case{"request_system_audio_access", "null"},
        Case{"get_audio_sample_rate", "48000"}}) {
    auto r = call(table, c.command);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    EXPECT_EQ(r->dump(), c.result) << c.command;
  }
  // Without a backend at all: errors and false, never a crash.
  bus::CommandTable none;
  register_audio_device_commands(none, nullptr,
                                 [&lines](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(call(none, "check_system_audio_access")->dump(), "false");
  EXPECT_EQ(call(none, "get_audio_sample_rate").error(),
            "Failed to access system audio: no system-audio source on this platform");
  EXPECT_FALSE(call(none, "get_output_devices").ok());
}

}  // namespace
}  // namespace ostrel::speaker::pulse
