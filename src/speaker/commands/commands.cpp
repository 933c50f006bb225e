#include "speaker/commands/commands.h"

#include <cstdio>
#include <memory>

#include "bus/args.h"
#include "speaker/commands/capture.h"

namespace ostrel::speaker {
namespace {

using bus::Args;
using bus::CallContext;
using bus::Runs;

constexpr auto done = bus::null_or_error;

}  // namespace

void register_capture_commands(bus::CommandTable& table, AudioState& state,
                               bus::EventChannel& events, AudioBackend* backend) {
  auto deps = std::make_shared<const CaptureDeps>(CaptureDeps{
      state, backend,
      [&events](const std::string& name, Json payload) { events.emit(name, std::move(payload)); },
      [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      }});
  const auto app = bus::kAppWindows;

  table.add(
      "start_system_audio_capture", Runs::background, app,
      [deps](const CallContext& c, const Json& json) -> Result<Json> {
        Args args(c.command, json);
        auto vad_config = args.optional<VadConfig>("vadConfig");
        auto device_id = args.optional<std::string>("deviceId");
        if (!args.ok()) return args.error();
        return done(start_system_audio_capture(*deps, std::move(vad_config), std::move(device_id)));
      });
  table.add("start_listen_capture", Runs::background, app,
            [deps](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto config = args.required<ListenConfig>("config");
              auto device_id = args.optional<std::string>("deviceId");
              if (!args.ok()) return args.error();
              return done(start_listen_capture(*deps, config, std::move(device_id)));
            });
  table.add("stop_system_audio_capture", Runs::background, app,
            [deps](const CallContext&, const Json&) -> Result<Json> {
              return done(stop_system_audio_capture(*deps));
            });
  table.add("manual_stop_continuous", Runs::background, app,
            [deps](const CallContext&, const Json&) -> Result<Json> {
              manual_stop(*deps, CaptureMode::continuous);
              return Json(nullptr);
            });
  table.add("manual_stop_listen", Runs::background, app,
            [deps](const CallContext&, const Json&) -> Result<Json> {
              manual_stop(*deps, CaptureMode::listen);
              return Json(nullptr);
            });
  table.add("get_vad_config", Runs::background, app,
            [deps](const CallContext&, const Json&) -> Result<Json> {
              return to_json(get_vad_config(deps->state));
            });
  table.add("update_vad_config", Runs::background, app,
            [deps](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto config = args.required<VadConfig>("config");
              if (!args.ok()) return args.error();
              return done(update_vad_config(deps->state, config));
            });
  table.add("get_capture_status", Runs::background, app,
            [deps](const CallContext&, const Json&) -> Result<Json> {
              return Json(get_capture_status(deps->state));
            });
}

}  // namespace ostrel::speaker
