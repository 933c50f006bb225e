#include "speaker/commands/segmenter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::speaker {
namespace {

constexpr std::size_t kMaxUtteranceSecs = 30;
constexpr std::size_t kKeptSilenceHundredths = 15;  // 150 ms of trailing silence stay

void append(std::vector<float>& to, std::span<const float> from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VAD mode

VadSegmenter::VadSegmenter(const VadConfig& config, std::uint32_t sample_rate_hz, Emit emit,
                           Log log)
    : config_(config),
      rate_hz_(sample_rate_hz),
      emit_(std::move(emit)),
      log_(std::move(log)),
      hop_(static_cast<std::size_t>(config.hop_size)),
      limit_samples_(static_cast<std::size_t>(sample_rate_hz) * kMaxUtteranceSecs),
      pre_roll_(static_cast<std::size_t>(config.pre_speech_chunks)) {
  chunk_.reserve(hop_);
}

void VadSegmenter::push(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::size_t take = std::min(hop_ - chunk_.size(), samples.size());
    append(chunk_, samples.first(take));
    samples = samples.subspan(take);
    if (chunk_.size() == hop_) {
      on_chunk();
      chunk_.clear();
    }
  }
}

void VadSegmenter::on_chunk() {
  noise_gate(chunk_, config_.noise_gate_threshold);
  float sum_squares = 0.0F;
  float peak = 0.0F;
  for (const float x : chunk_) {
    sum_squares += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  const float rms = std::sqrt(sum_squares / static_cast<float>(chunk_.size()));
  const bool speech = rms > config_.sensitivity_rms || peak > config_.peak_threshold;

  if (speech) {
    if (!in_speech_) {
      in_speech_ = true;
      speech_ = 0;
      for (std::size_t k = 0; k < pre_count_; ++k) {
        append(utterance_, pre_roll_[(pre_head_ + k) % pre_roll_.size()]);
      }
      pre_head_ = 0;
      pre_count_ = 0;
      emit_("speech-start", nullptr);
    }
    ++speech_;
    append(utterance_, chunk_);
    silence_ = 0;
    if (utterance_.size() > limit_samples_) {
      // A failure here is dropped: the next chunk opens a new utterance anyway.
      auto wav = finish_piece(utterance_, rate_hz_, std::nullopt, log_);
      if (wav.ok()) emit_("speech-detected", std::move(wav).value());
      reset_utterance();
    }
    return;
  }
  if (in_speech_) {
    ++silence_;
    append(utterance_, chunk_);
    if (silence_ >= config_.silence_chunks) end_utterance();
    return;
  }
  remember_silence();
}

void VadSegmenter::remember_silence() {
  const std::size_t slots = pre_roll_.size();
  if (slots == 0) return;
  std::size_t slot = 0;
  if (pre_count_ < slots) {
    slot = (pre_head_ + pre_count_) % slots;
    ++pre_count_;
  } else {
    slot = pre_head_;
    pre_head_ = (pre_head_ + 1) % slots;
  }
  pre_roll_[slot].assign(chunk_.begin(), chunk_.end());
}

void VadSegmenter::end_utterance() {
  if (speech_ < config_.min_speech_chunks || utterance_.empty()) {
    emit_("speech-discarded", kTooShort);
    reset_utterance();
    return;
  }
  const std::uint64_t trailing = silence_ * config_.hop_size;
  const std::uint64_t keep = static_cast<std::uint64_t>(rate_hz_) * kKeptSilenceHundredths / 100;
  const std::uint64_t cut = trailing > keep ? trailing - keep : 0;
  if (cut < utterance_.size()) utterance_.resize(utterance_.size() - cut);

  auto wav = finish_piece(utterance_, rate_hz_, std::nullopt, log_);
  if (wav.ok()) {
    emit_("speech-detected", std::move(wav).value());
  } else {
    if (log_) log_("Failed to encode speech to WAV");
    emit_("audio-encoding-error", "Failed to encode speech");
  }
  reset_utterance();
}

void VadSegmenter::reset_utterance() {
  utterance_.clear();
  in_speech_ = false;
  silence_ = 0;
  speech_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Continuous mode

ContinuousRecorder::ContinuousRecorder(const VadConfig& config, std::uint32_t sample_rate_hz,
                                       Emit emit, Log log)
    : config_(config),
      rate_hz_(sample_rate_hz),
      emit_(std::move(emit)),
      log_(std::move(log)),
      // A limit of 0 s still records the sample that reaches it.
      limit_samples_(
          std::max<std::uint64_t>(config.max_recording_duration_secs * sample_rate_hz, 1)) {}

void ContinuousRecorder::begin() {
  emit_("continuous-recording-start", config_.max_recording_duration_secs);
}

bool ContinuousRecorder::push(std::span<const float> samples, std::uint64_t elapsed_secs) {
  while (!samples.empty()) {
    const std::uint64_t size = recording_.size();
    if (size >= limit_samples_) return false;
    const std::uint64_t to_second = rate_hz_ - size % rate_hz_;
    const auto take = static_cast<std::size_t>(
        std::min<std::uint64_t>({samples.size(), to_second, limit_samples_ - size}));
    append(recording_, samples.first(take));
    samples = samples.subspan(take);
    if (recording_.size() % rate_hz_ == 0) emit_("recording-progress", elapsed_secs);
  }
  return recording_.size() < limit_samples_;
}

void ContinuousRecorder::finish() {
  if (recording_.empty()) {
    if (log_) log_("No audio captured in continuous mode");
    emit_("audio-encoding-error", "No audio recorded");
  } else {
    auto wav = finish_piece(recording_, rate_hz_, config_.noise_gate_threshold, log_);
    if (wav.ok()) {
      emit_("speech-detected", std::move(wav).value());
    } else {
      if (log_) log_("Failed to encode continuous audio: " + wav.error());
      emit_("audio-encoding-error", wav.error());
    }
  }
  std::vector<float>().swap(recording_);
  emit_("continuous-recording-stopped", nullptr);
}

// ---------------------------------------------------------------------------------------------
// Listen mode

ListenChunker::ListenChunker(const ListenConfig& config, std::uint32_t sample_rate_hz, Emit emit,
                             Log log)
    : config_(config),
      rate_hz_(sample_rate_hz),
      emit_(std::move(emit)),
      log_(std::move(log)),
      chunk_samples_(static_cast<std::size_t>(config.chunk_duration_secs * sample_rate_hz)),
      interval_samples_(static_cast<std::size_t>(config.chunk_interval_secs * sample_rate_hz)) {}

void ListenChunker::begin() { emit_("listen-recording-start", config_.chunk_interval_secs); }

void ListenChunker::push(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::size_t to_second = rate_hz_ - static_cast<std::size_t>(total_ % rate_hz_);
    const std::size_t take =
        std::min({samples.size(), to_second, interval_samples_ - since_chunk_});
    append(buffer_, samples.first(take));
    samples = samples.subspan(take);
    total_ += take;
    since_chunk_ += take;
    // Only the newest chunk is ever sent; trimming to it when twice as much is held keeps the
    // trimming rare.
    if (buffer_.size() > 2 * chunk_samples_) {
      buffer_.erase(buffer_.begin(),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() - chunk_samples_));
    }
    if (total_ % rate_hz_ == 0) emit_("listen-recording-progress", total_ / rate_hz_);
    // Counted since the last chunk rather than by what is held, so an interval longer than two
    // chunks still sends one.
    if (since_chunk_ >= interval_samples_) emit_chunk();
  }
}

void ListenChunker::emit_chunk() {
  const std::size_t take = std::min(buffer_.size(), chunk_samples_);
  std::span<float> newest(buffer_.data() + (buffer_.size() - take), take);
  auto wav = finish_piece(newest, rate_hz_, kListenGateThreshold, log_);
  if (wav.ok()) {
    emit_("listen-audio-chunk", std::move(wav).value());
  } else if (log_) {
    log_("Failed to encode listen chunk: " + wav.error());
  }
  buffer_.clear();
  since_chunk_ = 0;
}

void ListenChunker::finish() {
  if (!buffer_.empty()) emit_chunk();
  emit_("listen-capture-stopped", nullptr);
}

}  // namespace ostrel::speaker
