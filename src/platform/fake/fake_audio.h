#pragma once
// A system-audio source in memory: the test feeds samples into a stream as the sound server
// would, ends it with a reason, and reads back whether the feature logic released it. Device
// lists are fixed lists. The wake-ups are real (a condition variable), so the capture task runs
// on its own thread exactly as against the server.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speaker/audio_source.h"

namespace ostrel::platform::fake {

// The producer side of one fake stream, kept by the backend. Any thread.
class FakeStreamFeed {
 public:
  void feed(std::span<const float> samples) {
    {
      std::lock_guard lock(mutex_);
      pending_.insert(pending_.end(), samples.begin(), samples.end());
    }
    cv_.notify_all();
  }
  // The stream ends by itself, as when the server or the device goes away; what was fed before
  // is still read first.
  void end(std::string reason) {
    {
      std::lock_guard lock(mutex_);
      end_reason_ = std::move(reason);
      ended_ = true;
    }
    cv_.notify_all();
  }
  // True once the consumer let the stream go (the capture released it).
  [[nodiscard]] bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  // Samples fed and not yet read.
  [[nodiscard]] std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  [[nodiscard]] std::optional<std::string> device() const { return device_; }

 private:
  friend class FakeSpeakerStream;
  friend class FakeAudioBackend;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<float> pending_;              // guarded by mutex_
  bool ended_ = false;                     // guarded by mutex_
  bool stopped_ = false;                   // guarded by mutex_
  bool released_ = false;                  // guarded by mutex_
  std::optional<std::string> end_reason_;  // guarded by mutex_
  std::optional<std::string> device_;      // written before the stream is handed out
};

class FakeSpeakerStream final : public speaker::SpeakerStream {
 public:
  FakeSpeakerStream(std::shared_ptr<FakeStreamFeed> feed, std::uint32_t rate_hz)
      : feed_(std::move(feed)), rate_hz_(rate_hz) {}
  FakeSpeakerStream(const FakeSpeakerStream&) = delete;
  FakeSpeakerStream& operator=(const FakeSpeakerStream&) = delete;
  ~FakeSpeakerStream() override {
    std::lock_guard lock(feed_->mutex_);
    feed_->released_ = true;
  }

  std::size_t read(std::span<float> out) override {
    std::lock_guard lock(feed_->mutex_);
    const std::size_t n = std::min(out.size(), feed_->pending_.size());
    std::copy_n(feed_->pending_.begin(), n, out.begin());
    feed_->pending_.erase(feed_->pending_.begin(),
                          feed_->pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  Wait wait(std::chrono::milliseconds max_wait_ms) override {
    std::unique_lock lock(feed_->mutex_);
    feed_->cv_.wait_for(lock, max_wait_ms, [this] {
      return !feed_->pending_.empty() || feed_->ended_ || feed_->stopped_;
    });
    if (feed_->stopped_) return feed_->pending_.empty() ? Wait::ended : Wait::ready;
    if (!feed_->pending_.empty()) return Wait::ready;
    return feed_->ended_ ? Wait::ended : Wait::timed_out;
  }

  [[nodiscard]] std::uint32_t sample_rate_hz() const override { return rate_hz_; }

  [[nodiscard]] std::optional<std::string> end_reason() const override {
    std::lock_guard lock(feed_->mutex_);
    if (feed_->stopped_) return std::nullopt;
    return feed_->end_reason_;
  }

  void request_stop() override {
    {
      std::lock_guard lock(feed_->mutex_);
      feed_->stopped_ = true;
    }
    feed_->cv_.notify_all();
  }

 private:
  std::shared_ptr<FakeStreamFeed> feed_;
  std::uint32_t rate_hz_;
};

// Settings are written by the test before the code under test runs; the list of streams is
// locked.
class FakeAudioBackend final : public speaker::AudioBackend {
 public:
  Result<std::vector<speaker::AudioDevice>> output_devices() override { return outputs; }
  Result<std::vector<speaker::AudioDevice>> input_devices() override { return inputs; }

  Result<std::unique_ptr<speaker::SpeakerStream>> start(
      std::optional<std::string> output_id) override {
    if (start_delay_ms.count() > 0) std::this_thread::sleep_for(start_delay_ms);
    if (!fail_with.empty()) return fail(fail_with);
    auto feed = std::make_shared<FakeStreamFeed>();
    feed->device_ = std::move(output_id);
    if (!initial.empty()) feed->feed(initial);
    if (end_after_initial) feed->end(*end_after_initial);
    {
      std::lock_guard lock(mutex_);
      feeds_.push_back(feed);
    }
    return std::unique_ptr<speaker::SpeakerStream>(
        std::make_unique<FakeSpeakerStream>(feed, rate_hz));
  }

  bool can_capture() override { return fail_with.empty(); }

  // The feed of the n-th stream started (0 first), or null.
  std::shared_ptr<FakeStreamFeed> feed(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return n < feeds_.size() ? feeds_[n] : nullptr;
  }
  std::size_t started() const {
    std::lock_guard lock(mutex_);
    return feeds_.size();
  }

  std::vector<speaker::AudioDevice> outputs{{"fake-speakers", "Fake Speakers", true},
                                            {"fake-hdmi", "Fake HDMI", false}};
  std::vector<speaker::AudioDevice> inputs{{"fake-mic", "Fake Microphone", true}};
  std::uint32_t rate_hz = 48000;
  std::string fail_with;                         // start() fails with this text
  std::chrono::milliseconds start_delay_ms{0};   // the server answering slowly
  std::vector<float> initial;                    // fed to every new stream at once
  std::optional<std::string> end_after_initial;  // ... which then ends with this reason

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeStreamFeed>> feeds_;  // guarded by mutex_
};

}  // namespace ostrel::platform::fake
