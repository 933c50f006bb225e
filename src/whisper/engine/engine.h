#pragma once
// The whisper engine seen from C++: a loaded model and its transcription.
// Thread rule: a Model is used by one thread at a time (WhisperState::mutex serialises it).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

struct OstrelWhisperModel;

namespace ostrel::whisper {

struct TranscribeOptions {
  std::optional<std::string> language;  // nothing: detected (English-only models: "en")
  int threads = 0;                      // 0: the library's default
  int audio_ctx = 0;                    // 0: the model's full context (1500)
};

class Model {
 public:
  // The engine's own error text on failure (the caller adds "Failed to load model: ").
  static Result<std::shared_ptr<Model>> load(const std::string& path);

  // The segments' texts, each followed by one space; failures carry the engine's full text
  // ("Transcription failed: ...").
  Result<std::string> transcribe(const std::vector<float>& samples_16k,
                                 const TranscribeOptions& options);

 private:
  struct Free {
    void operator()(OstrelWhisperModel* model) const;
  };
  explicit Model(OstrelWhisperModel* handle) : handle_(handle) {}
  std::unique_ptr<OstrelWhisperModel, Free> handle_;
};

// Physical cores, at most 8; OSTREL_WHISPER_THREADS (1..64) overrides.
int default_thread_count();

// About 50 encoder positions a second plus a margin, within [384, 1500].
int audio_context_for(std::size_t sample_count_16k);

}  // namespace ostrel::whisper
