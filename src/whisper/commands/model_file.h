#pragma once
// The structure of a whisper.cpp ggml model file, checked before the engine sees it: the engine
// loads a truncated file and then aborts the whole process on its first transcription.

#include <cstdint>
#include <string>

#include "lib/result.h"

namespace ostrel::whisper {

// Magic, hyper-parameters, mel filters and vocabulary complete; every tensor's header readable,
// of a known type, and its data inside the file; the last tensor ends exactly at the end of the
// file. A file without tensors (the engine's test models) passes. The failure says what is wrong.
Status check_model_file(const std::string& path);

}  // namespace ostrel::whisper
