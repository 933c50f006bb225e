// Local transcription and model downloads, measured (bench/README.md, "Local speech").
//   build/bench/bench_whisper [fixtures folder]
// 1. tiny.en on jfk.wav (11 s) and its first 3 s: cold (first call after loading) and warm
//    (median of 3), at the default audio context and over a sweep, as a fraction of the audio's
//    duration, with the words checked.
// 2. What the core adds around inference for 30 s of audio: argument parse, Base64, WAV, resample.
// 3. Download throughput from a local server: the core's download against curl.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bus/event_channel.h"
#include "bus/task_runner.h"
#include "lib/shared_state.h"
#include "whisper/commands/audio.h"
#include "whisper/commands/commands.h"
#include "whisper/engine/engine.h"

namespace {

using namespace ostrel;
using namespace ostrel::whisper;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string words(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' && !out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* kJfk =
    "and so my fellow americans ask not what your country can do for you ask what you can do "
    "for your country";

void transcription(const std::string& fixtures) {
  const auto wav = read_wav(read_file(fixtures + "/audio/jfk.wav"));
  if (!wav.ok()) {
    std::printf("jfk.wav: %s\n", wav.error().c_str());
    return;
  }
  const std::vector<float> full = wav->mono;
  const std::vector<float> first3(full.begin(), full.begin() + 3 * 16000);
  const int threads = default_thread_count();
  std::printf("threads %d (OSTREL_WHISPER_THREADS overrides)\n", threads);

  struct Clip {
    const char* name;
    const std::vector<float>* samples;
    const char* expected_prefix;
  };
  const Clip clips[] = {{"jfk 11 s", &full, kJfk}, {"jfk first 3 s", &first3, "and so my fellow"}};
  for (const auto& clip : clips) {
    const double seconds = static_cast<double>(clip.samples->size()) / 16000.0;
    std::vector<int> contexts = {audio_context_for(clip.samples->size()), 1500, 320, 256, 192};
    std::printf("\n%s (%.2f s); default audio context %d\n", clip.name, seconds, contexts[0]);
    std::printf("%-8s %10s %10s %10s %10s  %s\n", "ctx", "cold ms", "warm ms", "cold x", "warm x",
                "words");
    for (const int ctx : contexts) {
      auto t0 = Clock::now();
      auto model = Model::load(fixtures + "/whisper/ggml-tiny.en.bin");
      const double load_ms = ms_since(t0);
      if (!model.ok()) {
        std::printf("load: %s\n", model.error().c_str());
        return;
      }
      TranscribeOptions options;
      options.threads = threads;
      options.audio_ctx = ctx;
      t0 = Clock::now();
      auto text = (*model)->transcribe(*clip.samples, options);
      const double cold_ms = ms_since(t0);
      std::vector<double> warm;
      for (int i = 0; i < 3; ++i) {
        t0 = Clock::now();
        text = (*model)->transcribe(*clip.samples, options);
        warm.push_back(ms_since(t0));
      }
      const std::string got = text.ok() ? words(clean_transcript(*text)) : text.error();
      const bool right =
          got.rfind(clip.expected_prefix, 0) == 0 && (clip.samples != &full || got == kJfk);
      std::printf("%-8d %10.0f %10.0f %10.3f %10.3f  %s (load %.0f ms)%s\n", ctx, cold_ms,
                  median(warm), cold_ms / 1000 / seconds, median(warm) / 1000 / seconds,
                  right ? "right" : "WRONG", load_ms, right ? "" : (": " + got).c_str());
    }
  }
}

void core_overhead() {
  // 30 s of 44.1 kHz stereo 16-bit and of 16 kHz mono, as the page would send them.
  for (const auto& [rate, channels] : {std::pair{44100U, 2U}, std::pair{16000U, 1U}}) {
    const std::size_t frames = 30 * rate;
    std::string wav = "RIFF";
    auto put32 = [&wav](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&wav](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    put32(static_cast<std::uint32_t>(36 + frames * channels * 2));
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(static_cast<std::uint16_t>(channels));
    put32(rate);
    put32(rate * channels * 2);
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    wav += "data";
    put32(static_cast<std::uint32_t>(frames * channels * 2));
    for (std::size_t i = 0; i < frames * channels; ++i) {
      put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.01))));
    }
    const std::string args_text = Json{
        {"audioBase64", QByteArray::fromStdString(wav).toBase64().toStdString()},
        {"sampleRate", 16000}}.dump();
    std::vector<double> parse, decode, wav_ms, resample;
    for (int i = 0; i < 15; ++i) {
      auto t0 = Clock::now();
      const Json args = Json::parse(args_text);
      const std::string b64 = args["audioBase64"].get<std::string>();
      parse.push_back(ms_since(t0));
      t0 = Clock::now();
      auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(b64),
                                                  QByteArray::AbortOnBase64DecodingErrors);
      decode.push_back(ms_since(t0));
      t0 = Clock::now();
      auto read = read_wav(std::string_view(bytes.decoded.constData(),
                                            static_cast<std::size_t>(bytes.decoded.size())));
      wav_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      const auto mono16 = to_16k(read->mono, read->sample_rate);
      resample.push_back(ms_since(t0));
      if (mono16.size() != 30 * 16000) std::printf("unexpected length %zu\n", mono16.size());
    }
    const double total = median(parse) + median(decode) + median(wav_ms) + median(resample);
    std::printf(
        "\n30 s at %u Hz, %u channel(s), %zu KB of arguments: parse %.1f ms, Base64 %.1f ms, "
        "WAV %.1f ms, to 16 kHz %.1f ms; total %.1f ms (aim: under 20 ms)\n",
        rate, channels, args_text.size() / 1024, median(parse), median(decode), median(wav_ms),
        median(resample), total);
  }
}

