// The system-audio source's delivery: how late a sample that enters the sink reaches the capture
// task, and the fragment the server really grants. Run beside a private server:
//
//   tests/with_pulse.sh build/bench/bench_pulse_source [--clicks N] [--player-latency-ms MS]
//
// A playback stream of our own writes silence in real time with a 1 ms click every 200 ms. The
// moment a click enters the sink is the write time plus the playback latency the server reports
// just before the write; its arrival is when the consumer's read() first returns it after a
// wait(). Both clocks are this process's steady clock.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speaker/pulse/pulse_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  int clicks = 40;
  int player_latency_ms = 10;  // what a call application asks for; media players ask for 2000
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--clicks") == 0) clicks = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--player-latency-ms") == 0) {
      player_latency_ms = std::max(1, std::atoi(argv[i + 1]));
    }
  }

  auto backend = ostrel::speaker::pulse::make_pulse_backend();
  auto started = backend->start(std::nullopt);
  if (!started.ok()) {
    std::fprintf(stderr, "cannot start the capture: %s\n", started.error().c_str());
    return 1;
  }
  auto& stream = **started;
  const std::uint32_t rate = stream.sample_rate_hz();

  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;  // one per click heard
  std::vector<double> delivery_samples;     // samples per wake-up while the clicks play
  std::vector<double> idle_samples;         // the same before the playback opens
  std::atomic<bool> playing{false};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    std::vector<float> buffer(8192);
    bool in_click = false;
    while (!done) {
      if (stream.wait(100ms) != ostrel::speaker::SpeakerStream::Wait::ready) continue;
      const auto now = Clock::now();
      std::size_t delivered = 0;
      for (std::size_t n; (n = stream.read(buffer)) > 0;) {
        delivered += n;
        for (std::size_t i = 0; i < n; ++i) {
          const bool loud = buffer[i] > 0.5F;
          if (loud && !in_click) {
            std::lock_guard lock(mutex);
            arrivals.push_back(now);
          }
          in_click = loud;
        }
      }
      std::lock_guard lock(mutex);
      (playing ? delivery_samples : idle_samples).push_back(double(delivered));
    }
  });

  // The sink idles first (the monitor alone), then a playback stream joins it.
  std::this_thread::sleep_for(3s);
  {
    std::lock_guard lock(mutex);
    idle_samples.clear();  // a fresh null sink's first block is late and large
  }
  std::this_thread::sleep_for(2s);
  const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, 1};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(player_latency_ms) * 1000, &format));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* play = pa_simple_new(nullptr, "bench_pulse_source", PA_STREAM_PLAYBACK, nullptr,
                                  "clicks", &format, nullptr, &attr, &error);
  if (play == nullptr) {
    std::fprintf(stderr, "cannot open a playback stream: %s\n", pa_strerror(error));
    done = true;
    consumer.join();
    return 1;
  }

  playing = true;
  const std::size_t block = rate / 100;  // 10 ms
  std::vector<float> silence(block, 0.0F);
  std::vector<float> click(block, 0.0F);
  std::fill(click.begin(), click.begin() + static_cast<std::ptrdiff_t>(rate / 1000), 0.9F);
  std::vector<Clock::time_point> entered;
  for (int k = 0; k < clicks; ++k) {
    for (int i = 0; i < 20; ++i) pa_simple_write(play, silence.data(), block * 4, &error);
    const pa_usec_t latency_us = pa_simple_get_latency(play, &error);
    const auto now = Clock::now();
    pa_simple_write(play, click.data(), block * 4, &error);
    entered.push_back(now + std::chrono::microseconds(latency_us));
  }
  for (int i = 0; i < 50; ++i) pa_simple_write(play, silence.data(), block * 4, &error);
  pa_simple_drain(play, &error);
  std::this_thread::sleep_for(300ms);
  done = true;
  consumer.join();
  pa_simple_free(play);

  // Each arrival goes with the click that entered nearest before it (clicks are 200 ms apart);
  // an underrun of the playback can add or split a click, which then pairs with nothing.
  std::vector<double> latency_ms;
  {
    std::lock_guard lock(mutex);
    for (const auto& entry : entered) {
      const auto it = std::lower_bound(arrivals.begin(), arrivals.end(), entry - 100ms);
      if (it != arrivals.end() && *it < entry + 100ms) latency_ms.push_back(ms_between(entry, *it));
    }
  }
  std::printf("stream rate: %u Hz\n", rate);
  std::printf("clicks: %d played, %zu heard, %zu paired\n", clicks, arrivals.size(),
              latency_ms.size());
  std::printf("sink -> consumer latency: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
              percentile(latency_ms, 0.5), percentile(latency_ms, 0.9),
              percentile(latency_ms, 1.0));
  const double idle = percentile(idle_samples, 0.5);
  std::printf("idle sink: median %.0f samples (%.1f ms) per wake-up; %zu wake-ups in 2 s\n", idle,
              idle * 1000.0 / rate, idle_samples.size());
  const double fragment = percentile(delivery_samples, 0.5);
  std::printf("playing sink: median %.0f samples (%.1f ms) per wake-up; %zu wake-ups\n", fragment,
              fragment * 1000.0 / rate, delivery_samples.size());
  return latency_ms.empty() ? 1 : 0;
}
