#include "speaker/commands/encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/png.h"

namespace ostrel::speaker {
namespace {

constexpr std::size_t kWavHeaderBytes = 44;
constexpr float kOneThird = 1.0F / 3.0F;  // the float nearest to one third

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8U);
  at[2] = static_cast<std::uint8_t>(v >> 16U);
  at[3] = static_cast<std::uint8_t>(v >> 24U);
}

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8U);
}

float rms_of(std::span<const float> samples) {
  float sum = 0.0F;
  for (const float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace

void noise_gate(std::span<float> samples, float threshold) {
  for (float& x : samples) {
    const float magnitude = std::fabs(x);
    if (magnitude < threshold) x *= std::pow(magnitude / threshold, kOneThird);
  }
}

void normalize_in_place(std::span<float> samples, float target_level) {
  if (samples.empty()) return;
  const float rms = rms_of(samples);
  if (!(rms >= 0.001F)) return;
  const float gain = std::min(target_level / rms, 10.0F);
  for (float& x : samples) {
    const float y = x * gain;
    const float magnitude = std::fabs(y);
    x = magnitude > 1.0F ? std::copysign(1.0F - std::exp(-magnitude), y) : y;
  }
}

std::vector<float> normalize_audio_level(std::span<const float> samples, float target_level) {
  std::vector<float> out(samples.begin(), samples.end());
  normalize_in_place(out, target_level);
  return out;
}

Result<std::vector<std::uint8_t>> samples_to_wav(std::uint32_t sample_rate_hz,
                                                 std::span<const float> samples, const Log& log) {
  if (sample_rate_hz < kMinSampleRateHz || sample_rate_hz > kMaxSampleRateHz) {
    if (log) log("Invalid sample rate: " + std::to_string(sample_rate_hz));
    return fail("Invalid sample rate: " + std::to_string(sample_rate_hz) +
                ". Expected 8000-96000 Hz");
  }
  if (samples.empty()) return fail("Empty audio buffer");
  // The RIFF size fields are 32-bit.
  constexpr std::size_t kMaxSamples = (0xFFFFFFFFULL - kWavHeaderBytes) / 2;
  if (samples.size() > kMaxSamples) return fail("Audio too long for a WAV file");

  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav(kWavHeaderBytes + data_bytes);
  std::uint8_t* h = wav.data();
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, static_cast<std::uint32_t>(wav.size() - 8));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 1);
  put_u32(h + 24, sample_rate_hz);
  put_u32(h + 28, sample_rate_hz * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);

  std::uint8_t* out = h + kWavHeaderBytes;
  for (const float x : samples) {
    // A NaN or an infinity has no 16-bit value: silence.
    const float clamped = std::isfinite(x) ? std::clamp(x, -1.0F, 1.0F) : 0.0F;
    const auto v = static_cast<std::int16_t>(clamped * 32767.0F);
    put_u16(out, static_cast<std::uint16_t>(v));
    out += 2;
  }
  return wav;
}

Result<std::string> samples_to_wav_b64(std::uint32_t sample_rate_hz, std::span<const float> samples,
                                       const Log& log) {
  auto wav = samples_to_wav(sample_rate_hz, samples, log);
  if (!wav.ok()) return wav.take_error();
  return capture::base64_encode(*wav);
}

Result<std::string> finish_piece(std::span<float> samples, std::uint32_t sample_rate_hz,
                                 std::optional<float> gate_threshold, const Log& log) {
  if (gate_threshold) noise_gate(samples, *gate_threshold);
  normalize_in_place(samples, kNormalizeTarget);
  return samples_to_wav_b64(sample_rate_hz, samples, log);
}

}  // namespace ostrel::speaker
