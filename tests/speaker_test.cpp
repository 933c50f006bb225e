// System-audio capture: the gate, normalisation and WAV writer, the settings checks, the VAD,
// continuous and listen segmentation on synthetic signals, and the capture task on its own
// thread over the in-memory source (starts, stops, manual stops, a source that dies).
#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <numbers>
#include <thread>

#include "bus/command.h"
#include "bus/event_channel.h"
#include "bus/task_runner.h"
#include "platform/fake/fake_audio.h"
#include "speaker/commands/capture.h"
#include "speaker/commands/commands.h"
#include "speaker/commands/config.h"
#include "speaker/commands/encoding.h"
#include "speaker/commands/segmenter.h"
#include "speaker/pulse/pulse_backend.h"

namespace ostrel::speaker {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeAudioBackend;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Signals and WAV reading

std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0F); }

// A 440 Hz tone starting at its peak, so its first sample is loud.
std::vector<float> tone(std::size_t n, std::uint32_t rate_hz, float amplitude = 0.3F) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amplitude * static_cast<float>(std::cos(2.0 * std::numbers::pi * 440.0 *
                                                     static_cast<double>(i) / rate_hz));
  }
  return out;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Wav {
  std::uint32_t rate_hz = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8U) | (b[at + 2] << 16U) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24U);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8U));
}

std::vector<std::uint8_t> from_base64(const std::string& text) {
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
  return {bytes.begin(), bytes.end()};
}

Wav read_wav(const std::string& base64) {
  const auto b = from_base64(base64);
  Wav wav;
  EXPECT_GE(b.size(), 44U);
  if (b.size() < 44) return wav;
  wav.rate_hz = u32_at(b, 24);
  const std::uint32_t data_bytes = u32_at(b, 40);
  EXPECT_EQ(b.size(), 44U + data_bytes);
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(u16_at(b, i)));
  }
  return wav;
}

std::size_t first_loud(const std::vector<std::int16_t>& samples, int above = 3000) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > above) return i;
  }
  return samples.size();
}

// ---------------------------------------------------------------------------------------------
// Events, as the windows would receive them

struct Event {
  std::string name;
  Json payload;
};

class Recorder {
 public:
  Emit emit() {
    return [this](const std::string& name, Json payload) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({name, std::move(payload)});
      }
      cv_.notify_all();
    };
  }
  Log log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }

  // Waits until `count` events of that name arrived; false after the timeout.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds timeout_ms = 5000ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout_ms, [&] { return count_locked(name) >= count; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  std::vector<Json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::size_t count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return count_locked(name);
  }
  std::string log_text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  bool logged(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::size_t count_locked(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------------------------
// Gate, normalisation, WAV

TEST(NoiseGate, AttenuatesOnlyWhatIsBelowTheThreshold) {
  struct Case {
    float threshold, in, out;
  };
  const float soft = 0.005F * std::cbrt(0.5F);
  const Case cases[] = {
      {0.01F, 0.02F, 0.02F},                              // above: unchanged
      {0.01F, 0.01F, 0.01F},                              // at the threshold: unchanged (strict)
      {0.01F, 0.005F, soft},                              // half the threshold: times (1/2)^(1/3)
      {0.01F, -0.005F, -soft},                            // sign kept
      {0.01F, 0.0F, 0.0F},     {0.0F, 0.0001F, 0.0001F},  // no gate at 0
  };
  for (const auto& c : cases) {
    std::vector<float> x{c.in};
    noise_gate(x, c.threshold);
    EXPECT_NEAR(x[0], c.out, 1e-7F) << c.in << " gated at " << c.threshold;
  }
}

TEST(Normalize, BringsLevelToTargetWithCapAndSoftLimiter) {
  EXPECT_TRUE(normalize_audio_level({}, 0.1F).empty());

  // Near silence stays as it is, not amplified.
  const std::vector<float> quiet(100, 0.0009F);
  EXPECT_EQ(normalize_audio_level(quiet, 0.1F), quiet);

  // RMS 0.005 would need gain 20; the cap is 10.
  const std::vector<float> soft(100, 0.005F);
  for (const float y : normalize_audio_level(soft, 0.1F)) EXPECT_NEAR(y, 0.05F, 1e-6F);

  // An ordinary piece reaches the target RMS.
  const auto loud = tone(4800, 48000, 0.5F);
  const auto normalized = normalize_audio_level(loud, 0.1F);
  float sum = 0.0F;
  for (const float y : normalized) sum += y * y;
  EXPECT_NEAR(std::sqrt(sum / static_cast<float>(normalized.size())), 0.1F, 1e-4F);

  // Beyond full scale after gain: 1 - e^-|y|, sign kept; exactly 1.0 stays. Samples with RMS
  // 0.01 give gain 10; a big rest of constant samples sets that RMS.
  struct Case {
    float after_gain, expected;
  };
  const Case limiter[] = {{1.0F, 1.0F}, {1.5F, 0.7769F}, {-2.0F, -0.8647F}, {1.01F, 0.6358F}};
  for (const auto& c : limiter) {
    std::vector<float> piece(1'000'000, 0.01F);
    piece[0] = c.after_gain / 10.0F;
    const auto out = normalize_audio_level(piece, 0.1F);
    EXPECT_NEAR(out[0], c.expected, 2e-3F) << c.after_gain;
  }
}

TEST(Wav, WritesTheHeaderAndSixteenBitSamples) {
  const std::vector<float> samples{0.0F,  0.5F, -0.5F, 1.0F,  -1.0F,   2.0F,
                                   -2.0F, kNaN, kInf,  -kInf, 0.99999F};
  auto wav = samples_to_wav(16000, samples);
  ASSERT_TRUE(wav.ok()) << wav.error();
  const auto& b = *wav;
  ASSERT_EQ(b.size(), 44 + 2 * samples.size());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(b, 4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(b, 16), 16U);
  EXPECT_EQ(u16_at(b, 20), 1U);  // integer PCM
  EXPECT_EQ(u16_at(b, 22), 1U);  // mono
  EXPECT_EQ(u32_at(b, 24), 16000U);
  EXPECT_EQ(u32_at(b, 28), 32000U);
  EXPECT_EQ(u16_at(b, 32), 2U);
  EXPECT_EQ(u16_at(b, 34), 16U);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32_at(b, 40), 2 * samples.size());

  // Truncated toward zero, clamped to +-32767 (never -32768); NaN and infinities are silence.
  const std::int16_t expected[] = {0, 16383, -16383, 32767, -32767, 32767, -32767, 0, 0, 0, 32766};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(b, 44 + 2 * i)), expected[i]) << "sample " << i;
  }
}

