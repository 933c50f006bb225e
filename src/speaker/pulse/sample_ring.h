#pragma once
// The path from the sound server's thread to the capture task: a fixed ring of float samples
// and the count of consecutive pushes that did not fit.
//
// Thread rule: SampleRing has one producer thread (push) and one consumer thread (pop); size()
// from either. Nothing allocates after construction. OverflowGuard belongs to the producer.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace ostrel::speaker::pulse {

// 131072 samples: about 2.7 s at 48000 Hz before a stalled consumer loses audio.
inline constexpr std::size_t kRingCapacitySamples = 131072;

class SampleRing {
 public:
  // `capacity` is rounded up to a power of two.
  explicit SampleRing(std::size_t capacity = kRingCapacitySamples)
      : capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 1))),
        mask_(capacity_ - 1),
        samples_(std::make_unique<float[]>(capacity_)) {}

  // Copies as many samples as fit; answers how many.
  std::size_t push(std::span<const float> in) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t count =
        std::min(in.size(), capacity_ - static_cast<std::size_t>(head - tail));
    copy_in(static_cast<std::size_t>(head) & mask_, in.first(count));
    head_.store(head + count, std::memory_order_release);
    return count;
  }

  // Moves up to out.size() samples out; answers how many.
  std::size_t pop(std::span<float> out) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::size_t count = std::min(out.size(), static_cast<std::size_t>(head - tail));
    copy_out(static_cast<std::size_t>(tail) & mask_, out.first(count));
    tail_.store(tail + count, std::memory_order_release);
    return count;
  }

  [[nodiscard]] std::size_t size() const {
    return static_cast<std::size_t>(head_.load(std::memory_order_acquire) -
                                    tail_.load(std::memory_order_acquire));
  }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  void copy_in(std::size_t at, std::span<const float> in) {
    const std::size_t first = std::min(in.size(), capacity_ - at);
    std::memcpy(&samples_[at], in.data(), first * sizeof(float));
    std::memcpy(&samples_[0], in.data() + first, (in.size() - first) * sizeof(float));
  }
  void copy_out(std::size_t at, std::span<float> out) {
    const std::size_t first = std::min(out.size(), capacity_ - at);
    std::memcpy(out.data(), &samples_[at], first * sizeof(float));
    std::memcpy(out.data() + first, &samples_[0], (out.size() - first) * sizeof(float));
  }

  std::size_t capacity_;
  std::size_t mask_;
  std::unique_ptr<float[]> samples_;
  // Monotonic counts of samples written and read; apart so the two threads do not share a line.
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

inline constexpr const char* kDropsWarning =
    "Warning: Audio buffer experiencing drops - system may be overloaded";
inline constexpr const char* kOverflowStop = "Critical: Audio buffer overflow - capture stopping";

// Consecutive pushes that lost samples: a warning on the 25th, the end of the capture on the
// 51st. A push that fits starts the count again.
class OverflowGuard {
 public:
  enum class Verdict : std::uint8_t { fine, warn, stop };

  Verdict after_push(bool all_fit) {
    if (all_fit) {
      drops_ = 0;
      return Verdict::fine;
    }
    const std::uint32_t previous = drops_++;
    if (drops_ > kStopAfter) return Verdict::stop;
    if (previous == kWarnAfter) return Verdict::warn;
    return Verdict::fine;
  }

  [[nodiscard]] std::uint32_t consecutive_drops() const { return drops_; }

 private:
  static constexpr std::uint32_t kWarnAfter = 24;
  static constexpr std::uint32_t kStopAfter = 50;
  std::uint32_t drops_ = 0;
};

}  // namespace ostrel::speaker::pulse
