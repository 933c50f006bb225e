#include "whisper/commands/catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace ostrel::whisper {
namespace {

constexpr const char* kBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

CatalogueModel entry(std::string id, std::string name, std::string description,
                     std::uint64_t size_bytes, std::string size_label, const std::string& file,
                     std::string sha1) {
  return CatalogueModel{std::move(id), std::move(name),       std::move(description),
                        size_bytes,    std::move(size_label), kBase + file,
                        file,          std::move(sha1)};
}

std::vector<CatalogueModel> build() {
  std::vector<CatalogueModel> models{
      entry("base.en", "Base English", "Fast, good accuracy for English. ~140MB", 140000000,
            "~140MB", "ggml-base.en.bin", "137c40403d78fd54d454da0f9bd998f78703390c"),
      entry("base", "Base Multilingual", "Fast, supports 99 languages. ~140MB", 140000000, "~140MB",
            "ggml-base.bin", "465707469ff3a37a2b9b8d8f89f2f99de7299dac"),
      entry("small.en", "Small English", "Better accuracy for English. ~460MB", 460000000, "~460MB",
            "ggml-small.en.bin", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"),
      entry("small", "Small Multilingual", "Better accuracy, supports 99 languages. ~460MB",
            460000000, "~460MB", "ggml-small.bin", "55356645c2b361a969dfd0ef2c5a50d530afd8d5"),
      entry("medium.en", "Medium English", "High accuracy for English. ~1.5GB", 1500000000,
            "~1.5GB", "ggml-medium.en.bin", "8c30f0e44ce9560643ebd10bbe50cd20eafd3723"),
      entry("medium", "Medium Multilingual", "High accuracy, supports 99 languages. ~1.5GB",
            1500000000, "~1.5GB", "ggml-medium.bin", "fd9727b6e1217c2f614f9b698455c4ffd82463b4"),
      entry("large-v3", "Large V3 (Multilingual)", "Highest accuracy, supports 99 languages. ~3GB",
            3000000000, "~3GB", "ggml-large-v3.bin", "ad82bf6a9043ceed055076d0fd39f5f186ff8062"),
  };
  const char* path = std::getenv("OSTREL_WHISPER_CATALOGUE");
  if (path == nullptr || *path == '\0') return models;
  std::ifstream in(path);
  const Json overrides = Json::parse(in, nullptr, false);
  if (!overrides.is_object()) {
    std::fprintf(stderr, "OSTREL_WHISPER_CATALOGUE: %s is not a JSON object; ignored\n", path);
    return models;
  }
  for (auto& model : models) {
    const auto it = overrides.find(model.id);
    if (it == overrides.end() || !it->is_object()) continue;
    if (auto url = it->find("download_url"); url != it->end() && url->is_string()) {
      model.download_url = url->get<std::string>();
    }
    if (auto sha = it->find("sha1"); sha != it->end() && sha->is_string()) {
      model.sha1 = sha->get<std::string>();
    }
  }
  return models;
}

}  // namespace

const std::vector<CatalogueModel>& catalogue() {
  static const std::vector<CatalogueModel> models = build();
  return models;
}

std::optional<CatalogueModel> find_model(const std::string& id) {
  for (const auto& model : catalogue()) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

Json model_json(const CatalogueModel& model, bool is_downloaded) {
  Json json = Json::object();
  json["id"] = model.id;
  json["name"] = model.name;
  json["description"] = model.description;
  json["size_bytes"] = model.size_bytes;
  json["size_label"] = model.size_label;
  json["download_url"] = model.download_url;
  json["filename"] = model.filename;
  json["is_downloaded"] = is_downloaded;
  return json;
}

}  // namespace ostrel::whisper