TEST(Wav, Base64AndItsErrors) {
  auto one = samples_to_wav_b64(8000, std::vector<float>{0.25F});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(from_base64(*one).size(), 46U);
  EXPECT_EQ(one->find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(one->size() % 4, 0U);
  EXPECT_EQ(read_wav(*one).samples, std::vector<std::int16_t>{8191});

  struct Case {
    std::uint32_t rate_hz;
    std::size_t samples;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {8000, 1, ""},
      {96000, 1, ""},
      {7999, 1, "Invalid sample rate: 7999. Expected 8000-96000 Hz"},
      {96001, 1, "Invalid sample rate: 96001. Expected 8000-96000 Hz"},
      {0, 0, "Invalid sample rate: 0. Expected 8000-96000 Hz"},  // the rate is checked first
      {48000, 0, "Empty audio buffer"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto r = samples_to_wav_b64(c.rate_hz, std::vector<float>(c.samples, 0.1F),
                                [&lines](const std::string& l) { lines.push_back(l); });
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.ok()) << c.rate_hz;
    } else {
      ASSERT_FALSE(r.ok()) << c.rate_hz;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(VadConfigChecks, EveryFieldHasItsRange) {
  struct Case {
    const char* what;
    void (*change)(VadConfig&);
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"defaults", [](VadConfig&) {}, ""},
      {"hop 0", [](VadConfig& c) { c.hop_size = 0; }, "Invalid hop_size: must be 64-16384"},
      {"hop 63", [](VadConfig& c) { c.hop_size = 63; }, "Invalid hop_size: must be 64-16384"},
      {"hop 64", [](VadConfig& c) { c.hop_size = 64; }, ""},
      {"hop 16384", [](VadConfig& c) { c.hop_size = 16384; }, ""},
      {"hop huge", [](VadConfig& c) { c.hop_size = 1ULL << 40U; },
       "Invalid hop_size: must be 64-16384"},
      {"rms negative", [](VadConfig& c) { c.sensitivity_rms = -0.1F; },
       "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"rms 1.5", [](VadConfig& c) { c.sensitivity_rms = 1.5F; },
       "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"rms NaN", [](VadConfig& c) { c.sensitivity_rms = kNaN; },
       "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"rms 0 and 1", [](VadConfig& c) { c.sensitivity_rms = 0.0F, c.peak_threshold = 1.0F; }, ""},
      {"peak inf", [](VadConfig& c) { c.peak_threshold = kInf; },
       "Invalid peak_threshold: must be 0.0-1.0"},
      {"gate NaN", [](VadConfig& c) { c.noise_gate_threshold = kNaN; },
       "Invalid noise_gate_threshold: must be 0.0-1.0"},
      {"gate negative", [](VadConfig& c) { c.noise_gate_threshold = -0.001F; },
       "Invalid noise_gate_threshold: must be 0.0-1.0"},
      {"silence 0", [](VadConfig& c) { c.silence_chunks = 0; },
       "Invalid silence_chunks: must be 1-10000"},
      {"silence 10001", [](VadConfig& c) { c.silence_chunks = 10001; },
       "Invalid silence_chunks: must be 1-10000"},
      {"min speech 0", [](VadConfig& c) { c.min_speech_chunks = 0; }, ""},
      {"min speech 10001", [](VadConfig& c) { c.min_speech_chunks = 10001; },
       "Invalid min_speech_chunks: must be 0-10000"},
      {"pre 0", [](VadConfig& c) { c.pre_speech_chunks = 0; }, ""},
      {"pre 1001", [](VadConfig& c) { c.pre_speech_chunks = 1001; },
       "Invalid pre_speech_chunks: must be 0-1000"},
      {"max 3600", [](VadConfig& c) { c.max_recording_duration_secs = 3600; }, ""},
      {"max 3601", [](VadConfig& c) { c.max_recording_duration_secs = 3601; },
       "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)"},
      // The two long-standing checks are reported first.
      {"hop and rms", [](VadConfig& c) { c.hop_size = 0, c.sensitivity_rms = 2.0F; },
       "Invalid sensitivity_rms: must be 0.0-1.0"},
  };
  for (const auto& c : cases) {
    VadConfig config;
    c.change(config);
    const Status s = validate(config);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error) << c.what;
  }

  struct ListenCase {
    std::uint64_t interval, duration;
    const char* error;
  };
  const ListenCase listen[] = {
      {5, 10, ""},
      {1, 60, ""},
      {0, 10, "Invalid chunk_interval_secs: must be 1-60"},
      {61, 10, "Invalid chunk_interval_secs: must be 1-60"},
      {5, 0, "Invalid chunk_duration_secs: must be 1-60"},
      {5, 1000000, "Invalid chunk_duration_secs: must be 1-60"},
  };
  for (const auto& c : listen) {
    const Status s = validate(ListenConfig{c.interval, c.duration});
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error) << c.interval << "/" << c.duration;
  }
}

Json default_config_json() { return to_json(VadConfig{}); }

TEST(VadConfigWire, DecodesNineFieldsAndWritesShortFloats) {
  const Json defaults = default_config_json();
  EXPECT_EQ(defaults.dump(),
            R"({"enabled":true,"hop_size":1024,"sensitivity_rms":0.012,"peak_threshold":0.035,)"
            R"("silence_chunks":45,"min_speech_chunks":7,"pre_speech_chunks":12,)"
            R"("noise_gate_threshold":0.003,"max_recording_duration_secs":180})");

  Json extra = defaults;
  extra["unknown"] = "ignored";
  extra["hop_size"] = 512;
  auto decoded = bus::Decode<VadConfig>::from(extra);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->hop_size, 512U);
  EXPECT_FLOAT_EQ(decoded->sensitivity_rms, 0.012F);

  struct Case {
    const char* field;
    Json value;  // null: the field is left out
    const char* error;
  };
  const Case cases[] = {
      {"hop_size", Json(), "missing field `hop_size`"},
      {"hop_size", -1, "invalid value: integer `-1`, expected usize"},
      {"hop_size", "1024", "invalid type: string \"1024\", expected usize"},
      {"sensitivity_rms", nullptr, "invalid type: null, expected f32"},
      {"enabled", 1, "invalid type: integer `1`, expected a boolean"},
      {"max_recording_duration_secs", -5, "invalid value: integer `-5`, expected u64"},
  };
  for (const auto& c : cases) {
    Json j = defaults;
    if (c.value.is_null() && std::string(c.error).starts_with("missing")) {
      j.erase(c.field);
    } else {
      j[c.field] = c.value;
    }
    auto r = bus::Decode<VadConfig>::from(j);
    ASSERT_FALSE(r.ok()) << c.field;
    EXPECT_EQ(r.error(), c.error) << c.field;
  }

  // A number beyond the float range decodes to infinity, which the check refuses.
  Json huge = defaults;
  huge["peak_threshold"] = 1e300;
  auto inf = bus::Decode<VadConfig>::from(huge);
  ASSERT_TRUE(inf.ok());
  EXPECT_EQ(validate(*inf).error(), "Invalid peak_threshold: must be 0.0-1.0");
}

