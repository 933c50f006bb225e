#include "speaker/device_commands.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace ostrel::speaker {
namespace {

using Log = std::function<void(const std::string& line)>;

constexpr const char* kNoBackend = "no system-audio source on this platform";

Result<Json> device_list(AudioBackend* backend, bool output, const Log& log) {
  const std::string prefix =
      output ? "Failed to get output devices: " : "Failed to get input devices: ";
  if (backend == nullptr) {
    log(prefix + kNoBackend);
    return fail(prefix + kNoBackend);
  }
  auto devices = output ? backend->output_devices() : backend->input_devices();
  if (!devices.ok()) {
    log(prefix + devices.error());
    return fail(prefix + devices.error());
  }
  Json list = Json::array();
  for (const auto& device : *devices) list.push_back(device_json(device));
  return list;
}

}  // namespace

Json device_json(const AudioDevice& device) {
  Json json = Json::object();
  json["id"] = device.id;
  json["name"] = device.name;
  json["is_default"] = device.is_default;
  return json;
}

void register_audio_device_commands(bus::CommandTable& table, AudioBackend* backend, Log log) {
  if (!log) {
    log = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  }
  const auto app = bus::kAppWindows;
  table.add("get_input_devices", bus::Runs::main_thread, app,
            [backend, log](const bus::CallContext&, const Json&) {
              return device_list(backend, false, log);
            });
  table.add("get_output_devices", bus::Runs::main_thread, app,
            [backend, log](const bus::CallContext&, const Json&) {
              return device_list(backend, true, log);
            });
  // Whether the server answers and its default output can be recorded; never an error.
  table.add("check_system_audio_access", bus::Runs::main_thread, app,
            [backend](const bus::CallContext&, const Json&) -> Result<Json> {
              return Json(backend != nullptr && backend->can_capture());
            });
  // Recording what the machine plays needs no permission here: nothing to ask for.
  table.add("request_system_audio_access", bus::Runs::background, app,
            [](const bus::CallContext&, const Json&) -> Result<Json> { return Json(nullptr); });
  // The rate a capture of the default output would have: open one and let it go.
  table.add("get_audio_sample_rate", bus::Runs::main_thread, app,
            [backend, log](const bus::CallContext&, const Json&) -> Result<Json> {
              auto stream = backend != nullptr
                                ? backend->start(std::nullopt)
                                : Result<std::unique_ptr<SpeakerStream>>(fail(kNoBackend));
              if (!stream.ok()) {
                log("Failed to create speaker input: " + stream.error());
                return fail("Failed to access system audio: " + stream.error());
              }
              return Json((*stream)->sample_rate_hz());
            });
}

}  // namespace ostrel::speaker
