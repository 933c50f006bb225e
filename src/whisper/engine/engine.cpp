#include "whisper/engine/engine.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "whisper/engine/ostrel_whisper.h"

namespace ostrel::whisper {

void Model::Free::operator()(OstrelWhisperModel* model) const { ostrel_whisper_free(model); }

namespace {

// The engine's compute kernels are built for x86-64 with AVX2, FMA, F16C and BMI2 (whisper.cpp's
// portable default), not for the build machine. On an older processor they would end the
// process with an illegal instruction, so loading refuses first. Nothing of the engine runs
// before a load.
std::optional<std::string> missing_cpu_features() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  std::string missing;
  const auto need = [&missing](bool have, const char* name) {
    if (!have) missing += missing.empty() ? name : std::string(", ") + name;
  };
  need(__builtin_cpu_supports("avx") != 0, "AVX");
  need(__builtin_cpu_supports("avx2") != 0, "AVX2");
  need(__builtin_cpu_supports("fma") != 0, "FMA");
  need(__builtin_cpu_supports("bmi2") != 0, "BMI2");
  need(__builtin_cpu_supports("sse4.2") != 0, "SSE4.2");
  // f16c has no name in older compilers' list; AVX2 processors without it do not exist.
  if (!missing.empty()) return missing;
#endif
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<Model>> Model::load(const std::string& path) {
  if (auto missing = missing_cpu_features()) {
    return fail("this processor lacks " + *missing + ", which the speech engine needs");
  }
  OstrelWhisperModel* handle = ostrel_whisper_load(path.c_str());
  if (handle == nullptr) return fail(ostrel_whisper_last_error());
  return std::shared_ptr<Model>(new Model(handle));
}

Result<std::string> Model::transcribe(const std::vector<float>& samples_16k,
                                      const TranscribeOptions& options) {
  char* text = nullptr;
  const int rc = ostrel_whisper_transcribe(handle_.get(), samples_16k.data(), samples_16k.size(),
                                           options.language ? options.language->c_str() : nullptr,
                                           options.threads, options.audio_ctx, &text);
  if (rc != 0) return fail(ostrel_whisper_last_error());
  std::string out = text != nullptr ? text : "";
  ostrel_whisper_free_text(text);
  return out;
}

namespace {

int physical_cores() {
  // Pairs of (physical id, core id) name one core; hyper-threads repeat them.
  std::ifstream info("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string line;
  std::string physical = "0";
  while (std::getline(info, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (key == "physical id") physical = value;
    if (key == "core id") cores.emplace(physical, value);
  }
  if (!cores.empty()) return static_cast<int>(cores.size());
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

}  // namespace

int default_thread_count() {
  if (const char* env = std::getenv("OSTREL_WHISPER_THREADS"); env != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n >= 1 && n <= 64) return static_cast<int>(n);
  }
  static const int cores = physical_cores();
  return std::clamp(cores, 1, 8);
}

int audio_context_for(std::size_t sample_count_16k) {
  constexpr std::size_t kPerSecond = 50;
  constexpr std::size_t kMargin = 64;
  const std::size_t wanted = sample_count_16k * kPerSecond / 16000 + kMargin;
  return static_cast<int>(std::clamp<std::size_t>(wanted, 384, 1500));
}

}  // namespace ostrel::whisper