// ---------------------------------------------------------------------------------------------
// VAD segmentation on synthetic signals (48 kHz, default settings: chunks of 1024 samples)

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kHop = 1024;
constexpr std::size_t kKeep = kRate * 15 / 100;  // trailing silence kept: 150 ms

std::vector<float> chunks_of_silence(std::size_t n) { return silence(n * kHop); }
std::vector<float> chunks_of_tone(std::size_t n) { return tone(n * kHop, kRate); }

struct Segmented {
  std::vector<std::string> names;
  std::vector<Wav> wavs;
};

Segmented segment(const std::vector<float>& signal, VadConfig config = {},
                  std::size_t block = 960) {
  Recorder recorder;
  VadSegmenter vad(config, kRate, recorder.emit());
  for (std::size_t at = 0; at < signal.size(); at += block) {
    vad.push(std::span(signal).subspan(at, std::min(block, signal.size() - at)));
  }
  Segmented out;
  out.names = recorder.names();
  for (const auto& p : recorder.payloads("speech-detected")) out.wavs.push_back(read_wav(p));
  return out;
}

TEST(VadSegmenter, CutsUtterancesAtPausesWithPreRollAndShortTrailingSilence) {
  // 20 silent chunks, 60 of tone, 50 silent (>= 45 ends it), 30 of tone, 10 silent (too few:
  // the same utterance), 20 of tone, 60 silent.
  const auto signal =
      concat({chunks_of_silence(20), chunks_of_tone(60), chunks_of_silence(50), chunks_of_tone(30),
              chunks_of_silence(10), chunks_of_tone(20), chunks_of_silence(60)});
  const auto out = segment(signal);
  EXPECT_EQ(out.names, (std::vector<std::string>{"speech-start", "speech-detected", "speech-start",
                                                 "speech-detected"}));
  ASSERT_EQ(out.wavs.size(), 2U);
  // Pre-roll of 12 chunks, the speech, 150 ms of the 45 silent chunks that ended it.
  EXPECT_EQ(out.wavs[0].samples.size(), (12 + 60) * kHop + kKeep);
  // Only 5 silent chunks came between the first utterance's end and the second's start.
  EXPECT_EQ(out.wavs[1].samples.size(), (5 + 30 + 10 + 20) * kHop + kKeep);
  EXPECT_EQ(first_loud(out.wavs[0].samples), 12 * kHop);
  EXPECT_EQ(out.wavs[0].rate_hz, kRate);
}

TEST(VadSegmenter, PreRollIsWhateverSilenceCameBeforeUpToItsSize) {
  // Only 5 silent chunks before the speech, and speech starting mid-chunk.
  const auto signal =
      concat({silence(5 * kHop + 896), tone(40 * kHop, kRate), chunks_of_silence(50)});
  const auto out = segment(signal);
  ASSERT_EQ(out.wavs.size(), 1U);
  EXPECT_EQ(first_loud(out.wavs[0].samples), 5 * kHop + 896);

  VadConfig no_pre_roll;
  no_pre_roll.pre_speech_chunks = 0;
  const auto bare = segment(signal, no_pre_roll);
  ASSERT_EQ(bare.wavs.size(), 1U);
  EXPECT_EQ(first_loud(bare.wavs[0].samples), 896U);
}

TEST(VadSegmenter, ShortNoiseIsDiscarded) {
  struct Case {
    std::size_t tone_chunks;
    std::uint64_t min_speech_chunks;
    bool kept;
  };
  const Case cases[] = {{6, 7, false}, {7, 7, true}, {1, 0, true}, {1, 1, true}};
  for (const auto& c : cases) {
    VadConfig config;
    config.min_speech_chunks = c.min_speech_chunks;
    const auto out = segment(
        concat({chunks_of_silence(15), chunks_of_tone(c.tone_chunks), chunks_of_silence(45)}),
        config);
    const std::vector<std::string> expected =
        c.kept ? std::vector<std::string>{"speech-start", "speech-detected"}
               : std::vector<std::string>{"speech-start", "speech-discarded"};
    EXPECT_EQ(out.names, expected) << c.tone_chunks << " chunks, min " << c.min_speech_chunks;
  }
  Recorder recorder;
  VadSegmenter vad(VadConfig{}, kRate, recorder.emit());
  vad.push(concat({chunks_of_tone(3), chunks_of_silence(45)}));
  EXPECT_EQ(recorder.payloads("speech-discarded"),
            std::vector<Json>{"Audio too short (likely background noise)"});
}

