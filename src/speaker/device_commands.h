#pragma once
// The bus rows of the audio devices and of the system-audio permission: get_input_devices,
// get_output_devices, check_system_audio_access, request_system_audio_access,
// get_audio_sample_rate.

#include <functional>
#include <string>

#include "bus/command.h"
#include "bus/json.h"
#include "speaker/audio_source.h"

namespace ostrel::speaker {

// {"id", "name", "is_default"}, in that order.
Json device_json(const AudioDevice& device);

// `backend` may be null (no source on this platform): the lists and the rate then fail and the
// check answers false. Failures are also written to `log` (stderr when empty). The backend
// outlives the table. The device commands and the check run on the event loop: the backend
// bounds each of its waits, so none can hang it.
void register_audio_device_commands(bus::CommandTable& table, AudioBackend* backend,
                                    std::function<void(const std::string& line)> log = {});

}  // namespace ostrel::speaker
