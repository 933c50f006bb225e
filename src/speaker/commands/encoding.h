#pragma once
// The finishing chain of every captured piece: noise gate, level normalisation and the mono
// 16-bit WAV in Base64 that leaves the core. Pure functions, safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace ostrel::speaker {

// One diagnostic line; empty means nowhere.
using Log = std::function<void(const std::string& line)>;

inline constexpr float kNormalizeTarget = 0.1F;
inline constexpr std::uint32_t kMinSampleRateHz = 8000;
inline constexpr std::uint32_t kMaxSampleRateHz = 96000;

// Samples with |x| < threshold become x * (|x| / threshold)^(1/3); the others stay. In place.
void noise_gate(std::span<float> samples, float threshold);

// A copy brought to `target_level` RMS (gain capped at 10), values beyond full scale bent back
// by a soft limiter; near silence (RMS below 0.001) is returned unchanged.
std::vector<float> normalize_audio_level(std::span<const float> samples, float target_level);

// The same, on the samples themselves (for a piece that is not needed afterwards).
void normalize_in_place(std::span<float> samples, float target_level);

// The 44-byte header and the samples (clamped to +-1, NaN and infinities as 0).
Result<std::vector<std::uint8_t>> samples_to_wav(std::uint32_t sample_rate_hz,
                                                 std::span<const float> samples,
                                                 const Log& log = {});

// The same WAV file in standard Base64.
Result<std::string> samples_to_wav_b64(std::uint32_t sample_rate_hz, std::span<const float> samples,
                                       const Log& log = {});

// Gate and normalise in place (the gate skipped without a threshold: the samples were gated
// already), then encode. Leaves the samples changed.
Result<std::string> finish_piece(std::span<float> samples, std::uint32_t sample_rate_hz,
                                 std::optional<float> gate_threshold, const Log& log = {});

}  // namespace ostrel::speaker
