#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "record_io/codec.h"

namespace vantor::persistence {

// The list under `key` of a workspace file that holds {key: [...]} (memory/catalog.json,
// memory/history.json). A missing file, or one without the list, gives an empty list. A
// file that is not whole JSON (cut short, garbage part way) gives the entries that stand
// whole before the damage; it is copied aside as "<name>.corrupt-<ms>" (the next write of
// the list replaces it) and the damage is told once per state of the file. `damaged`,
// when given, is set when the file was damaged (and left alone otherwise).
std::vector<Json> read_workspace_list(const std::filesystem::path& file, std::string_view key,
                                      bool* damaged = nullptr);

// The whole text of a workspace list file, when it is UTF-8 of the form {"<key>": [...]}
// with no other member: the list's own text. None otherwise (missing, damaged, another
// form), which `read_workspace_list` then reads and tells.
std::optional<std::string> sole_workspace_list_text(const std::filesystem::path& file, std::string_view key);

// The entries of `read_workspace_list` that read as `Record`. A file that is whole is
// read straight into the records, without a JSON value of each first (a list of tens of
// thousands of memories reads in a fraction of the time); any other is read as entries.
template <class Record>
std::vector<Record> read_workspace_records(const std::filesystem::path& file, std::string_view key) {
  if (auto list = sole_workspace_list_text(file, key)) {
    if (auto read = record_io::from_text<std::vector<Record>>(*list)) return std::move(*read);
  }
  std::vector<Record> records;
  for (const Json& entry : read_workspace_list(file, key)) {
    if (auto record = record_io::from_value<Record>(entry)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace vantor::persistence
