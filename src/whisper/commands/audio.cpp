#include "whisper/commands/audio.h"

#include <cmath>
#include <cstring>

namespace ostrel::whisper {
namespace {

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t le16(const char* p) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, 2);
  return v;
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

float sample_at(const char* p, std::uint16_t format, std::uint16_t bits) {
  if (format == kFloat) {
    if (bits == 32) {
      float f = 0;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d = 0;
    std::memcpy(&d, p, 8);
    return static_cast<float>(d);
  }
  switch (bits) {
    case 8:
      return (static_cast<float>(static_cast<std::uint8_t>(*p)) - 128.0F) / 128.0F;
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32767.0F;
    case 24: {
      const auto u = static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[0])) |
                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[1])) << 8 |
                     static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[2])) << 16;
      const auto s = static_cast<std::int32_t>(u << 8) >> 8;
      return static_cast<float>(s) / 8388607.0F;
    }
    default:
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) /
                                2147483647.0);
  }
}

}  // namespace

Result<WavAudio> read_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return fail("not a RIFF WAVE file");
  }
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  bool have_fmt = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(pos, 4);
    const std::uint64_t size = le32(bytes.data() + pos + 4);
    const std::size_t body = pos + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > bytes.size()) return fail("truncated fmt chunk");
      const char* f = bytes.data() + body;
      format = le16(f);
      channels = le16(f + 2);
      rate = le32(f + 4);
      bits = le16(f + 14);
      if (format == kExtensible) {
        if (size < 40 || body + 40 > bytes.size()) return fail("truncated fmt chunk");
        format = le16(f + 24);  // the sub-format GUID starts with the format code
      }
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return fail("data chunk before fmt chunk");
      if (channels == 0) return fail("no channels");
      if (rate == 0) return fail("sample rate is 0");
      const bool pcm_ok = format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool float_ok = format == kFloat && (bits == 32 || bits == 64);
      if (!pcm_ok && !float_ok) {
        return fail("unsupported sample format " + std::to_string(format) + " with " +
                    std::to_string(bits) + " bits");
      }
      const std::size_t width = bits / 8;
      const std::size_t frame = width * channels;
      const std::uint64_t available = std::min<std::uint64_t>(size, bytes.size() - body);
      const std::size_t frames = available / frame;
      WavAudio out;
      out.sample_rate = rate;
      out.mono.resize(frames);
      const char* p = bytes.data() + body;
      for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (std::uint16_t c = 0; c < channels; ++c) {
          sum += sample_at(p + i * frame + c * width, format, bits);
        }
        out.mono[i] = static_cast<float>(sum / channels);
      }
      return out;
    }
    pos = body + size + (size & 1U);
  }
  if (!have_fmt) return fail("no fmt chunk");
  return fail("no data chunk");
}

std::vector<float> to_16k(const std::vector<float>& samples, std::uint32_t sample_rate) {
  if (sample_rate == 16000 || sample_rate == 0) return samples;
  const double ratio = sample_rate / 16000.0;
  const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(samples.size()) / ratio));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto src = static_cast<std::size_t>(std::floor(ratio * static_cast<double>(i)));
    out[i] = src < samples.size() ? samples[src] : 0.0F;
  }
  return out;
}

bool too_quiet_or_short(const std::vector<float>& samples_16k, double* rms_out) {
  double sum = 0;
  for (const float s : samples_16k) sum += static_cast<double>(s) * s;
  const double rms = samples_16k.empty() ? 0.0 : std::sqrt(sum / samples_16k.size());
  if (rms_out != nullptr) *rms_out = rms;
  return rms < 0.005 || samples_16k.size() < 1600;
}

namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string clean_transcript(std::string text) {
  text = trim(text);
  for (const char* token : {"[_BEG_]", "[_SOT_]", "[_EOT_]"}) {
    const std::size_t len = std::strlen(token);
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.erase(at, len);
    }
  }
  text = trim(text);
  if (text.size() <= 1 || text.rfind("[_TT_", 0) == 0) return {};
  return text;
}

}  // namespace ostrel::whisper
