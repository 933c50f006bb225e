#include "whisper/commands/commands.h"

#include <QByteArray>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bus/args.h"
#include "lib/app_paths.h"
#include "whisper/commands/audio.h"
#include "whisper/commands/catalogue.h"
#include "whisper/commands/model_file.h"
#include "whisper/commands/worker.h"
#include "whisper/engine/engine.h"

namespace ostrel::whisper {
namespace {

using bus::Args;
using bus::CallContext;
using bus::Runs;

// Diagnostic lines stay silent unless OSTREL_WHISPER_LOG is set.
void log_line(const std::string& line) {
  if (std::getenv("OSTREL_WHISPER_LOG") != nullptr) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string quoted(const std::string& id) { return "'" + id + "'"; }

Result<CatalogueModel> lookup(const std::string& id) {
  auto model = find_model(id);
  if (!model) return fail("Model " + quoted(id) + " not found");
  return *model;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Everything the rows share; destroyed with the table.
struct Runtime {
  Runtime(WhisperState& s, bus::EventChannel& e, ModelsDir dir, DownloadLimits limits)
      : state(s), events(e), models_dir(std::move(dir)), downloads(e, limits) {}
  WhisperState& state;
  bus::EventChannel& events;
  ModelsDir models_dir;
  Downloads downloads;
  Worker worker;  // after downloads: goes first, while the model's users are still there
};

Result<std::string> load_model(Runtime& rt, const std::string& id, const std::string& path) {
  std::lock_guard lock(rt.state.mutex);
  if (Status s = check_model_file(path); !s) return fail("Failed to load model: " + s.error());
  auto model = Model::load(path);
  if (!model.ok()) return fail("Failed to load model: " + model.error());
  rt.state.model = std::move(model).value();
  rt.state.active_model_id = id;
  return "Model " + quoted(id) + " loaded successfully";
}

Result<std::string> transcribe(Runtime& rt, const std::string& audio_base64) {
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(audio_base64),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return fail("Failed to decode audio: not standard base64");
  const QByteArray& bytes = *decoded;
  auto wav = read_wav(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!wav.ok()) return fail("Failed to read WAV: " + wav.error());
  const std::vector<float> samples = to_16k(wav->mono, wav->sample_rate);
  double rms = 0;
  if (too_quiet_or_short(samples, &rms)) {
    log_line("Skipping transcription: audio too quiet or too short (rms " + std::to_string(rms) +
             ", " + std::to_string(samples.size()) + " samples)");
    return std::string();
  }
  std::lock_guard lock(rt.state.mutex);
  log_line("Transcribing audio: " + std::to_string(samples.size()) +
           " samples, model: " + rt.state.active_model_id.value_or("none"));
  if (!rt.state.model) return fail("Whisper state not initialized");
  TranscribeOptions options;
  options.threads = default_thread_count();
  options.audio_ctx = audio_context_for(samples.size());
  auto text = rt.state.model->transcribe(samples, options);
  if (!text.ok()) return text.take_error();
  return clean_transcript(std::move(text).value());
}

Result<Json> as_json(Result<std::string> r) {
  if (!r.ok()) return r.take_error();
  return Json(std::move(r).value());
}

}  // namespace

ModelsDir app_models_dir() {
  return []() -> Result<std::string> {
    const AppPaths paths = app_paths();
    if (paths.data_dir.isEmpty()) {
      return fail("Failed to get app data directory: no data folder for this user");
    }
    const QString dir = paths.models_dir();
    if (!QDir().mkpath(dir)) {
      return fail("Failed to create models directory: cannot create " + dir.toStdString());
    }
    return dir.toStdString();
  };
}

void register_whisper_commands(bus::CommandTable& table, WhisperState& state,
                               bus::EventChannel& events, ModelsDir models_dir,
                               DownloadLimits limits) {
  auto rt = std::make_shared<Runtime>(state, events, std::move(models_dir), limits);
  const auto app = bus::kAppWindows;

  table.add("whisper_list_models", Runs::background, app,
            [rt](const CallContext&, const Json&) -> Result<Json> {
              auto dir = rt->models_dir();
              if (!dir.ok()) return dir.take_error();
              Json list = Json::array();
              for (const auto& model : catalogue()) {
                const std::string path = *dir + "/" + model.filename;
                // A part file has another name; a damaged or cut file does not count.
                const bool downloaded = exists(path) && check_model_file(path).ok();
                list.push_back(model_json(model, downloaded));
              }
              return list;
            });

  table.add_deferred("whisper_download_model", app,
                     [rt](const CallContext& c, const Json& json, bus::Completion done) {
                       Args args(c.command, json);
                       const auto id = args.required<std::string>("modelId");
                       if (!args.ok()) return done(args.error());
                       auto dir = rt->models_dir();
                       if (!dir.ok()) return done(dir.take_error());
                       auto model = lookup(id);
                       if (!model.ok()) return done(model.take_error());
                       const std::string path = *dir + "/" + model->filename;
                       if (exists(path) && !rt->downloads.is_downloading(id)) {
                         if (check_model_file(path).ok()) {
                           return done(Json("Model " + quoted(id) + " already downloaded"));
                         }
                         log_line("Model " + quoted(id) + " file is incomplete, re-downloading");
                         std::error_code ec;
                         std::filesystem::remove(path, ec);
                       }
                       rt->downloads.start(*model, *dir, [done](Result<std::string> r) {
                         done(as_json(std::move(r)));
                       });
                     });

  table.add("whisper_cancel_download", Runs::background, app,
            [rt](const CallContext&, const Json&) -> Result<Json> {
              log_line("Whisper download cancellation requested");
              rt->downloads.cancel_all();
              return Json("Download cancellation requested");
            });

  table.add("whisper_delete_model", Runs::background, app,
            [rt](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto id = args.required<std::string>("modelId");
              if (!args.ok()) return args.error();
              auto dir = rt->models_dir();
              if (!dir.ok()) return dir.take_error();
              auto model = lookup(id);
              if (!model.ok()) return model.take_error();
              const std::string path = *dir + "/" + model->filename;
              std::lock_guard lock(rt->state.mutex);
              if (rt->state.active_model_id == id) {
                return fail("Cannot delete model " + quoted(id) +
                            " while it is loaded. Unload it first.");
              }
              if (rt->downloads.is_downloading(id)) {
                return fail("Cannot delete model " + quoted(id) +
                            " while it is downloading. Cancel the download first.");
              }
              std::error_code ec;
              if (!exists(path)) return fail("Model " + quoted(id) + " was not downloaded");
              if (!std::filesystem::remove(path, ec) || ec) {
                return fail("Failed to delete model file: " +
                            (ec ? ec.message() : std::string("not removed")));
              }
              log_line("Model " + quoted(id) + " deleted");
              return Json("Model " + quoted(id) + " deleted successfully");
            });

  table.add("whisper_get_active_model", Runs::background, app,
            [rt](const CallContext&, const Json&) -> Result<Json> {
              std::lock_guard lock(rt->state.mutex);
              if (!rt->state.active_model_id) return Json(nullptr);
              return Json(*rt->state.active_model_id);
            });

  table.add_deferred(
      "whisper_load_model", app,
      [rt](const CallContext& c, const Json& json, bus::Completion done) {
        Args args(c.command, json);
        const auto id = args.required<std::string>("modelId");
        if (!args.ok()) return done(args.error());
        auto dir = rt->models_dir();
        if (!dir.ok()) return done(dir.take_error());
        auto model = lookup(id);
        if (!model.ok()) return done(model.take_error());
        const std::string path = *dir + "/" + model->filename;
        if (!exists(path)) {
          return done(fail("Model " + quoted(id) + " not downloaded. Please download it first."));
        }
        log_line("Loading model " + quoted(id) + " from " + path);
        rt->events.emit("whisper-loading", Json(id));
        // The worker's jobs see the runtime by address: it outlives them (its worker goes first).
        rt->worker.post([r = rt.get(), id, path, done] {
          auto loaded = load_model(*r, id, path);
          if (loaded.ok()) {
            r->events.emit("whisper-loaded", Json(id));
            log_line(*loaded);
          }
          done(as_json(std::move(loaded)));
        });
      });

  table.add_deferred("whisper_unload_model", app,
                     [rt](const CallContext&, const Json&, bus::Completion done) {
                       rt->worker.post([r = rt.get(), done] {
                         {
                           std::lock_guard lock(r->state.mutex);
                           r->state.model.reset();
                           r->state.active_model_id.reset();
                         }
                         done(Json("Model unloaded"));
                       });
                     });

  table.add_deferred(
      "whisper_transcribe", app,
      [rt](const CallContext& c, const Json& json, bus::Completion done) {
        Args args(c.command, json);
        auto audio = args.required<std::string>("audioBase64");
        (void)args.required<std::uint32_t>("sampleRate");  // the WAV header's rate is used
        if (!args.ok()) return done(args.error());
        rt->worker.post([r = rt.get(), audio = std::move(audio), done] {
          done(as_json(transcribe(*r, audio)));
        });
      });
}

}  // namespace ostrel::whisper
