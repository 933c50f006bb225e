// Local speech recognition: WAV reading, the model-file check, the engine with the whisper.cpp
// test models and the real tiny.en model, and model downloads from a local HTTP server that
// paces, cuts, stalls and redirects on request.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "bus/event_channel.h"
#include "bus/task_runner.h"
#include "lib/shared_state.h"
#include "whisper/commands/audio.h"
#include "whisper/commands/catalogue.h"
#include "whisper/commands/commands.h"
#include "whisper/commands/model_file.h"
#include "whisper/engine/engine.h"

namespace ostrel::whisper {
namespace {

namespace fs = std::filesystem;

// The environment variable wins over the folder compiled in, so the same binary can run against
// fixtures kept elsewhere.
std::string fixtures() {
  if (const char* env = std::getenv("OSTREL_FIXTURES"); env != nullptr) return env;
  return OSTREL_FIXTURES_DIR;
}
// 586836 bytes long. The local catalogue gives its SHA-1 for every id, so this is the only file a
// download accepts.
std::string test_model() { return fixtures() + "/whisper/for-tests-ggml-tiny.en.bin"; }
// A complete model file with another checksum, used where a transfer must end whole and still be
// rejected.
std::string other_test_model() { return fixtures() + "/whisper/for-tests-ggml-base.en.bin"; }
std::string real_model() { return fixtures() + "/whisper/ggml-tiny.en.bin"; }

// A file that cannot be opened gives an empty string instead of an error, so tests that depend on
// the content check its size or existence first.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncates first, so a shorter file written over a longer one leaves no old tail. The stream
// closes on return, so the next reader sees all the bytes.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the Qt event loop on the calling thread until the predicate holds or the time is up. Events
// and answers posted to this thread arrive only while this runs, so a plain sleep in a test would
// never see them.
template <class Pred>
bool pump_until(Pred done, int limit_ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Asked once more, so a condition met during the last pass still counts as success.
  return done();
}

// ---------------------------------------------------------------------------------------------
// WAV

void put16(std::string& s, std::uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
// Like put16, this copies the value in the host's byte order, which matches the little-endian
// fields of a WAV file only on a little-endian machine.
void put32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// frames[i][c] in [-1, 1], written in the given format.
std::string make_wav(std::uint16_t format, std::uint16_t bits, std::uint32_t rate,
                     const std::vector<std::vector<double>>& frames, std::uint16_t channels,
                     std::optional<std::uint32_t> data_size_claim = std::nullopt) {
  // Samples are interleaved: a stereo frame {0.5, -0.1} writes the left value, then the right one.
  // Each frame must hold at least as many values as there are channels.
  std::string data;
  for (const auto& frame : frames) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double x = frame[c];
      // Format 3 is IEEE float. Four bytes are written whatever the bits argument says, so callers
      // pass 32 to keep the header true.
      if (format == 3) {
        const float f = static_cast<float>(x);
        data.append(reinterpret_cast<const char*>(&f), 4);
      } else if (bits == 8) {
        // 8-bit WAV samples are unsigned with silence at 128: 0.5 becomes 0.5 * 127 + 128 = 191.5,
        // rounded to 192.
        data.push_back(static_cast<char>(static_cast<std::uint8_t>(std::lround(x * 127 + 128))));
      } else if (bits == 16) {
        // Goes through the signed type so that negative samples keep their two's complement bits:
        // -0.1 becomes -3277, stored as 0xF333.
        put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767))));
      } else if (bits == 24) {
        // Three bytes, lowest first: 0.25 scales to 2097152, or 0x200000, and is written as 00 00
        // 20.
        const auto v = static_cast<std::int32_t>(std::lround(x * 8388607));
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>((v >> 8) & 0xFF));
        data.push_back(static_cast<char>((v >> 16) & 0xFF));
      } else {
        // Other depths only need a header that read_wav refuses, so their samples are zero bytes.
        // The 12-bit case passes no frames at all.
        data.append(std::string(bits / 8, '\0'));
      }
    }
  }
  std::string wav = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36. 100 mono 16-bit frames give 236 in a file of 244 bytes.
  put32(wav, static_cast<std::uint32_t>(36 + data.size()));
  wav += "WAVEfmt ";
  put32(wav, 16);
  put16(wav, format);
  put16(wav, channels);
  put32(wav, rate);
  // Bytes per second, then bytes per frame: 16 kHz stereo at 16 bits gives 64000 and 4.
  put32(wav, rate * channels * bits / 8);
  put16(wav, static_cast<std::uint16_t>(channels * bits / 8));
  put16(wav, bits);
  wav += "data";
  // A claimed size changes this field alone. The RIFF size above and the bytes that follow stay
  // true, which lets a test announce more data than the file has.
  put32(wav, data_size_claim.value_or(static_cast<std::uint32_t>(data.size())));
  return wav + data;
}

// All frames are equal, so the expected mono value is the same at every index and checking the
// first and last sample is enough.
std::vector<std::vector<double>> constant(std::size_t n, std::vector<double> frame) {
  return std::vector<std::vector<double>>(n, std::move(frame));
}

