#include "cli_runtime/environment_store.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "workspace/workspace.h"

namespace vantor::cli_runtime::environment_store {
namespace {

using types::CliEnvironmentRecord;

constexpr const char* kAppGlobalId = "cli-env-app-global";

Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  return {};
}

}  // namespace

CliEnvironmentRecord upsert_environment_record(std::vector<CliEnvironmentRecord>& records,
                                               CliEnvironmentRecord record) {
  auto existing = std::find_if(records.begin(), records.end(),
                               [&](const CliEnvironmentRecord& stored) { return stored.id == record.id; });
  if (existing != records.end()) {
    *existing = record;
  } else {
    records.push_back(record);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const CliEnvironmentRecord& a, const CliEnvironmentRecord& b) { return a.id < b.id; });
  return record;
}

Result<CliEnvironmentRecord> ensure_environment_record(AppState& state, types::CliEnvironmentScope scope,
                                                       const std::optional<std::string>&,
                                                       const std::optional<std::string>&) {
  if (scope != types::CliEnvironmentScope::app_global) {
    return fail(fmt::format("cli environment scope is not available: {}", types::as_str(scope)));
  }
  auto store_folder = store_root(state);
  if (!store_folder) return fail(store_folder.error());
  const auto runtime_folder = *store_folder / "cli-runtime";
  if (auto made = create_folder(runtime_folder); !made) return fail(made.error());
  auto existing = persistence::with_store(state, [](const AppStore& store) {
    std::optional<CliEnvironmentRecord> found;
    for (const auto& record : store.cli_environments) {
      if (record.id == kAppGlobalId) {
        found = record;
        break;
      }
    }
    return found;
  });
  if (!existing) return fail(existing.error());

  const auto root = runtime_folder / "environments" / "app-global";
  const auto bin = root / "bin";
  const auto node_bin = root / "node_modules" / ".bin";
  if (auto made = create_folder(bin); !made) return fail(made.error());
  if (auto made = create_folder(node_bin); !made) return fail(made.error());

  const std::int64_t now = now_i64();
  CliEnvironmentRecord record;
  record.id = kAppGlobalId;
  record.scope = scope;
  record.root_path = utf8_lossy(root.native());
  record.path_entries = {utf8_lossy(bin.native()), utf8_lossy(node_bin.native())};
  record.created_at = now;
  record.updated_at = now;
  Json metadata = Json::object();
  if (*existing) {
    record.installed_tool_ids = (*existing)->installed_tool_ids;
    record.created_at = (*existing)->created_at;
    record.runtimes = (*existing)->runtimes;
    if ((*existing)->metadata && (*existing)->metadata->is_object()) metadata = *(*existing)->metadata;
  }
  metadata["scopeKey"] = "app-global";
  record.metadata = std::move(metadata);
  return persistence::with_store_mut(state, [&](AppStore& store) {
    return upsert_environment_record(store.cli_environments, std::move(record));
  });
}

// Filled in with environment resolution.
Result<std::optional<CliEnvironmentRecord>> add_installed_tool_to_environment(AppState&, std::string_view,
                                                                             std::string_view) {
  return fail("cli environment tool list is not available");
}
std::string environment_bin_dir(const CliEnvironmentRecord& environment) {
  return (std::filesystem::path(environment.root_path) / "bin").string();
}

}  // namespace vantor::cli_runtime::environment_store