TEST(VadSegmenter, QuietSoundBelowBothThresholdsIsSilenceAndThePeakAloneCounts) {
  // A tone of amplitude 0.01: RMS about 0.007, peak 0.01, both under the defaults.
  const auto quiet =
      concat({chunks_of_silence(15), tone(60 * kHop, kRate, 0.01F), chunks_of_silence(50)});
  EXPECT_TRUE(segment(quiet).names.empty());
  // One click of 0.05 in every chunk: RMS stays low, the peak makes it speech.
  auto clicks = chunks_of_silence(100);
  for (std::size_t c = 10; c < 30; ++c) clicks[c * kHop + 100] = 0.05F;
  const auto out = segment(clicks);
  EXPECT_EQ(out.names, (std::vector<std::string>{"speech-start", "speech-detected"}));
}

TEST(VadSegmenter, UninterruptedSpeechIsCutEveryThirtySeconds) {
  const auto signal =
      concat({chunks_of_silence(20), tone(65 * kRate, kRate), chunks_of_silence(50)});
  const auto out = segment(signal, VadConfig{}, 4096);
  EXPECT_EQ(out.names,
            (std::vector<std::string>{"speech-start", "speech-detected", "speech-start",
                                      "speech-detected", "speech-start", "speech-detected"}));
  ASSERT_EQ(out.wavs.size(), 3U);
  const std::size_t limit = 30 * kRate;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GT(out.wavs[i].samples.size(), limit) << i;
    EXPECT_LE(out.wavs[i].samples.size(), limit + kHop) << i;
  }
  // The second piece opens with speech: the pre-roll went into the first.
  EXPECT_EQ(first_loud(out.wavs[1].samples), 0U);
}

// ---------------------------------------------------------------------------------------------
// Continuous and listen segmentation

TEST(ContinuousRecorder, RecordsUpToTheLimitWithProgressPerSecond) {
  Recorder recorder;
  VadConfig config;
  config.max_recording_duration_secs = 2;
  const std::uint32_t rate = 8000;
  ContinuousRecorder rec(config, rate, recorder.emit());
  rec.begin();
  const auto signal = tone(3 * rate, rate);
  EXPECT_TRUE(rec.push(std::span(signal).first(rate + 10), 0));
  EXPECT_FALSE(rec.push(std::span(signal).subspan(rate + 10), 1));
  EXPECT_EQ(rec.recorded_samples(), 2 * rate);
  rec.finish();
  EXPECT_EQ(recorder.names(),
            (std::vector<std::string>{"continuous-recording-start", "recording-progress",
                                      "recording-progress", "speech-detected",
                                      "continuous-recording-stopped"}));
  EXPECT_EQ(recorder.payloads("continuous-recording-start"), std::vector<Json>{2});
  EXPECT_EQ(recorder.payloads("recording-progress"), (std::vector<Json>{0, 1}));
  EXPECT_EQ(read_wav(recorder.payloads("speech-detected")[0]).samples.size(), 2 * rate);

  Recorder empty;
  ContinuousRecorder nothing(config, rate, empty.emit());
  nothing.finish();
  EXPECT_EQ(empty.payloads("audio-encoding-error"), std::vector<Json>{"No audio recorded"});
  EXPECT_EQ(empty.count("continuous-recording-stopped"), 1U);
}

TEST(ListenChunker, SendsTheNewestChunkEveryInterval) {
  const std::uint32_t rate = 8000;
  struct Case {
    std::uint64_t interval, duration;
    std::size_t seconds_fed;
    std::vector<std::size_t> chunk_samples;  // including the last one at finish
  };
  const Case cases[] = {
      {2, 10, 5, {2 * rate, 2 * rate, rate}},
      {2, 1, 5, {rate, rate, rate}},    // shorter chunks: the newest part of each interval
      {5, 1, 11, {rate, rate, rate}},   // an interval longer than two chunks still sends
      {3, 3, 6, {3 * rate, 3 * rate}},  // nothing left over: no last chunk
  };
  for (const auto& c : cases) {
    Recorder recorder;
    ListenChunker chunker(ListenConfig{c.interval, c.duration}, rate, recorder.emit());
    chunker.begin();
    // A ramp shows which part of the interval a chunk holds.
    std::vector<float> signal(c.seconds_fed * rate);
    for (std::size_t i = 0; i < signal.size(); ++i) {
      signal[i] = 0.2F * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    }
    for (std::size_t at = 0; at < signal.size(); at += 333) {
      chunker.push(std::span(signal).subspan(at, std::min<std::size_t>(333, signal.size() - at)));
      EXPECT_LE(chunker.buffered_samples(), 2 * c.duration * rate);
    }
    chunker.finish();
    std::vector<std::size_t> sizes;
    for (const auto& p : recorder.payloads("listen-audio-chunk")) {
      sizes.push_back(read_wav(p).samples.size());
    }
    EXPECT_EQ(sizes, c.chunk_samples) << c.interval << "/" << c.duration;
    EXPECT_EQ(recorder.payloads("listen-recording-start"), std::vector<Json>{c.interval});
    EXPECT_EQ(recorder.count("listen-recording-progress"), c.seconds_fed);
    EXPECT_EQ(recorder.names().back(), "listen-capture-stopped");
  }
}

// ---------------------------------------------------------------------------------------------
// The capture task over the in-memory source

class CaptureTaskTest : public ::testing::Test {
 protected:
  CaptureDeps deps(std::chrono::milliseconds settle_ms = 20ms,
                   std::chrono::milliseconds tail_ms = 10ms) {
    return CaptureDeps{state_, &backend_, recorder_.emit(), recorder_.log(), settle_ms, tail_ms};
  }
  void TearDown() override { end_capture_at_exit(state_); }

