#pragma once

// The least form shared by the loaders that read one record per sub-folder's
// "meta.json" (knowledge notes, saved videos, authors) or per list entry of a catalog
// file: camelCase or snake_case keys, the folder's name and path for a missing id and
// folder path, and the record's own reader; what it refuses is skipped.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "record_io/codec.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace::loaders {

// The meta document of one item folder, ready for the record reader.
Json folder_meta_value(const std::filesystem::path& folder, Json meta);

template <class Record>
std::vector<Record> records_from_folders(const std::filesystem::path& parent,
                                         std::string_view meta_file = "meta.json") {
  std::vector<Record> records;
  for (const auto& folder : sub_folders(parent)) {
    auto meta = read_json_file(folder / std::string(meta_file));
    if (!meta || !meta->is_object()) continue;
    if (auto record = record_io::from_value<Record>(folder_meta_value(folder, std::move(*meta)))) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

template <class Record>
std::vector<Record> records_from_list(const std::filesystem::path& file, std::string_view key) {
  std::vector<Record> records;
  for (Json& entry : list_in_file(file, key)) {
    if (auto record = record_io::from_value<Record>(with_camel_case_keys(std::move(entry)))) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

}  // namespace vantor::workspace::loaders
