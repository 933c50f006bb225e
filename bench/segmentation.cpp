// Capture segmentation and encoding throughput on one core (thread CPU time), as a multiple of
// real time, and the memory an hour-long continuous recording takes against the samples it holds.
//
//   bench_segmentation [--wav speech.wav] [--minutes N] [--runs N]
//
// The signal: the speech file (16-bit mono, any rate; default the shared jfk.wav) brought to
// 48 kHz by linear interpolation, played again and again with 2 s pauses, under steady
// background noise; N minutes of it (default 60) are fed in 20 ms blocks, as the sound server
// delivers them.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "speaker/commands/encoding.h"
#include "speaker/commands/segmenter.h"

namespace {

using ostrel::Json;
using ostrel::VadConfig;
// The thread's own CPU time: on a shared machine the wall clock counts other programs' turns.
struct Clock {
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};
namespace sp = ostrel::speaker;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = kRate / 50;  // 20 ms

struct Pcm {
  std::uint32_t rate_hz = 0;
  std::vector<float> samples;
};

Pcm read_wav16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Pcm pcm;
  auto u32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return pcm;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = u32(at + 4);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) pcm.rate_hz = u32(at + 12);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        pcm.samples.push_back(static_cast<float>(v) / 32768.0F);
      }
      break;
    }
    at += 8 + size + (size & 1U);
  }
  return pcm;
}

std::vector<float> to_48k(const Pcm& pcm) {
  std::vector<float> out;
  const double step = static_cast<double>(pcm.rate_hz) / kRate;
  for (double pos = 0; pos + 1 < static_cast<double>(pcm.samples.size()); pos += step) {
    const auto i = static_cast<std::size_t>(pos);
    const auto frac = static_cast<float>(pos - static_cast<double>(i));
    out.push_back(pcm.samples[i] * (1 - frac) + pcm.samples[i + 1] * frac);
  }
  return out;
}

// Speech, 2 s pause, speech, ... under noise of the given RMS; `minutes` long.
std::vector<float> make_loop(const std::vector<float>& speech, float noise_rms, double minutes) {
  const auto total = static_cast<std::size_t>(minutes * 60 * kRate);
  std::vector<float> out;
  out.reserve(total);
  while (out.size() < total) {
    out.insert(out.end(), speech.begin(), speech.end());
    out.insert(out.end(), 2 * kRate, 0.0F);
  }
  out.resize(total);
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0F, noise_rms);
  for (float& x : out) x += noise(random);
  return out;
}

struct Counts {
  std::size_t detected = 0, discarded = 0, wav_chars = 0;
};

