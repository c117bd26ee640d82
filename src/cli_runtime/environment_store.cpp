#include "cli_runtime/environment_store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "cli_runtime/detector.h"
#include "cli_runtime/path_env.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::cli_runtime::environment_store {
namespace {

namespace fs = std::filesystem;
using types::CliEnvironmentRecord;
using types::CliEnvironmentScope;

constexpr const char* kAppGlobalId = "cli-env-app-global";
constexpr std::size_t kWorkspaceHashDigits = 16;

Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return {};
}

// The lowercase hexadecimal SHA-256 of the text, cut to its first 16 digits.
std::string workspace_hash(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int index = 0; index < length && hex.size() < kWorkspaceHashDigits; ++index) {
    hex += fmt::format("{:02x}", digest[index]);
  }
  hex.resize(std::min(hex.size(), kWorkspaceHashDigits));
  return hex;
}

// Where an environment of the scope lives and what names it.
struct EnvironmentIdentity {
  std::string id;
  fs::path root;
  std::optional<std::string> workspace_root;
  Json metadata;  // the entries written over the stored metadata
};

Result<EnvironmentIdentity> identity_for(CliEnvironmentScope scope, const fs::path& runtime_folder,
                                         const std::optional<std::string>& workspace_root,
                                         const std::optional<std::string>& task_id) {
  const fs::path environments = runtime_folder / "environments";
  switch (scope) {
    case CliEnvironmentScope::app_global:
      return EnvironmentIdentity{kAppGlobalId, environments / "app-global", std::nullopt,
                                 Json{{"scopeKey", "app-global"}}};
    case CliEnvironmentScope::workspace_local: {
      if (!workspace_root) return fail("workspace-local environment requires workspace_root");
      const std::string hash = workspace_hash(utf8_lossy(*workspace_root));
      return EnvironmentIdentity{"cli-env-workspace-" + hash, environments / "workspace" / hash, *workspace_root,
                                 Json{{"scopeKey", "workspace-local"}, {"workspaceHash", hash}}};
    }
    case CliEnvironmentScope::task_ephemeral: {
      if (!task_id) return fail("task-ephemeral environment requires task_id");
      // The slug holds neither "/" nor ".", so it stays one folder inside "ephemeral".
      const std::string slug = helpers::slug_from_relative_path(*task_id);
      return EnvironmentIdentity{"cli-env-task-" + slug, environments / "ephemeral" / slug, std::nullopt,
                                 Json{{"scopeKey", "task-ephemeral"}, {"taskId", *task_id}}};
    }
  }
  return fail("unknown cli environment scope");
}

// The first stored environment that serves the same scope and target.
bool serves_same_target(const CliEnvironmentRecord& record, CliEnvironmentScope scope,
                        const std::optional<std::string>& workspace_root, const std::optional<std::string>& task_id) {
  switch (scope) {
    case CliEnvironmentScope::app_global:
      return record.id == kAppGlobalId;
    case CliEnvironmentScope::workspace_local:
      return workspace_root && record.scope == CliEnvironmentScope::workspace_local && record.workspace_root &&
             workspace::is_same_path(*record.workspace_root, *workspace_root);
    case CliEnvironmentScope::task_ephemeral: {
      if (!task_id || record.scope != CliEnvironmentScope::task_ephemeral || !record.metadata) return false;
      const auto& metadata = *record.metadata;
      if (!metadata.is_object()) return false;
      const auto found = metadata.find("taskId");
      return found != metadata.end() && found->is_string() && found->get_ref<const std::string&>() == *task_id;
    }
  }
  return false;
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

Result<CliEnvironmentRecord> ensure_environment_record(AppState& state, CliEnvironmentScope scope,
                                                      const std::optional<std::string>& workspace_root,
                                                      const std::optional<std::string>& task_id,
                                                      const path_env::CliHostShellSnapshot* host_shell) {
  auto store_folder = workspace::store_root(state);
  if (!store_folder) return fail(store_folder.error());
  const fs::path runtime_folder = *store_folder / "cli-runtime";
  if (auto made = create_folder(runtime_folder); !made) return fail(made.error());

  auto existing = persistence::with_store(state, [&](const store::AppStore& store) {
    std::optional<CliEnvironmentRecord> found;
    for (const auto& record : store.cli_environments) {
      if (serves_same_target(record, scope, workspace_root, task_id)) {
        found = record;
        break;
      }
    }
    return found;
  });
  if (!existing) return fail(existing.error());

  auto identity = identity_for(scope, runtime_folder, workspace_root, task_id);
  if (!identity) return fail(identity.error());
  if (auto made = create_folder(identity->root / "bin"); !made) return fail(made.error());
  if (auto made = create_folder(identity->root / "node_modules" / ".bin"); !made) return fail(made.error());

  // Taken without the store lock: the login shell may take a while.
  std::optional<path_env::CliHostShellSnapshot> own_snapshot;
  if (host_shell == nullptr) host_shell = &own_snapshot.emplace(path_env::load_host_shell_snapshot());

  const std::int64_t now = now_i64();
  CliEnvironmentRecord record;
  record.id = identity->id;
  record.scope = scope;
  record.root_path = utf8_lossy(identity->root.native());
  record.workspace_root = identity->workspace_root;
  record.path_entries = path_env::default_environment_path_entries(identity->root);
  record.created_at = now;
  record.updated_at = now;
  Json metadata = Json::object();
  if (*existing) {
    record.installed_tool_ids = (*existing)->installed_tool_ids;
    record.created_at = (*existing)->created_at;
    if ((*existing)->metadata && (*existing)->metadata->is_object()) metadata = *(*existing)->metadata;
  }
  for (const auto& [key, value] : identity->metadata.items()) metadata[key] = value;
  record.metadata = std::move(metadata);
  record.runtimes =
      detector::detect_runtime_inventory(path_env::merge_execution_env(host_shell->env, record, std::nullopt));

  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    return upsert_environment_record(store.cli_environments, std::move(record));
  });
}

Result<std::optional<CliEnvironmentRecord>> add_installed_tool_to_environment(AppState& state,
                                                                             std::string_view environment_id,
                                                                             std::string_view tool_id) {
  const std::string tool(trim_text(tool_id));
  if (tool.empty()) return std::optional<CliEnvironmentRecord>();
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::optional<CliEnvironmentRecord> updated;
    for (auto& record : store.cli_environments) {
      if (record.id != environment_id) continue;
      auto& tools = record.installed_tool_ids;
      if (std::find(tools.begin(), tools.end(), tool) == tools.end()) {
        tools.push_back(tool);
        std::sort(tools.begin(), tools.end());
      }
      record.updated_at = now_i64();
      updated = record;
      break;
    }
    return updated;
  });
}

std::string environment_bin_dir(const CliEnvironmentRecord& environment) {
  return utf8_lossy((fs::path(environment.root_path) / "bin").native());
}

}  // namespace vantor::cli_runtime::environment_store
