#pragma once
// The bus rows of local speech recognition: whisper_list_models, whisper_download_model,
// whisper_cancel_download, whisper_delete_model, whisper_get_active_model, whisper_load_model,
// whisper_unload_model, whisper_transcribe.

#include <functional>
#include <string>

#include "bus/command.h"
#include "bus/event_channel.h"
#include "lib/result.h"
#include "lib/shared_state.h"
#include "whisper/commands/downloads.h"

namespace ostrel::whisper {

// The models folder, created with its parents when missing.
using ModelsDir = std::function<Result<std::string>()>;

// "<application data folder>/models".
ModelsDir app_models_dir();

// The rows keep the download thread and the inference worker alive; both end with the table.
// State and events outlive the table.
void register_whisper_commands(bus::CommandTable& table, WhisperState& state,
                               bus::EventChannel& events, ModelsDir models_dir = app_models_dir(),
                               DownloadLimits limits = {});

}  // namespace ostrel::whisper
