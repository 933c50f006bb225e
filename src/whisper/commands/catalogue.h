#pragma once
// The seven speech models offered, in order. OSTREL_WHISPER_CATALOGUE names a JSON file
// {"<id>": {"download_url": "...", "sha1": "..."}, ...} that replaces addresses and checksums
// (tests download from a local server); nothing else changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/json.h"

namespace ostrel::whisper {

struct CatalogueModel {
  std::string id;
  std::string name;
  std::string description;
  std::uint64_t size_bytes = 0;  // nominal: progress without a length, the free-space check
  std::string size_label;
  std::string download_url;
  std::string filename;
  std::string sha1;  // lower-case hex of the published file
};

// Read once (the environment file too) and kept.
const std::vector<CatalogueModel>& catalogue();
std::optional<CatalogueModel> find_model(const std::string& id);

// The listing's object, fields in order.
Json model_json(const CatalogueModel& model, bool is_downloaded);

}  // namespace ostrel::whisper