  // Waits until the task has read everything fed so far.
  void drained(std::size_t stream = 0) {
    auto feed = backend_.feed(stream);
    ASSERT_NE(feed, nullptr);
    for (int i = 0; i < 500 && feed->pending() > 0; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(feed->pending(), 0U);
  }

  AudioState state_;
  FakeAudioBackend backend_;
  Recorder recorder_;
};

TEST_F(CaptureTaskTest, VadCaptureSendsUtterancesAndEndsCleanlyWhenTheSourceDies) {
  const auto d = deps();
  ASSERT_TRUE(start_system_audio_capture(d, std::nullopt, "fake-hdmi").ok());
  EXPECT_TRUE(get_capture_status(state_));
  EXPECT_EQ(backend_.feed(0)->device(), "fake-hdmi");
  ASSERT_TRUE(recorder_.wait_for("capture-started"));
  EXPECT_EQ(recorder_.payloads("capture-started"), std::vector<Json>{kRate});

  backend_.feed(0)->feed(
      concat({chunks_of_silence(20), chunks_of_tone(40), chunks_of_silence(50)}));
  ASSERT_TRUE(recorder_.wait_for("speech-detected"));
  EXPECT_EQ(read_wav(recorder_.payloads("speech-detected")[0]).samples.size(),
            (12 + 40) * kHop + kKeep);

  // The server goes away: the flag drops, the windows hear it, the stream is released and a
  // new start is allowed.
  backend_.feed(0)->end("Connection terminated");
  ASSERT_TRUE(recorder_.wait_for("capture-stopped"));
  EXPECT_FALSE(get_capture_status(state_));
  EXPECT_TRUE(recorder_.logged("Connection terminated"));
  for (int i = 0; i < 200 && !backend_.feed(0)->released(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(start_system_audio_capture(d, std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(backend_.feed(0)->released());
  EXPECT_TRUE(get_capture_status(state_));
}

TEST_F(CaptureTaskTest, StartErrorsLeaveNothingRunning) {
  const auto d = deps();
  struct Case {
    const char* what;
    std::string fail_with;
    std::uint32_t rate_hz;
    std::optional<VadConfig> config;
    const char* error;
  };
  VadConfig bad;
  bad.hop_size = 0;
  const Case cases[] = {
      {"no server", "Connection refused", 48000, std::nullopt,
       "Failed to access system audio: Connection refused"},
      {"rate too low", "", 7999, std::nullopt, "Invalid sample rate: 7999. Expected 8000-96000 Hz"},
      {"rate too high", "", 192000, std::nullopt,
       "Invalid sample rate: 192000. Expected 8000-96000 Hz"},
      {"bad config", "", 48000, bad, "Invalid hop_size: must be 64-16384"},
  };
  for (const auto& c : cases) {
    backend_.fail_with = c.fail_with;
    backend_.rate_hz = c.rate_hz;
    const Status s = start_system_audio_capture(d, c.config, std::nullopt);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
    EXPECT_FALSE(get_capture_status(state_)) << c.what;
    EXPECT_EQ(recorder_.count("capture-started"), 0U) << c.what;
    for (std::size_t i = 0; i < backend_.started(); ++i) {
      EXPECT_TRUE(backend_.feed(i)->released()) << c.what;
    }
  }
  EXPECT_TRUE(recorder_.logged("Failed to create speaker input: Connection refused"));
  EXPECT_EQ(get_vad_config(state_).hop_size, 1024U);  // the refused configuration was not kept

  // Without a source at all.
  CaptureDeps none = deps();
  none.backend = nullptr;
  const Status s = start_listen_capture(none, ListenConfig{}, std::nullopt);
  EXPECT_TRUE(s.error().starts_with("Failed to access system audio: ")) << s.error();
  EXPECT_EQ(start_listen_capture(d, ListenConfig{0, 10}, std::nullopt).error(),
            "Invalid chunk_interval_secs: must be 1-60");
}

TEST_F(CaptureTaskTest, AGivenConfigurationIsKeptAndFrozenForTheTask) {
  const auto d = deps();
  VadConfig continuous;
  continuous.enabled = false;
  continuous.max_recording_duration_secs = 60;
  ASSERT_TRUE(start_system_audio_capture(d, continuous, std::nullopt).ok());
  ASSERT_TRUE(recorder_.wait_for("continuous-recording-start"));
  EXPECT_EQ(recorder_.payloads("continuous-recording-start"), std::vector<Json>{60});
  EXPECT_FALSE(get_vad_config(state_).enabled);

  // A later update reaches the next capture, not this one.
  VadConfig vad;
  ASSERT_TRUE(update_vad_config(state_, vad).ok());
  EXPECT_TRUE(get_vad_config(state_).enabled);
  EXPECT_EQ(start_system_audio_capture(d, std::nullopt, std::nullopt).error(),
            "Capture already running");
  EXPECT_EQ(backend_.started(), 1U);
  backend_.feed(0)->feed(tone(kRate / 2, kRate));
  drained();
  manual_stop(d, CaptureMode::continuous);
  ASSERT_TRUE(recorder_.wait_for("continuous-recording-stopped"));
  EXPECT_EQ(recorder_.count("speech-start"), 0U);
}

TEST_F(CaptureTaskTest, ContinuousModeEndsWithTheRecordingOnManualStop) {
  const auto d = deps();
  backend_.rate_hz = 16000;
  VadConfig continuous;
  continuous.enabled = false;
  ASSERT_TRUE(start_system_audio_capture(d, continuous, std::nullopt).ok());
  const auto played = tone(2 * 16000 + 4000, 16000);
  backend_.feed(0)->feed(played);
  drained();

  // A manual stop for the other mode changes nothing.
  manual_stop(d, CaptureMode::listen);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder_.count("continuous-recording-stopped"), 0U);

  manual_stop(d, CaptureMode::continuous);
  ASSERT_TRUE(recorder_.wait_for("continuous-recording-stopped"));
  const auto wavs = recorder_.payloads("speech-detected");
  ASSERT_EQ(wavs.size(), 1U);
  const Wav wav = read_wav(wavs[0]);
  EXPECT_EQ(wav.samples.size(), played.size());
  EXPECT_EQ(wav.rate_hz, 16000U);
  EXPECT_EQ(recorder_.count("recording-progress"), 2U);
  EXPECT_EQ(recorder_.count("manual-stop-continuous"), 1U);
  EXPECT_EQ(recorder_.count("manual-stop-listen"), 1U);
  // An end the mode describes leaves the flag to the stop that follows.
  EXPECT_TRUE(get_capture_status(state_));
  EXPECT_EQ(recorder_.count("capture-stopped"), 0U);
  ASSERT_TRUE(stop_system_audio_capture(d).ok());
  EXPECT_FALSE(get_capture_status(state_));
  EXPECT_EQ(recorder_.count("capture-stopped"), 1U);
}

TEST_F(CaptureTaskTest, AManualStopBeforeTheTaskLookedStillEndsIt) {
  const auto d = deps();
  VadConfig continuous;
  continuous.enabled = false;
  backend_.initial = tone(kRate, kRate);
  ASSERT_TRUE(start_system_audio_capture(d, continuous, std::nullopt).ok());
  manual_stop(d, CaptureMode::continuous);
  ASSERT_TRUE(recorder_.wait_for("continuous-recording-stopped"));
  EXPECT_EQ(recorder_.count("speech-detected") + recorder_.count("audio-encoding-error"), 1U);
  // The slot counts as empty again: a new start is allowed.
  for (int i = 0; i < 200 && !state_.task->ended.load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(start_system_audio_capture(d, std::nullopt, std::nullopt).ok());
}

TEST_F(CaptureTaskTest, StopAbortsWithoutTheUnfinishedPiece) {
  const auto d = deps();
  for (const bool enabled : {false, true}) {
    VadConfig config;
    config.enabled = enabled;
    ASSERT_TRUE(start_system_audio_capture(d, config, std::nullopt).ok());
    const std::size_t stream = backend_.started() - 1;
    // Speech that has not ended yet, or a recording not stopped by hand.
    backend_.feed(stream)->feed(concat({chunks_of_silence(20), chunks_of_tone(40)}));
    drained(stream);
    ASSERT_TRUE(stop_system_audio_capture(d).ok());
    EXPECT_TRUE(backend_.feed(stream)->released());
    EXPECT_FALSE(get_capture_status(state_));
  }
  EXPECT_EQ(recorder_.count("speech-detected"), 0U);
  EXPECT_EQ(recorder_.count("continuous-recording-stopped"), 0U);
  EXPECT_EQ(recorder_.count("speech-start"), 1U);
  EXPECT_EQ(recorder_.count("capture-stopped"), 2U);
  EXPECT_EQ(recorder_.names().back(), "capture-stopped");
}

TEST_F(CaptureTaskTest, ListenModeSendsChunksAndALastOneOnManualStop) {
  const auto d = deps();
  backend_.rate_hz = 8000;
  ASSERT_TRUE(start_listen_capture(d, ListenConfig{1, 10}, std::nullopt).ok());
  EXPECT_EQ(recorder_.payloads("listen-capture-started"), std::vector<Json>{8000});
  backend_.feed(0)->feed(tone(8000 * 3 + 2000, 8000));
  ASSERT_TRUE(recorder_.wait_for("listen-audio-chunk", 3));
  drained();
  manual_stop(d, CaptureMode::listen);
  ASSERT_TRUE(recorder_.wait_for("listen-capture-stopped"));
  std::vector<std::size_t> sizes;
  for (const auto& p : recorder_.payloads("listen-audio-chunk")) {
    sizes.push_back(read_wav(p).samples.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8000, 8000, 8000, 2000}));
  EXPECT_EQ(recorder_.payloads("listen-recording-progress"), (std::vector<Json>{1, 2, 3}));
  ASSERT_TRUE(stop_system_audio_capture(d).ok());

  // The source dying ends listen mode with its last chunk, then the capture as a whole.
  ASSERT_TRUE(start_listen_capture(d, ListenConfig{5, 10}, std::nullopt).ok());
  backend_.feed(1)->feed(tone(4000, 8000));
  backend_.feed(1)->end("Stream was killed");
  ASSERT_TRUE(recorder_.wait_for("capture-stopped", 2));
  EXPECT_EQ(recorder_.count("listen-capture-stopped"), 2U);
  EXPECT_EQ(recorder_.count("listen-audio-chunk"), 5U);
  EXPECT_TRUE(recorder_.logged("Listen mode audio stream ended"));
  EXPECT_FALSE(get_capture_status(state_));
}

TEST_F(CaptureTaskTest, TwoStartsAtOnceGiveOneCapture) {
  backend_.start_delay_ms = 200ms;
  const auto d = deps();
  auto first = std::async(std::launch::async, [&] {
    return start_system_audio_capture(d, std::nullopt, std::nullopt);
  });
  auto second = std::async(std::launch::async, [&] {
    return start_listen_capture(d, ListenConfig{5, 10}, std::nullopt);
  });
  const Status a = first.get();
  const Status b = second.get();
  EXPECT_NE(a.ok(), b.ok());
  EXPECT_EQ((a.ok() ? b : a).error(), "Capture already running");
  EXPECT_EQ(backend_.started(), 1U);
  EXPECT_EQ(recorder_.count("capture-started") + recorder_.count("listen-capture-started"), 1U);

  // The one that runs can be stopped; nothing is left behind.
  ASSERT_TRUE(stop_system_audio_capture(d).ok());
  EXPECT_TRUE(backend_.feed(0)->released());
  EXPECT_EQ(state_.task, nullptr);
}

TEST_F(CaptureTaskTest, AStartDuringAStopKeepsItsFlagAndGetsNoStrayStop) {
  const auto d = deps(300ms, 200ms);
  ASSERT_TRUE(start_system_audio_capture(d, std::nullopt, std::nullopt).ok());
  auto stopping = std::async(std::launch::async, [&] { return stop_system_audio_capture(d); });
  // The stop has taken the task out and waits.
  for (int i = 0; i < 100 && state_.task != nullptr; ++i) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(start_system_audio_capture(d, std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(stopping.get().ok());

  EXPECT_TRUE(get_capture_status(state_));
  EXPECT_EQ(recorder_.count("capture-stopped"), 0U);
  EXPECT_TRUE(backend_.feed(0)->released());
  EXPECT_FALSE(backend_.feed(1)->released());

  // Stopping twice: both answer, the flag is down, each says so.
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
  EXPECT_FALSE(get_capture_status(state_));
  EXPECT_EQ(recorder_.count("capture-stopped"), 2U);
  EXPECT_TRUE(backend_.feed(1)->released());
}

// ---------------------------------------------------------------------------------------------
// Against a real sound server (tests/with_pulse.sh starts one with a null sink as the default):
// tones with known pauses are played into the sink and come back as pieces.

std::string shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A 16-bit mono WAV file of `samples` at `rate_hz`, for paplay.
std::string write_wav_file(const std::string& name, const std::vector<float>& samples,
                           std::uint32_t rate_hz) {
  const char* dir = std::getenv("OSTREL_TEST_PULSE_DIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
  auto wav = samples_to_wav(rate_hz, samples);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav->data()), static_cast<std::streamsize>(wav->size()));
  return path;
}

// The loud stretch of a piece: from its first to its last sample above `above`.
std::size_t loud_span(const std::vector<std::int16_t>& samples, int above = 3000) {
  const std::size_t first = first_loud(samples, above);
  if (first == samples.size()) return 0;
  std::size_t last = samples.size() - 1;
  while (std::abs(samples[last]) <= above) --last;
  return last - first + 1;
}

double rms_of(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (const auto v : samples) sum += (v / 32767.0) * (v / 32767.0);
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

class SpeakerPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("OSTREL_TEST_PULSE_SINK") == nullptr) {
      GTEST_SKIP() << "needs tests/with_pulse.sh";
    }
    backend_ =
        pulse::make_pulse_backend(pulse::PulseOptions{std::nullopt, 3000ms, recorder_.log()});
  }
  void TearDown() override {
    end_capture_at_exit(state_);
    if (HasFailure()) std::fprintf(stderr, "log:\n%s", recorder_.log_text().c_str());
  }

  CaptureDeps deps() {
    return CaptureDeps{state_, backend_.get(), recorder_.emit(), recorder_.log(), 20ms, 10ms};
  }
  // The server plays the file from its sample cache: a client feeding it late on a loaded
  // machine would leave gaps in what the sink plays. Returns once it has been played.
  static void play(const std::string& path, std::chrono::milliseconds duration_ms) {
    ASSERT_EQ(std::system(("pactl upload-sample " + path + " ostrel_test_sample").c_str()), 0);
    ASSERT_EQ(std::system("pactl play-sample ostrel_test_sample"), 0);
    std::this_thread::sleep_for(duration_ms);
  }

  AudioState state_;
  std::unique_ptr<AudioBackend> backend_;
  Recorder recorder_;
};

TEST_F(SpeakerPulse, UtterancesPlayedIntoTheSinkComeBackAsWavs) {
  const std::uint32_t rate = 48000;
  // 0.8 s and 1.2 s of tone with a 2 s pause, quiet before and after.
  const auto played =
      concat({silence(rate / 2), tone(rate * 8 / 10, rate, 0.25F), silence(2 * rate),
              tone(rate * 12 / 10, rate, 0.25F), silence(rate / 2)});
  const std::string path = write_wav_file("bursts.wav", played, rate);
  ASSERT_TRUE(start_system_audio_capture(deps(), std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(recorder_.wait_for("capture-started"));
  play(path, 4500ms);
  ASSERT_TRUE(recorder_.wait_for("speech-detected", 2, 5000ms));
  const auto wavs = recorder_.payloads("speech-detected");
  ASSERT_EQ(wavs.size(), 2U);
  const std::size_t tones[] = {rate * 8 / 10, rate * 12 / 10};
  for (std::size_t i = 0; i < 2; ++i) {
    const Wav wav = read_wav(wavs[i]);
    EXPECT_EQ(wav.rate_hz, rate);
    // The tone's length within one chunk, after the pre-roll, with at most 150 ms behind it.
    EXPECT_NEAR(static_cast<double>(loud_span(wav.samples, 2000)), static_cast<double>(tones[i]),
                kHop)
        << i;
    EXPECT_GE(first_loud(wav.samples, 2000), 12 * kHop - kHop) << i;
    EXPECT_LE(wav.samples.size(), 13 * kHop + tones[i] + kKeep + kHop) << i;
    // Normalised: the loud part dominates an RMS near 0.1.
    EXPECT_NEAR(rms_of(wav.samples), 0.1, 0.03) << i;
  }
  EXPECT_EQ(recorder_.count("speech-start"), 2U);
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
  EXPECT_FALSE(get_capture_status(state_));
}

TEST_F(SpeakerPulse, ContinuousModeRecordsWhatWasPlayedUntilTheManualStop) {
  const std::uint32_t rate = 48000;
  const std::string path = write_wav_file("tone.wav", tone(2 * rate, rate, 0.25F), rate);
  VadConfig continuous;
  continuous.enabled = false;
  ASSERT_TRUE(start_system_audio_capture(deps(), continuous, std::nullopt).ok());
  play(path, 2100ms);
  // The stream may deliver behind the sink: wait until 3 s of audio have arrived.
  ASSERT_TRUE(recorder_.wait_for("recording-progress", 3, 5000ms));
  manual_stop(deps(), CaptureMode::continuous);
  ASSERT_TRUE(recorder_.wait_for("continuous-recording-stopped"));
  const auto wavs = recorder_.payloads("speech-detected");
  ASSERT_EQ(wavs.size(), 1U);
  const Wav wav = read_wav(wavs[0]);
  EXPECT_NEAR(static_cast<double>(loud_span(wav.samples, 2000)), 2.0 * rate,
              rate / 20.0);  // within 50 ms: the sink and paplay start in fragments
  EXPECT_GE(wav.samples.size(), 2U * rate);
  EXPECT_GE(recorder_.count("recording-progress"), 2U);
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
}

TEST_F(SpeakerPulse, ListenChunksComeAtTheInterval) {
  ASSERT_TRUE(start_listen_capture(deps(), ListenConfig{1, 10}, std::nullopt).ok());
  ASSERT_TRUE(recorder_.wait_for("listen-audio-chunk", 2, 4000ms));
  const auto rate = recorder_.payloads("listen-capture-started").at(0).get<std::uint32_t>();
  for (const auto& p : recorder_.payloads("listen-audio-chunk")) {
    EXPECT_EQ(read_wav(p).samples.size(), rate);
  }
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
  EXPECT_EQ(recorder_.count("listen-capture-stopped"), 0U);  // aborted: no last chunk
}

TEST_F(SpeakerPulse, UnloadingTheSinkEndsTheCaptureCleanly) {
  const std::string module =
      shell("pactl load-module module-null-sink sink_name=ostrel_doomed_sink rate=44100");
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(start_system_audio_capture(deps(), std::nullopt, "ostrel_doomed_sink").ok());
  EXPECT_EQ(recorder_.payloads("capture-started"), std::vector<Json>{44100});
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  ASSERT_TRUE(recorder_.wait_for("capture-stopped", 1, 5000ms));
  EXPECT_FALSE(get_capture_status(state_));
  // A new capture starts on the default sink.
  const Status again = start_system_audio_capture(deps(), std::nullopt, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
}

TEST_F(SpeakerPulse, ConcurrentStartsAndStopsAgainstTheServer) {
  auto first = std::async(std::launch::async, [&] {
    return start_system_audio_capture(deps(), std::nullopt, std::nullopt);
  });
  auto second = std::async(std::launch::async, [&] {
    return start_listen_capture(deps(), ListenConfig{5, 10}, std::nullopt);
  });
  const Status a = first.get();
  const Status b = second.get();
  EXPECT_NE(a.ok(), b.ok());
  EXPECT_EQ((a.ok() ? b : a).error(), "Capture already running");
  auto stopping = std::async(std::launch::async, [&] { return stop_system_audio_capture(deps()); });
  ASSERT_TRUE(stopping.get().ok());
  ASSERT_TRUE(stop_system_audio_capture(deps()).ok());
  EXPECT_FALSE(get_capture_status(state_));
  EXPECT_EQ(recorder_.count("capture-stopped"), 2U);
}

// ---------------------------------------------------------------------------------------------
// The bus rows

class InlineRunner final : public bus::TaskRunner {
 public:
  void run_in_background(std::function<void()> work) override { work(); }
  void post_to_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    work();
  }
  void drain() override {}

 private:
  std::mutex mutex_;
};

TEST(CaptureCommands, ArgumentsSettingsAndStatusOverTheBus) {
  InlineRunner runner;
  bus::EventChannel events(runner);
  std::vector<std::string> heard;
  events.add_sink([&heard](const std::string& name, const std::string&) { heard.push_back(name); });
  AudioState state;
  FakeAudioBackend backend;
  bus::CommandTable table;
  register_capture_commands(table, state, events, &backend);

  auto call = [&table](const std::string& name, const Json& args) -> Result<Json> {
    const bus::Command* command = table.find(name);
    if (command == nullptr) return fail("not found");
    return command->handler(bus::CallContext{name, "main"}, args);
  };

  EXPECT_EQ(*call("get_vad_config", Json::object()), default_config_json());
  EXPECT_EQ(*call("get_capture_status", Json::object()), Json(false));

  struct Case {
    const char* command;
    Json args;
    const char* error;  // empty: null answer
  };
  Json rms_bad = default_config_json();
  rms_bad["sensitivity_rms"] = 1.5;
  Json long_max = default_config_json();
  long_max["max_recording_duration_secs"] = 3601;
  Json no_hop = default_config_json();
  no_hop.erase("hop_size");
  Json changed = default_config_json();
  changed["hop_size"] = 2048;
  const Case cases[] = {
      {"update_vad_config", Json::object(),
       "command update_vad_config missing required key config"},
      {"update_vad_config", Json{{"config", no_hop}},
       "invalid args `config` for command `update_vad_config`: missing field `hop_size`"},
      {"update_vad_config", Json{{"config", rms_bad}}, "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"update_vad_config", Json{{"config", long_max}},
       "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)"},
      {"update_vad_config", Json{{"config", changed}}, ""},
      {"start_listen_capture", Json{{"config", Json{{"chunk_interval_secs", 5}}}},
       "invalid args `config` for command `start_listen_capture`: missing field "
       "`chunk_duration_secs`"},
      {"start_listen_capture",
       Json{{"config", Json{{"chunk_interval_secs", 5}, {"chunk_duration_secs", 61}}}},
       "Invalid chunk_duration_secs: must be 1-60"},
      {"start_system_audio_capture", Json{{"vadConfig", rms_bad}},
       "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"start_system_audio_capture", Json{{"deviceId", 7}},
       "invalid args `deviceId` for command `start_system_audio_capture`: invalid type: integer "
       "`7`, expected a string"},
      {"manual_stop_listen", Json::object(), ""},  // nothing runs: still an answer
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
      EXPECT_EQ(*r, Json(nullptr));
    } else {
      ASSERT_FALSE(r.ok()) << c.command;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(*call("get_vad_config", Json::object()), changed);

  ASSERT_TRUE(call("start_system_audio_capture", Json{{"vadConfig", nullptr}}).ok());
  EXPECT_EQ(*call("get_capture_status", Json::object()), Json(true));
  ASSERT_TRUE(call("stop_system_audio_capture", Json::object()).ok());
  EXPECT_EQ(*call("get_capture_status", Json::object()), Json(false));
  EXPECT_EQ(heard,
            (std::vector<std::string>{"manual-stop-listen", "capture-started", "capture-stopped"}));
  end_capture_at_exit(state);
}

}  // namespace
}  // namespace ostrel::speaker