double run_vad(const std::vector<float>& signal, Counts& counts) {
  sp::VadSegmenter vad(VadConfig{}, kRate, [&counts](const std::string& name, const Json& payload) {
    if (name == "speech-detected") {
      ++counts.detected;
      counts.wav_chars += payload.get_ref<const std::string&>().size();
    } else if (name == "speech-discarded") {
      ++counts.discarded;
    }
  });
  const auto start = Clock::now();
  for (std::size_t at = 0; at < signal.size(); at += kBlock) {
    vad.push(std::span(signal).subspan(at, std::min(kBlock, signal.size() - at)));
  }
  return Clock::now() - start;
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Clock::now() - start;
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string wav_path = "/work/shared/fixtures/audio/jfk.wav";
  double minutes = 60;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--wav") wav_path = argv[i + 1];
    if (flag == "--minutes") minutes = std::atof(argv[i + 1]);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }
  const Pcm pcm = read_wav16(wav_path);
  if (pcm.samples.empty() || pcm.rate_hz == 0) {
    std::fprintf(stderr, "cannot read %s as 16-bit PCM WAV\n", wav_path.c_str());
    return 1;
  }
  const std::vector<float> speech = to_48k(pcm);
  const double audio_secs = minutes * 60;
  std::printf("signal: %s (%.1f s at %u Hz) looped with 2 s pauses, %.0f min at 48 kHz\n",
              wav_path.c_str(), static_cast<double>(pcm.samples.size()) / pcm.rate_hz, pcm.rate_hz,
              minutes);

  const long rss_before_kib = max_rss_kib();
  // Continuous mode first, while the process holds little else: an hour-long recording in
  // memory, grown as it comes.
  {
    VadConfig config;
    config.enabled = false;
    config.max_recording_duration_secs = static_cast<std::uint64_t>(audio_secs);
    std::size_t wav_chars = 0;
    sp::ContinuousRecorder recorder(config, kRate,
                                    [&wav_chars](const std::string& name, const Json& payload) {
                                      if (name == "speech-detected")
                                        wav_chars = payload.get_ref<const std::string&>().size();
                                    });
    const std::vector<float> block_source = make_loop(speech, 0.001F, 1);
    const long rss_start_kib = max_rss_kib();
    std::size_t fed = 0;
    const double record = seconds_of([&] {
      while (fed < static_cast<std::size_t>(audio_secs) * kRate) {
        const std::size_t at = fed % (block_source.size() - kBlock);
        recorder.push(std::span(block_source).subspan(at, kBlock), fed / kRate);
        fed += kBlock;
      }
    });
    const std::size_t held = recorder.recorded_samples();
    const long rss_recorded_kib = max_rss_kib();
    const double finish = seconds_of([&] { recorder.finish(); });
    const long rss_finished_kib = max_rss_kib();
    std::printf(
        "continuous mode, %.0f s: %zu samples held (%.1f MiB of floats); peak RSS grew %.1f MiB "
        "while recording (%.2fx the samples), %.1f MiB more while finishing (WAV bytes and "
        "%.1f MB of Base64); recording %.2f s, finishing %.2f s\n",
        audio_secs, held, static_cast<double>(held) * 4 / 1048576.0,
        static_cast<double>(rss_recorded_kib - std::max(rss_start_kib, rss_before_kib)) / 1024,
        static_cast<double>(rss_recorded_kib - std::max(rss_start_kib, rss_before_kib)) * 1024 /
            (static_cast<double>(held) * 4),
        static_cast<double>(rss_finished_kib - rss_recorded_kib) / 1024,
        static_cast<double>(wav_chars) / 1e6, record, finish);
  }
  // Noise under the gate (RMS 0.001, a quiet room) and above it (0.004, a fan, a hum): the
  // gate's curve costs a power function per sample below its threshold.
  for (const float noise_rms : {0.001F, 0.004F}) {
    const std::vector<float> signal = make_loop(speech, noise_rms, minutes);
    std::vector<double> totals;
    Counts counts;
    for (int r = 0; r < runs; ++r) {
      counts = {};
      totals.push_back(run_vad(signal, counts));
    }
    std::sort(totals.begin(), totals.end());
    const double total = totals[totals.size() / 2];

    // Where the time goes: the gate alone over the hour, and the finishing chain (normalise,
    // WAV, Base64) over as much audio as the utterances held.
    std::vector<float> copy = signal;
    const double gate = seconds_of([&] {
      for (std::size_t at = 0; at < copy.size(); at += 1024) {
        sp::noise_gate(std::span(copy).subspan(at, std::min<std::size_t>(1024, copy.size() - at)),
                       0.003F);
      }
    });
    const std::size_t utterance_samples = counts.wav_chars / 4 * 3 / 2;
    std::vector<float> piece(speech.begin(), speech.end());
    std::size_t encoded = 0;
    const double finish = seconds_of([&] {
      while (encoded < utterance_samples) {
        auto wav = sp::finish_piece(piece, kRate, std::nullopt);
        encoded += piece.size();
        if (!wav.ok()) std::abort();
      }
    });
    // The same finishing with a normalised copy instead of in place, as it was first written.
    std::size_t encoded_copy = 0;
    const double finish_copy = seconds_of([&] {
      while (encoded_copy < utterance_samples) {
        const auto normalized = sp::normalize_audio_level(piece, sp::kNormalizeTarget);
        auto wav = sp::samples_to_wav_b64(kRate, normalized);
        encoded_copy += piece.size();
        if (!wav.ok()) std::abort();
      }
    });
    std::printf("  (finishing through a normalised copy: %.2f s)\n", finish_copy);
    std::printf(
        "VAD mode, noise RMS %.3f: %.2f s for %.0f s of audio = %.0fx real time "
        "(median of %d); %zu utterances, %zu discarded, %.1f MB of Base64 WAV\n"
        "  gate alone %.2f s (%.0fx); normalise+WAV+Base64 of the utterances' %.0f s: %.2f s\n",
        noise_rms, total, audio_secs, audio_secs / total, runs, counts.detected, counts.discarded,
        static_cast<double>(counts.wav_chars) / 1e6, gate, audio_secs / gate,
        static_cast<double>(encoded) / kRate, finish);
  }

  return 0;
}