// Mono is the plain average over the channels: {0.3, 0.6, -0.3} sums to 0.6 and gives 0.2. Six
// channels with sound in two of them give 1.2 / 6 = 0.2, so silent channels lower the level.
TEST(WhisperWav, ChannelsAndDepthsAverageToMono) {
  struct Case {
    const char* name;
    std::uint16_t format, bits, channels;
    std::vector<double> frame;
    float expected;
  };
  const Case cases[] = {
      {"mono 16-bit", 1, 16, 1, {0.5}, 0.5F},
      {"stereo 16-bit", 1, 16, 2, {0.5, -0.1}, 0.2F},
      {"three channels", 1, 16, 3, {0.3, 0.6, -0.3}, 0.2F},
      {"six channels", 1, 16, 6, {0.6, 0.6, 0, 0, 0, 0}, 0.2F},
      {"8-bit unsigned", 1, 8, 1, {0.5}, 0.5F},
      {"24-bit stereo", 1, 24, 2, {0.25, 0.75}, 0.5F},
      {"32-bit float", 3, 32, 2, {-0.5, -0.25}, -0.375F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wav = read_wav(make_wav(c.format, c.bits, 16000, constant(100, c.frame), c.channels));
    ASSERT_TRUE(wav.ok()) << wav.error();
    ASSERT_EQ(wav->mono.size(), 100U);
    EXPECT_EQ(wav->sample_rate, 16000U);
    // The tolerance has to cover 8-bit samples, whose steps are about 1/128, or 0.008.
    EXPECT_NEAR(wav->mono[0], c.expected, 0.01);
    EXPECT_NEAR(wav->mono[99], c.expected, 0.01);
  }
}

// Each broken header must be refused with a reason that names its problem. The reason is searched
// for inside the message, so wording around it may change.
TEST(WhisperWav, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // An empty WAV from make_wav is 44 bytes. Cut at 30, it keeps the fmt chunk's header, which ends
  // at byte 20, but only 10 of its 16 content bytes.
  const Case cases[] = {
      {"rate 0", make_wav(1, 16, 0, constant(10, {0.1}), 1), "sample rate is 0"},
      {"12-bit", make_wav(1, 12, 16000, {}, 1), "unsupported sample format 1 with 12 bits"},
      {"a-law", make_wav(6, 8, 16000, constant(10, {0.1}), 1), "unsupported sample format 6"},
      {"no channels", make_wav(1, 16, 16000, {}, 0), "no channels"},
      {"not RIFF", "hello world, this is not a wav", "not a RIFF WAVE file"},
      {"empty", "", "not a RIFF WAVE file"},
      {"header cut", make_wav(1, 16, 16000, {}, 1).substr(0, 30), "truncated fmt chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wav = read_wav(c.bytes);
    ASSERT_FALSE(wav.ok());
    EXPECT_NE(wav.error().find(c.reason), std::string::npos) << wav.error();
  }
}

TEST(WhisperWav, DataLongerThanTheFileReadsTheWholeFramesThere) {
  // 1000 stereo frames of 4 bytes are 4000 bytes, while the header claims about 2 GB. After the
  // cut 3999 bytes remain, which hold 999 whole frames, so the reader must go by the bytes
  // present.
  std::string wav = make_wav(1, 16, 16000, constant(1000, {0.5, 0.5}), 2, 0x7FFFFFFF);
  wav.pop_back();  // half a sample: the last frame is incomplete
  auto read = read_wav(wav);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->mono.size(), 999U);
}

TEST(WhisperWav, ResamplingAndGuards) {
  std::vector<float> ramp(48000);
  // Each sample holds its own index, so an output value shows which input position it came from.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  const auto from48 = to_16k(ramp, 48000);
  ASSERT_EQ(from48.size(), 16000U);
  // 48 kHz to 16 kHz is a step of 3: output 1 is input 3, and output 15999 is input 47997.
  // Positions that fall on a whole sample must come out exact.
  EXPECT_EQ(from48[1], 3.0F);
  EXPECT_EQ(from48[15999], 47997.0F);
  // One second stays one second at a ratio that is not whole, and also when the rate goes up from
  // 8 kHz.
  EXPECT_EQ(to_16k(std::vector<float>(44100, 0.1F), 44100).size(), 16000U);
  EXPECT_EQ(to_16k(std::vector<float>(8000, 0.1F), 8000).size(), 16000U);

  EXPECT_TRUE(too_quiet_or_short(std::vector<float>(1440, 0.5F)));   // 0.09 s
  EXPECT_FALSE(too_quiet_or_short(std::vector<float>(1600, 0.5F)));  // 0.1 s
  // Long enough at a full second, but a level of 0.004 is still too quiet. Either condition alone
  // is reason to skip the audio.
  EXPECT_TRUE(too_quiet_or_short(std::vector<float>(16000, 0.004F)));
  EXPECT_TRUE(too_quiet_or_short({}));
}

TEST(WhisperWav, TranscriptCleanUp) {
  // Markers such as [_BEG_] are removed and the words around them kept, but a text with [_TT_150]
  // comes back empty, words included. A lone full stop counts as nothing said.
  const std::pair<const char*, const char*> cases[] = {
      {"  Hello there.  ", "Hello there."},
      {"[_BEG_] Hello [_EOT_]", "Hello"},
      {"[_SOT_][_EOT_]", ""},
      {" . ", ""},
      {"[_TT_150] words", ""},
      {"", ""},
      {"ok", "ok"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_transcript(in), out) << in;
}

TEST(WhisperEngineParams, AudioContextFollowsLength) {
  // The context is 50 per second of audio plus 64, held between 384 and 1500. 3 s would give 214
  // and is raised to 384, 11 s gives 614, and 60 s would give 3064 and is capped.
  EXPECT_EQ(audio_context_for(16000 * 3), 384);
  EXPECT_EQ(audio_context_for(16000 * 11), 11 * 50 + 64);
  EXPECT_EQ(audio_context_for(16000 * 60), 1500);
  // The count depends on the machine, so only its range can be checked.
  EXPECT_GE(default_thread_count(), 1);
  EXPECT_LE(default_thread_count(), 8);
}

// ---------------------------------------------------------------------------------------------
// Model files

TEST(WhisperModelFile, WholeFilesPassDamagedOnesAreRefused) {
  QTemporaryDir dir;
  const std::string real = read_file(real_model());
  // read_file returns nothing for a missing file, and the cuts below only damage the model if it
  // is longer than they are. Stopping here keeps a missing fixture from looking like a fault in
  // the check.
  ASSERT_GT(real.size(), 1000000U);
  EXPECT_TRUE(check_model_file(test_model()).ok()) << check_model_file(test_model()).error();
  EXPECT_TRUE(check_model_file(real_model()).ok()) << check_model_file(real_model()).error();

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cuts fall in successive sections of the file, so every stage of the check meets a
  // premature end. The rows one byte short and one byte long require the size to match exactly.
  const Case cases[] = {
      {"header only", real.substr(0, 48)},
      {"cut in the mel filters", real.substr(0, 2000)},
      {"cut in the vocabulary", real.substr(0, 200000)},
      {"cut in tensor data", real.substr(0, real.size() / 2)},
      {"one byte short", real.substr(0, real.size() - 1)},
      {"one byte more", real + "x"},
      {"not ggml", std::string(4096, 'x')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is used for every row, and write_file replaces the previous content.
    const std::string path = dir.filePath("m.bin").toStdString();
    write_file(path, c.bytes);
    EXPECT_FALSE(check_model_file(path).ok());
  }
  EXPECT_FALSE(check_model_file(dir.filePath("absent.bin").toStdString()).ok());
}

// ---------------------------------------------------------------------------------------------
// A local HTTP server. Each path is a model id; the test says how each is answered.

enum class Serve { paced, no_length, short_body, cut_no_length, not_found, redirect, stall, empty };

// With the default pacing the 586836-byte test model goes out in 144 chunks, the last one smaller,
// and takes at least 1.4 s. That leaves time to look at a download while it runs.
struct Route {
  Serve how = Serve::paced;
  std::string file;         // what is served
  std::string redirect_to;  // for redirect
  int chunk_bytes = 4096;   // pacing
  int chunk_gap_ms = 10;
};

// One thread accepts connections and each connection gets a thread of its own, so a stalled answer
// does not hold up another download. Routes and request counts are shared between these threads
// and the test under mutex_. Every answer closes its connection, so one connection serves one
// request.
class ModelServer {
 public:
  ModelServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, which asks the system for any free one. Parallel test runs therefore do
    // not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to loopback, so the server cannot be reached from other machines.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    // Reads back the port that the system chose, which url() needs.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses listen_fd_ at once and must find it bound and
    // listening.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ModelServer() {
    // Set before the socket is shut down. It ends the chunk loop and the stall wait in serve(),
    // which otherwise could keep their threads running long after the tests.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // The shutdown wakes the blocked accept, which then fails and ends the loop. Joining this
    // thread first means that no connection can be added while the list below is walked.
    accept_thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  // Replaces any earlier answer for the path. A request already being served keeps the copy it
  // took.
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Counts since the process started, not since the current test, so callers compare with a value
  // read earlier. A path never asked for gives 0.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }

 private:
  void accept_loop() {
    while (!stop_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      // Any accept error ends the server. In the normal course this is the listening socket being
      // shut down by the destructor.
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // send may take only part of the buffer, so the rest is offered again until all is out. False
  // means that the client has gone, which is normal after a cancelled download.
  bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
      // would end the whole test process.
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // Looks without waiting. When the socket is readable, a peek that yields 0 bytes means the
  // client closed its side, while a waiting byte is left in place and means it is still there.
  bool client_gone(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  void serve(int fd) {
    std::string head;
    char buf[1024];
    // A request head may arrive in several pieces, so reading goes on until the blank line that
    // ends it. A client that hangs up earlier is dropped without being counted.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) {
        ::close(fd);
        return;
      }
      head.append(buf, static_cast<std::size_t>(r));
    }
    // In "GET /base.en HTTP/1.1" the space and slash are found at 3, so the path starts at 5 and
    // runs to the next space at 12, giving "base.en".
    const auto start = head.find(" /") + 2;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    Route r;
    {
      std::lock_guard lock(mutex_);
      ++counts_[path];
      // Copied under the lock, so the slow sending below runs without it and a test can change
      // routes meanwhile. An unknown path gets a default Route: a 200 answer with an empty body.
      r = routes_[path];
    }
    const std::string body = r.file.empty() ? std::string() : read_file(r.file);
    std::string out;
    switch (r.how) {
      case Serve::not_found:
        out = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        send_all(fd, out.data(), out.size());
        break;
      case Serve::redirect:
        out = "HTTP/1.1 302 Found\r\nLocation: " + r.redirect_to +
              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, out.data(), out.size());
        break;
      case Serve::empty:
        out = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, out.data(), out.size());
        break;
      default: {
        // These three announce the full size, even when less is sent. For the other two only the
        // closing connection marks the end, so a cut body looks complete to the client.
        const bool with_length =
            r.how == Serve::paced || r.how == Serve::short_body || r.how == Serve::stall;
        out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (!send_all(fd, out.data(), out.size())) break;
        std::size_t limit = body.size();
        // Half of 586836 is 293418, the number that the failure test expects in its message.
        if (r.how == Serve::short_body || r.how == Serve::cut_no_length) limit = body.size() / 2;
        // A third, 195612 bytes, is sent before the silence, so the client has reported progress
        // by the time it stalls.
        if (r.how == Serve::stall) limit = body.size() / 3;
        // stop_ is looked at before each chunk, so shutting down waits for one pause at most and
        // not for the whole body.
        for (std::size_t at = 0; at < limit && !stop_;) {
          // The last chunk shrinks to what is left: with 4096-byte chunks the test model ends with
          // one of 1108 bytes.
          const std::size_t n = std::min<std::size_t>(r.chunk_bytes, limit - at);
          if (!send_all(fd, body.data() + at, n)) break;
          at += n;
          std::this_thread::sleep_for(std::chrono::milliseconds(r.chunk_gap_ms));
        }
        // Holds the connection open and silent, because closing it would be a short body and not a
        // stall. The wait ends once the client aborts or the server stops.
        if (r.how == Serve::stall) {
          while (!stop_ && !client_gone(fd)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
      }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  // Atomic because the accept and connection threads read it without taking mutex_.
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;   // guarded by mutex_
  std::map<std::string, int> counts_;     // guarded by mutex_
  std::vector<std::thread> connections_;  // guarded by mutex_
};

// Points at the server owned by main and is set before any test runs. All tests share it, so its
// routes and counts carry over from one test to the next.
ModelServer* g_server = nullptr;

// Lowercase hex, in the form the catalogue's sha1 field is given in these overrides.
std::string sha1_of(const std::string& path) {
  return QCryptographicHash::hash(QByteArray::fromStdString(read_file(path)),
                                  QCryptographicHash::Sha1)
      .toHex()
      .toStdString();
}

// Every catalogue id downloads from the local server, with the test model's checksum.
void point_catalogue_at(const ModelServer& server, const std::string& catalogue_file) {
  // Keyed by model id, and holding only the two fields to be replaced. Names, descriptions and
  // sizes still come from the built-in catalogue, as the catalogue test shows.
  Json overrides = Json::object();
  for (const char* id :
       {"base.en", "base", "small.en", "small", "medium.en", "medium", "large-v3"}) {
    // One checksum for all ids: whichever id a test downloads, only the bytes of test_model()
    // pass.
    overrides[id] = Json{{"download_url", server.url(id)}, {"sha1", sha1_of(test_model())}};
  }
  // The file is written before the variable names it, so a reader that finds the variable also
  // finds the file.
  write_file(catalogue_file, overrides.dump());
  ::setenv("OSTREL_WHISPER_CATALOGUE", catalogue_file.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// The commands, called the way the bus calls them.

struct Event {
  std::string name;
  // For progress events an object with the byte counts, for the other download events the bare
  // model id as a string. outcome_events() relies on this difference.
  Json payload;
};

// Registers the real commands on a table of its own, with a fresh models folder, and collects
// every event they send. A test starts a command with begin(), or with call() to wait for its
// answer as well, and then inspects events and the folder. Only g_server and the catalogue are
// shared between tests.
class WhisperCommands : public ::testing::Test {
 protected:
  explicit WhisperCommands(DownloadLimits limits = {}) {
    runner_ = bus::make_qt_task_runner();
    events_ = std::make_unique<bus::EventChannel>(*runner_);
    // Payloads arrive as text and are parsed here, so tests compare values and not formatting.
    // Arrival order is kept.
    events_->add_sink([this](const std::string& name, const std::string& payload) {
      events.push_back({name, Json::parse(payload)});
    });
    dir_ = dir.path().toStdString() + "/models";
    // The folder has to exist up front, as folder() iterates over it even when nothing was
    // downloaded.
    fs::create_directories(dir_);
    register_whisper_commands(
        table_, state_, *events_, [d = dir_]() -> Result<std::string> { return d; }, limits);
  }
  ~WhisperCommands() override {
    table_ = bus::CommandTable();  // ends the download thread and the worker
    // Comes after the commands' threads have ended, so they can post nothing behind it, and while
    // the event channel and the events vector still exist.
    runner_->drain();
  }

  // A pending answer of a command started with begin().
  struct Pending {
    // Guards result, so an answer may be delivered from another thread while the test polls
    // ready().
    std::mutex mutex;
    std::optional<Result<Json>> result;
    bool ready() {
      std::lock_guard lock(mutex);
      return result.has_value();
    }
  };

  std::shared_ptr<Pending> begin(const std::string& name, Json args = Json::object()) {
    // Shared with the callback, so an answer that comes after the test stopped waiting still has a
    // valid place to go.
    auto pending = std::make_shared<Pending>();
    const bus::Command* cmd = table_.find(name);
    EXPECT_NE(cmd, nullptr) << name;
    const bus::CallContext c{name, "main", bus::WindowKind::overlay};
    // A deferred command returns at once and answers later through the callback. Any other command
    // runs to its end right here, so its Pending is ready when begin() returns.
    if (cmd->runs == bus::Runs::deferred) {
      cmd->deferred_handler(c, args, [pending](Result<Json> r) {
        std::lock_guard lock(pending->mutex);
        pending->result.emplace(std::move(r));
      });
    } else {
      pending->result.emplace(cmd->handler(c, args));
    }
    return pending;
  }
  // Pumps events while it waits, since a deferred answer may need the event loop to get through. A
  // timeout becomes an ordinary failed result, which the caller's own check then reports.
  Result<Json> wait(const std::shared_ptr<Pending>& p, int limit_ms = 60000) {
    if (!pump_until([&] { return p->ready(); }, limit_ms)) return fail("timed out in the test");
    std::lock_guard lock(p->mutex);
    // Hands out a copy, so the stored answer stays and can be read again.
    return *p->result;
  }
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    return wait(begin(name, std::move(args)));
  }
  // Lets queued events reach the sink.
  void settle() {
    // The condition is never true, so this pumps for the full 50 ms. Tests call it before checking
    // that an event is absent, or that no further one followed.
    pump_until([] { return false; }, 50);
  }

  // Returns copies in the order of arrival, so the result stays valid when events is cleared or
  // grows.
  std::vector<Event> named(const std::string& name) {
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> outcome_events(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      // Matches on the bare id as payload, which keeps concurrent downloads of other models out of
      // the result.
      if (e.name != "whisper-download-progress" && e.payload == Json(id)) out.push_back(e.name);
    }
    return out;
  }
  // Asks through the command and does not look at the folder, so it reports what the application
  // would show. An id missing from the list is recorded as a test failure.
  bool listed(const std::string& id) {
    auto list = call("whisper_list_models");
    EXPECT_TRUE(list.ok());
    for (const auto& m : *list) {
      if (m["id"] == id) return m["is_downloaded"].get<bool>();
    }
    ADD_FAILURE() << "no " << id;
    return false;
  }
  [[nodiscard]] std::string model_path(const std::string& filename) const {
    return dir_ + "/" + filename;
  }
  [[nodiscard]] std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
  }

  QTemporaryDir dir;
  std::vector<Event> events;
  WhisperState state_;

 private:
  std::string dir_;
  // Declared before events_, which is built on it, so that it is destroyed after it.
  std::unique_ptr<bus::TaskRunner> runner_;
  std::unique_ptr<bus::EventChannel> events_;
  // Declared last and so destroyed first, ahead of the state and the event channel that its
  // commands were given.
  bus::CommandTable table_;
};

// Slow on purpose: 144 chunks at 10 ms take at least 1.4 s, at 15 ms about 2.2 s and at 50 ms
// about 7.2 s.
Route paced(const std::string& file = test_model(), int gap_ms = 10) {
  Route r;
  r.file = file;
  r.chunk_gap_ms = gap_ms;
  return r;
}
// For tests that care about the outcome and not the course: 64 KiB chunks send the test model in 9
// steps with 1 ms between them.
Route answer(Serve how, const std::string& file = test_model()) {
  Route r;
  r.how = how;
  r.file = file;
  r.chunk_gap_ms = 1;
  r.chunk_bytes = 65536;
  return r;
}

TEST_F(WhisperCommands, CatalogueInOrderWithItsFields) {
  auto list = call("whisper_list_models");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 7U);
  const char* ids[] = {"base.en", "base", "small.en", "small", "medium.en", "medium", "large-v3"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ((*list)[i]["id"], ids[i]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*list)[0].items()) keys.push_back(k);
  // The order is part of the check. It is not alphabetical, so it shows that the fields keep the
  // order in which they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "size_bytes", "size_label",
                                            "download_url", "filename", "is_downloaded"}));
  EXPECT_EQ((*list)[6]["name"], "Large V3 (Multilingual)");
  // Larger than a signed 32-bit integer can hold, so the size must travel as a wider number.
  EXPECT_EQ((*list)[6]["size_bytes"], 3000000000ULL);
  EXPECT_EQ((*list)[0]["description"], "Fast, good accuracy for English. ~140MB");
}

TEST_F(WhisperCommands, PacedDownloadReportsOrderedLimitedProgressAndRenamesThePart) {
  g_server->route("base.en", paced());
  EXPECT_FALSE(listed("base.en"));
  QElapsedTimer timer;
  timer.start();
  // Started without waiting, so that the folder and the listing can be examined in the middle of
  // the transfer.
  auto pending = begin("whisper_download_model", {{"modelId", "base.en"}});
  // While it runs: a part file that the listing does not count.
  ASSERT_TRUE(pump_until([&] { return !named("whisper-download-progress").empty(); }));
  EXPECT_EQ(folder(), std::vector<std::string>{"ggml-base.en.bin.part"});
  EXPECT_FALSE(listed("base.en"));
  auto result = wait(pending);
  // Taken before settle(), whose 50 ms would loosen the limit on the number of reports. A run of
  // 1500 ms allows 1500 / 100 + 2 = 17, the 2 leaving room at both ends.
  const auto elapsed_ms = timer.elapsed();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "Model 'base.en' downloaded successfully");
  settle();
  EXPECT_EQ(folder(), std::vector<std::string>{"ggml-base.en.bin"});
  EXPECT_TRUE(listed("base.en"));
  // Compares the bytes, since the right name and a passing check alone would not show that the
  // content arrived unchanged.
  EXPECT_EQ(read_file(model_path("ggml-base.en.bin")), read_file(test_model()));
  EXPECT_EQ(outcome_events("base.en"),
            (std::vector<std::string>{"whisper-download-started", "whisper-download-completed"}));

  const auto progress = named("whisper-download-progress");
  ASSERT_GE(progress.size(), 2U);
  // At most ten a second, each a new percentage, never past 100, ending at 100.
  EXPECT_LE(progress.size(), static_cast<std::size_t>(elapsed_ms / 100 + 2));
  std::uint64_t last_bytes = 0;
  // Starting at -1 lets the first report be 0 percent, while last_bytes at 0 requires that it
  // already counts some bytes.
  int last_percent = -1;
  for (const auto& e : progress) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.payload.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"downloaded", "model_id", "progress", "total"}));
    EXPECT_GT(e.payload["downloaded"].get<std::uint64_t>(), last_bytes);
    EXPECT_GT(e.payload["progress"].get<int>(), last_percent);
    EXPECT_LE(e.payload["progress"].get<int>(), 100);
    // The length that the server announced for the test model, not the size_bytes of the catalogue
    // entry, which describes the published model.
    EXPECT_EQ(e.payload["total"], 586836);
    last_bytes = e.payload["downloaded"];
    last_percent = e.payload["progress"];
  }
  EXPECT_EQ(last_percent, 100);

  // Already there: no event, no request.
  const int requests = g_server->requests("base.en");
  events.clear();
  auto again = call("whisper_download_model", {{"modelId", "base.en"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "Model 'base.en' already downloaded");
  // Gives a wrongly sent event time to arrive. Without it the list would be empty even if one were
  // still queued.
  settle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(g_server->requests("base.en"), requests);
}

TEST_F(WhisperCommands, FailuresSendTheFailedEventAndLeaveNothing) {
  struct Case {
    const char* id;
    Route route;
    const char* error;
  };
  Route redirect_to_404 = answer(Serve::redirect);
  // The path is no catalogue id. The redirect itself succeeds, so the error must carry the status
  // of the final answer.
  redirect_to_404.redirect_to = g_server->url("nowhere");
  // Every row has an id of its own, so what one case leaves on the server or in the folder cannot
  // decide the next.
  const Case cases[] = {
      {"base", answer(Serve::not_found), "Download failed with status: 404 Not Found"},
      {"small.en", answer(Serve::short_body),
       "Download error: 127.0.0.1: the server sent 293418 of 586836 bytes"},
      {"small", answer(Serve::empty),
       "Download failed for 'small': no data received. Please check your connection and try "
       "again."},
      // Without a length a cut body is caught by its checksum.
      {"medium.en", answer(Serve::cut_no_length), "SHA-1"},
      // The right length, the wrong file.
      {"medium", answer(Serve::paced, other_test_model()), "SHA-1"},
      {"large-v3", redirect_to_404, "Download failed with status: 404 Not Found"},
  };
  Route gone = answer(Serve::not_found);
  g_server->route("nowhere", gone);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    g_server->route(c.id, c.route);
    // Drops the previous row's events, so that only this download is judged.
    events.clear();
    auto result = call("whisper_download_model", {{"modelId", c.id}});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    // The message may name the host but must not show the download URL.
    EXPECT_EQ(result.error().find("http://"), std::string::npos) << result.error();
    settle();
    EXPECT_EQ(outcome_events(c.id),
              (std::vector<std::string>{"whisper-download-started", "whisper-download-failed"}));
    // Neither the finished name nor the .part file may remain after a failure.
    EXPECT_TRUE(folder().empty());
    EXPECT_FALSE(listed(c.id));
  }
  // An id outside the catalogue is refused by name.
  auto unknown = call("whisper_download_model", {{"modelId", "tiny"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Model 'tiny' not found");
}

TEST_F(WhisperCommands, RedirectIsFollowed) {
  Route r = answer(Serve::redirect);
  r.redirect_to = g_server->url("moved");
  g_server->route("base", r);
  g_server->route("moved", answer(Serve::paced));
  auto result = call("whisper_download_model", {{"modelId", "base"}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(listed("base"));
  // The request count shows that the file really came by way of the redirect target.
  EXPECT_GE(g_server->requests("moved"), 1);
}

TEST_F(WhisperCommands, RunningDownloadRefusesASecondRequestAndItsDeletion) {
  g_server->route("small", paced(test_model(), 15));
  // Earlier tests in the same process may have used this path, so only the difference counts.
  const int requests = g_server->requests("small");
  auto first = begin("whisper_download_model", {{"modelId", "small"}});
  // A progress event proves that the transfer is under way. Without this wait the second request
  // might be judged before the first had begun.
  ASSERT_TRUE(pump_until([&] { return !named("whisper-download-progress").empty(); }));
  auto second = call("whisper_download_model", {{"modelId", "small"}});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Model 'small' is already downloading");
  auto deleted = call("whisper_delete_model", {{"modelId", "small"}});
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(),
            "Cannot delete model 'small' while it is downloading. Cancel the download first.");
  auto result = wait(first);
  ASSERT_TRUE(result.ok()) << result.error();
  // The refused second call must not have reached the server.
  EXPECT_EQ(g_server->requests("small"), requests + 1);
  EXPECT_TRUE(listed("small"));
  auto deleted_now = call("whisper_delete_model", {{"modelId", "small"}});
  ASSERT_TRUE(deleted_now.ok()) << deleted_now.error();
  EXPECT_EQ(*deleted_now, "Model 'small' deleted successfully");
  EXPECT_FALSE(listed("small"));
  // Deleting again is an error and not a silent success, and its text differs from the one for a
  // running download.
  auto absent = call("whisper_delete_model", {{"modelId", "small"}});
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "Model 'small' was not downloaded");
}

TEST_F(WhisperCommands, CancelStopsEveryRunningDownloadStalledOnesAtOnce) {
  // Nothing running: an answer, no event, no lasting effect.
  auto idle = call("whisper_cancel_download");
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(*idle, "Download cancellation requested");
  settle();
  EXPECT_TRUE(events.empty());

  g_server->route("medium", answer(Serve::stall));
  // At 50 ms a chunk this takes about 7 s, so it is still running when the cancel comes.
  g_server->route("medium.en", paced(test_model(), 50));
  auto stalled = begin("whisper_download_model", {{"modelId", "medium"}});
  auto slow = begin("whisper_download_model", {{"modelId", "medium.en"}});
  // Both downloads must have reported progress, which also proves that they run side by side and
  // that neither waits in a queue.
  ASSERT_TRUE(pump_until([&] {
    int ids = 0;
    for (const char* id : {"medium", "medium.en"}) {
      for (const auto& e : named("whisper-download-progress")) {
        if (e.payload["model_id"] == id) {
          ++ids;
          // Counts each id once, however many reports it has sent, so 2 means both models and not
          // two reports of one.
          break;
        }
      }
    }
    return ids == 2;
  }));
  // Takes no model id: one call ends every running download.
  ASSERT_TRUE(call("whisper_cancel_download").ok());
  // The stall sends nothing more and the inactivity limit is 60 s: only an abort ends it in time.
  auto a = wait(stalled, 20000);
  auto b = wait(slow, 20000);
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(a.error(), "Download cancelled for 'medium'");
  EXPECT_EQ(b.error(), "Download cancelled for 'medium.en'");
  settle();
  EXPECT_EQ(outcome_events("medium"),
            (std::vector<std::string>{"whisper-download-started", "whisper-download-cancelled"}));
  EXPECT_TRUE(folder().empty());

  // The cancel does not carry over to the next start.
  g_server->route("medium", answer(Serve::paced));
  auto next = call("whisper_download_model", {{"modelId", "medium"}});
  ASSERT_TRUE(next.ok()) << next.error();
}

TEST_F(WhisperCommands, DamagedFileInTheFolderIsNotDownloadedAndIsReplaced) {
  // The final file name with only the first 1000 bytes of a model behind it.
  write_file(model_path("ggml-base.en.bin"), read_file(test_model()).substr(0, 1000));
  // The listing looks at the content, so a file with the right name is not enough.
  EXPECT_FALSE(listed("base.en"));
  auto load = call("whisper_load_model", {{"modelId", "base.en"}});
  ASSERT_FALSE(load.ok());
  // rfind with position 0 can match only at the start, so this tests for the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(load.error().rfind("Failed to load model: ", 0), 0U) << load.error();
  g_server->route("base.en", answer(Serve::paced));
  // The damaged file must not count as already downloaded, or the user could never replace it
  // through this command.
  auto result = call("whisper_download_model", {{"modelId", "base.en"}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(listed("base.en"));
}

// Uses limits shorter than the defaults. With the normal inactivity limit of 60 s a stall would
// last as long as wait() is willing to wait.
class WhisperStalls : public WhisperCommands {
 protected:
  WhisperStalls() : WhisperCommands(DownloadLimits{30000, 400, 100}) {}
};

TEST_F(WhisperStalls, InactivityEndsAStalledTransferWithTheFailedEvent) {
  g_server->route("large-v3", answer(Serve::stall));
  auto result = call("whisper_download_model", {{"modelId", "large-v3"}});
  ASSERT_FALSE(result.ok());
  // Nobody cancelled, so the end is reported as a failure and names the host only.
  EXPECT_EQ(result.error(), "Download error: 127.0.0.1: timed out");
  settle();
  EXPECT_EQ(outcome_events("large-v3"),
            (std::vector<std::string>{"whisper-download-started", "whisper-download-failed"}));
  EXPECT_TRUE(folder().empty());
}

// ---------------------------------------------------------------------------------------------
// Loading and transcribing

std::string base64_file(const std::string& path) {
  return QByteArray::fromStdString(read_file(path)).toBase64().toStdString();
}

// Reduces a transcript to lowercase words with single spaces, so that punctuation and capitals do
// not decide a test: "And so, my fellow Americans" becomes "and so my fellow americans". Only the
// space character separates words, and any other non-letter vanishes.
std::string words(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The cast matters for bytes above 127, such as those of UTF-8 text: passing a negative char
    // to isalpha is undefined.
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' && !out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST_F(WhisperCommands, LoadUnloadAndTheTestModels) {
  auto absent = call("whisper_load_model", {{"modelId", "base.en"}});
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "Model 'base.en' not downloaded. Please download it first.");
  EXPECT_EQ(call("whisper_load_model", {{"modelId", "nope"}}).error(), "Model 'nope' not found");

  // Put in place under the file names that the catalogue expects, which skips the download.
  fs::copy_file(test_model(), model_path("ggml-base.en.bin"));
  fs::copy_file(other_test_model(), model_path("ggml-base.bin"));
  auto loaded = call("whisper_load_model", {{"modelId", "base.en"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, "Model 'base.en' loaded successfully");
  settle();
  // Exactly one, although two load requests failed earlier in this test: a request refused for a
  // missing file or an unknown id announces nothing.
  EXPECT_EQ(named("whisper-loading").size(), 1U);
  EXPECT_EQ(named("whisper-loaded").size(), 1U);
  EXPECT_EQ(*call("whisper_get_active_model"), "base.en");

  // A model without weights transcribes real speech to nothing, without failing.
  auto text =
      call("whisper_transcribe",
           {{"audioBase64", base64_file(fixtures() + "/audio/jfk.wav")}, {"sampleRate", 16000}});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "");

  // The loaded model keeps its file until it is unloaded. The last line of this test shows that
  // the same deletion then works.
  auto del = call("whisper_delete_model", {{"modelId", "base.en"}});
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error(), "Cannot delete model 'base.en' while it is loaded. Unload it first.");

  // Two loads at once: one after the other, the id names the last one loaded.
  auto a = begin("whisper_load_model", {{"modelId", "base"}});
  // Started before the first has answered. The order of the requests decides which model is active
  // at the end.
  auto b = begin("whisper_load_model", {{"modelId", "base.en"}});
  ASSERT_TRUE(wait(a).ok());
  ASSERT_TRUE(wait(b).ok());
  EXPECT_EQ(*call("whisper_get_active_model"), "base.en");

  EXPECT_EQ(*call("whisper_unload_model"), "Model unloaded");
  // No active model is JSON null, not an empty string.
  EXPECT_EQ(*call("whisper_get_active_model"), Json(nullptr));
  auto after =
      call("whisper_transcribe",
           {{"audioBase64", base64_file(fixtures() + "/audio/jfk.wav")}, {"sampleRate", 16000}});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "Whisper state not initialized");
  EXPECT_TRUE(call("whisper_delete_model", {{"modelId", "base.en"}}).ok());
}

TEST_F(WhisperCommands, TranscribeInputErrorsAndShortAudio) {
  // One full second at a level of 0.001, so it is the loudness and not the length that stops it.
  const std::string quiet =
      QByteArray::fromStdString(make_wav(1, 16, 16000, constant(16000, {0.001}), 1))
          .toBase64()
          .toStdString();
  // 1440 samples at 16 kHz are 0.09 s, loud enough but too short.
  const std::string short_clip =
      QByteArray::fromStdString(make_wav(1, 16, 16000, constant(1440, {0.5}), 1))
          .toBase64()
          .toStdString();
  const std::string rate0 = QByteArray::fromStdString(make_wav(1, 16, 0, constant(16000, {0.5}), 1))
                                .toBase64()
                                .toStdString();
  // No model loaded: the guards answer before the model is needed.
  EXPECT_EQ(*call("whisper_transcribe", {{"audioBase64", quiet}, {"sampleRate", 16000}}), "");
  EXPECT_EQ(*call("whisper_transcribe", {{"audioBase64", short_clip}, {"sampleRate", 16000}}), "");
  // Contains no base64 character at all, so decoding must fail before the WAV reader sees
  // anything.
  auto bad64 = call("whisper_transcribe", {{"audioBase64", "***"}, {"sampleRate", 16000}});
  EXPECT_EQ(bad64.error().rfind("Failed to decode audio: ", 0), 0U) << bad64.error();
  auto bad_rate = call("whisper_transcribe", {{"audioBase64", rate0}, {"sampleRate", 16000}});
  EXPECT_EQ(bad_rate.error(), "Failed to read WAV: sample rate is 0");
  // sampleRate is required, even though the WAV header carries a rate too.
  auto missing = call("whisper_transcribe", {{"audioBase64", quiet}});
  EXPECT_FALSE(missing.ok());
}

TEST_F(WhisperCommands, DamagedModelFilesAreRefusedWithoutACrash) {
  const std::string real = read_file(real_model());
  // Cut after the header, halfway and one byte before the end. The explicit size_t gives all
  // values in the list the same type.
  for (const std::size_t cut : {std::size_t(48), real.size() / 2, real.size() - 1}) {
    SCOPED_TRACE(cut);
    write_file(model_path("ggml-base.en.bin"), real.substr(0, cut));
    auto load = call("whisper_load_model", {{"modelId", "base.en"}});
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error().rfind("Failed to load model: ", 0), 0U) << load.error();
    // A failed load must leave no model marked as active.
    EXPECT_EQ(*call("whisper_get_active_model"), Json(nullptr));
  }
}

TEST_F(WhisperCommands, RealModelTranscribesJfkTheSameTwice) {
  // Stored under the name of base.en, whose catalogue checksum belongs to the test model. That it
  // still loads shows that loading does not compare the SHA-1.
  fs::copy_file(real_model(), model_path("ggml-base.en.bin"));
  ASSERT_TRUE(call("whisper_load_model", {{"modelId", "base.en"}}).ok());
  const Json args = {{"audioBase64", base64_file(fixtures() + "/audio/jfk.wav")},
                     {"sampleRate", 16000}};
  auto first = call("whisper_transcribe", args);
  auto second = call("whisper_transcribe", args);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(words(*first),
            "and so my fellow americans ask not what your country can do for you ask what you can "
            "do for your country")
      << first->get<std::string>();
  // The texts must match exactly, punctuation included, so a second run may not depend on what the
  // first left behind.
  EXPECT_EQ(*first, *second);

  // The same speech at 48 kHz stereo reaches the model as 16 kHz mono.
  auto wav = read_wav(read_file(fixtures() + "/audio/jfk.wav"));
  ASSERT_TRUE(wav.ok());
  std::vector<std::vector<double>> frames;
  for (const float s : wav->mono) {
    // Each sample is repeated three times on both channels, turning 16000 frames a second into
    // 48000. Averaging the channels and taking every third frame gives back the original, up to
    // 16-bit rounding.
    for (int k = 0; k < 3; ++k) frames.push_back({s, s});
  }
  const std::string wav48 =
      QByteArray::fromStdString(make_wav(1, 16, 48000, frames, 2)).toBase64().toStdString();
  auto resampled = call("whisper_transcribe", {{"audioBase64", wav48}, {"sampleRate", 48000}});
  ASSERT_TRUE(resampled.ok()) << resampled.error();
  // Compared as words, because that rounding may shift punctuation.
  EXPECT_EQ(words(*resampled), words(*first));
}

// Three seconds of jfk.wav as the dictation recorder delivered it (Opus from the fake
// microphone, decoded to 16 kHz), cut inside the last word. With the shortened audio context
// whisper.cpp's retries repeated themselves for tens of seconds and gave other words.
TEST_F(WhisperCommands, RecordedClipCutInsideAWordKeepsItsWords) {
  fs::copy_file(real_model(), model_path("ggml-base.en.bin"));
  ASSERT_TRUE(call("whisper_load_model", {{"modelId", "base.en"}}).ok());
  // Found beside this source file and not among the fixtures, so the source tree must be present
  // when the test runs.
  const std::string clip =
      (fs::path(__FILE__).parent_path() / "data" / "dictated-jfk-3s.wav").string();
  // Checked first because read_file would turn a missing clip into empty audio and hide the real
  // cause.
  ASSERT_TRUE(fs::exists(clip)) << clip;
  auto text =
      call("whisper_transcribe", {{"audioBase64", base64_file(clip)}, {"sampleRate", 16000}});
  ASSERT_TRUE(text.ok()) << text.error();
  // The clip ends inside "Americans", so the singular is what can be heard of it.
  EXPECT_EQ(words(*text), "and so my fellow american") << text->get<std::string>();
}

}  // namespace
}  // namespace ostrel::whisper

int main(int argc, char** argv) {
  // Must exist before any test pumps events, and outlives everything below it.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ostrel::whisper::ModelServer server;
  ostrel::whisper::g_server = &server;
  // Holds the catalogue file for the whole run and deletes it when main returns, so it must stay
  // in this scope.
  QTemporaryDir dir;
  // Called once the server has its port, since the URLs contain it, and before any test can read
  // the catalogue.
  ostrel::whisper::point_catalogue_at(server, dir.filePath("catalogue.json").toStdString());
  return RUN_ALL_TESTS();
}
