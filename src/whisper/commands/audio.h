#pragma once
// Audio handed to the model: WAV bytes to mono 16 kHz floats, the silence and length guards,
// and the clean-up of the model's text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace ostrel::whisper {

struct WavAudio {
  std::uint32_t sample_rate = 0;
  std::vector<float> mono;  // every channel averaged, in [-1, 1]
};

// PCM 8 (unsigned), 16, 24 and 32-bit integers, 32 and 64-bit floats, plain or extensible.
// The failure is the reason alone (the caller writes "Failed to read WAV: "). A data chunk
// longer than the file is read up to the last whole frame.
Result<WavAudio> read_wav(std::string_view bytes);

// Decimation by index to 16000 Hz: output i = input floor(ratio × i).
std::vector<float> to_16k(const std::vector<float>& samples, std::uint32_t sample_rate);

// Under 1600 samples or an RMS under 0.005: nothing worth transcribing.
bool too_quiet_or_short(const std::vector<float>& samples_16k, double* rms_out = nullptr);

// Trimmed, special tokens removed; empty for one byte or a "[_TT_" timestamp.
std::string clean_transcript(std::string text);

}  // namespace ostrel::whisper