// Serves one file as fast as the socket takes it, to every connection.
class FileServer {
 public:
  explicit FileServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t r = ::recv(c, buf, sizeof buf, 0);
          if (r <= 0) break;
          head.append(buf, static_cast<std::size_t>(r));
        }
        const std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                              "\r\nConnection: close\r\n\r\n";
        ::send(c, h.data(), h.size(), MSG_NOSIGNAL);
        for (std::size_t at = 0; at < body_.size();) {
          const ssize_t w = ::send(c, body_.data() + at, body_.size() - at, MSG_NOSIGNAL);
          if (w <= 0) break;
          at += static_cast<std::size_t>(w);
        }
        ::close(c);
      }
    });
  }
  ~FileServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/model.bin";
  }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void downloads(const std::string& fixtures) {
  const std::string body = read_file(fixtures + "/whisper/ggml-tiny.en.bin");
  FileServer server(body);
  QTemporaryDir dir;
  const std::string sha1 =
      QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha1)
          .toHex()
          .toStdString();
  const std::string catalogue = dir.filePath("catalogue.json").toStdString();
  std::ofstream(catalogue)
      << Json{{"base.en", {{"download_url", server.url()}, {"sha1", sha1}}}}.dump();
  ::setenv("OSTREL_WHISPER_CATALOGUE", catalogue.c_str(), 1);

  auto runner = bus::make_qt_task_runner();
  bus::EventChannel events(*runner);
  WhisperState state;
  bus::CommandTable table;
  const std::string models = dir.filePath("models").toStdString();
  std::filesystem::create_directories(models);
  register_whisper_commands(table, state, events,
                            [models]() -> Result<std::string> { return models; });

  std::vector<double> ours, theirs;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(models + "/ggml-base.en.bin");
    std::atomic<bool> finished{false};
    std::string outcome;
    auto t0 = Clock::now();
    table.find("whisper_download_model")
        ->deferred_handler({"whisper_download_model", "main", bus::WindowKind::overlay},
                           Json{{"modelId", "base.en"}}, [&](Result<Json> r) {
                             outcome = r.ok() ? r->get<std::string>() : r.error();
                             finished = true;
                           });
    while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ours.push_back(ms_since(t0));
    if (outcome.find("successfully") == std::string::npos)
      std::printf("download: %s\n", outcome.c_str());

    const std::string out = dir.filePath("curl.bin").toStdString();
    t0 = Clock::now();
    const std::string cmd = "curl -s -o '" + out + "' " + server.url();
    if (std::system(cmd.c_str()) != 0) std::printf("curl failed\n");
    theirs.push_back(ms_since(t0));
  }
  const double mb = static_cast<double>(body.size()) / 1e6;
  std::printf(
      "\ndownload of %.1f MB from a local server, median of 3: core %.0f ms (%.0f MB/s, with "
      "SHA-1, flush and model check), curl %.0f ms (%.0f MB/s); core/curl throughput %.0f%% "
      "(aim: at least 90%%)\n",
      mb, median(ours), mb / median(ours) * 1000, median(theirs), mb / median(theirs) * 1000,
      median(theirs) / median(ours) * 100);
  table = bus::CommandTable();
  runner->drain();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, also into a file
  std::string fixtures = argc > 1 ? argv[1] : BENCH_FIXTURES_DIR;
  if (const char* env = std::getenv("OSTREL_FIXTURES"); env != nullptr && argc <= 1) fixtures = env;
  std::printf("load average at start: ");
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");
  core_overhead();
  downloads(fixtures);
  transcription(fixtures);
  return 0;
}
