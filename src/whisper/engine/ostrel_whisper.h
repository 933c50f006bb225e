#pragma once
// C ABI of the Rust whisper engine (src/whisper/engine/src/lib.rs).
// Thread rule: a model handle is used by one thread at a time; the last error is per thread.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OstrelWhisperModel OstrelWhisperModel;

const char* ostrel_whisper_last_error(void);
OstrelWhisperModel* ostrel_whisper_load(const char* path);
int ostrel_whisper_transcribe(OstrelWhisperModel* model, const float* samples, size_t sample_count,
                              const char* language, int threads, int audio_ctx, char** text_out);
void ostrel_whisper_free_text(char* text);
void ostrel_whisper_free(OstrelWhisperModel* model);

#ifdef __cplusplus
}
#endif
