#include "cli_runtime/manifest_store.h"

#include <algorithm>
#include <utility>

#include "base/text_helpers.h"
#include "persistence/store_access.h"

namespace vantor::cli_runtime::manifest_store {
namespace {

using types::CliToolManifestRecord;
using types::CliToolRecord;

// Look-ups walk the list in stored order and copy the first match, so a list read
// from a file that holds duplicates answers its first record until it is re-sorted.
template <class Record, class Match>
std::optional<Record> first_match(const std::vector<Record>& records, Match match) {
  const auto found = std::find_if(records.begin(), records.end(), match);
  if (found == records.end()) return std::nullopt;
  return *found;
}

}  // namespace

Result<std::optional<CliToolRecord>> find_cli_tool_by_id(const AppState& state, std::string_view tool_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return first_match(store.cli_tools, [&](const CliToolRecord& tool) { return tool.id == tool_id; });
  });
}

Result<std::optional<CliToolRecord>> find_cli_tool_by_command(const AppState& state, std::string_view command) {
  const std::string_view wanted = trim_text(command);
  // A blank command names no tool; the store is not even consulted.
  if (wanted.empty()) return std::optional<CliToolRecord>{};
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return first_match(store.cli_tools, [&](const CliToolRecord& tool) {
      return tool.executable == wanted || tool.name == wanted;
    });
  });
}

Result<std::vector<CliToolRecord>> list_cli_tool_records(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.cli_tools; });
}

Result<CliToolRecord> upsert_cli_tool_record(AppState& state, CliToolRecord record) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<CliToolRecord> {
    auto& tools = store.cli_tools;
    const auto existing =
        std::find_if(tools.begin(), tools.end(), [&](const CliToolRecord& tool) { return tool.id == record.id; });
    CliToolRecord stored = record;
    if (existing != tools.end()) {
      *existing = std::move(record);
    } else {
      tools.push_back(std::move(record));
    }
    std::stable_sort(tools.begin(), tools.end(),
                     [](const CliToolRecord& a, const CliToolRecord& b) { return a.id < b.id; });
    return stored;
  });
}

Result<std::optional<CliToolManifestRecord>> find_cli_tool_manifest_by_tool_id(const AppState& state,
                                                                               std::string_view tool_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return first_match(store.cli_manifests,
                       [&](const CliToolManifestRecord& manifest) { return manifest.tool_id == tool_id; });
  });
}

Result<CliToolManifestRecord> upsert_cli_tool_manifest(AppState& state, CliToolManifestRecord manifest) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<CliToolManifestRecord> {
    auto& manifests = store.cli_manifests;
    // One manifest per tool: the first record that shares either the id or the tool
    // is the one replaced.
    const auto existing = std::find_if(manifests.begin(), manifests.end(), [&](const CliToolManifestRecord& stored) {
      return stored.id == manifest.id || stored.tool_id == manifest.tool_id;
    });
    CliToolManifestRecord stored = manifest;
    if (existing != manifests.end()) {
      *existing = std::move(manifest);
    } else {
      manifests.push_back(std::move(manifest));
    }
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const CliToolManifestRecord& a, const CliToolManifestRecord& b) {
                       return a.tool_id < b.tool_id;
                     });
    return stored;
  });
}

}  // namespace vantor::cli_runtime::manifest_store
