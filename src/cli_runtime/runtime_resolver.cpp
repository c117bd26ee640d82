/*
 * Settles which environment record a command gets. The stored records are copied once; an id or
 * tool match is answered straight from that copy, while other requests are reduced to a scope and
 * handed to the environment store to ensure a record. The copy also tells, before that step runs,
 * whether the result counts as reused. Store failures are passed up as error results.
 */
#include "cli_runtime/runtime_resolver.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "cli_runtime/environment_store.h"
#include "persistence/store_access.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::cli_runtime::runtime_resolver {
namespace {

using types::CliEnvironmentRecord;
using types::CliEnvironmentScope;

// The trimmed text, or nothing when it is absent or blank.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view borrows from the caller's text, so the result gets a string of its own.
  return std::string(trimmed);
}

bool has_task_environment(const std::vector<CliEnvironmentRecord>& records, const std::string& task_id) {
  return std::any_of(records.begin(), records.end(), [&](const CliEnvironmentRecord& record) {
    if (record.scope != CliEnvironmentScope::task_ephemeral || !record.metadata || !record.metadata->is_object()) {
      return false;
    }
    const auto found = record.metadata->find("taskId");
    // The type check must come before `get_ref`, which throws on a value that is not a string: a
    // numeric taskId 7 is simply no match for "7".
    return found != record.metadata->end() && found->is_string() &&
           found->get_ref<const std::string&>() == task_id;
  });
}

bool has_workspace_environment(const std::vector<CliEnvironmentRecord>& records, const std::string& folder) {
  return std::any_of(records.begin(), records.end(), [&](const CliEnvironmentRecord& record) {
    return record.scope == CliEnvironmentScope::workspace_local && record.workspace_root &&
           workspace::is_same_path(*record.workspace_root, folder);
  });
}

// The workspace folder of the store's active space.
Result<std::string> active_workspace_folder(const AppState& state) {
  auto folder = active_space_workspace_root(state);
  if (!folder) return fail(folder.error());
  return utf8_lossy(folder->native());
}

// `reused` has to be worked out from records read before this call, since afterwards a newly made
// record could not be told from an older one.
Result<CliEnvironmentResolution> ensured(AppState& state, CliEnvironmentScope scope,
                                         const std::optional<std::string>& workspace_root,
                                         const std::optional<std::string>& task_id, std::string reason, bool reused,
                                         const path_env::CliHostShellSnapshot* host_shell) {
  auto environment = environment_store::ensure_environment_record(state, scope, workspace_root, task_id, host_shell);
  if (!environment) return fail(environment.error());
  return CliEnvironmentResolution{std::move(*environment), std::move(reason), reused};
}

}  // namespace

Result<std::filesystem::path> active_space_workspace_root(const AppState& state) {
  Json settings;
  std::string space_id;
  auto read = persistence::with_store(state, [&](const store::AppStore& store) {
    settings = store.settings;
    space_id = store.active_space_id;
  });
  // After a failed read the two locals may still be empty, so they must not reach the folder
  // lookup.
  if (!read) return fail(read.error());
  return workspace::workspace_root_from_snapshot(settings, space_id);
}

Result<CliEnvironmentResolution> resolve_cli_environment(AppState& state,
                                                         const CliEnvironmentResolveRequest& request,
                                                         const path_env::CliHostShellSnapshot* host_shell) {
  auto records = persistence::with_store(state, [](const store::AppStore& store) { return store.cli_environments; });
  if (!records) return fail(records.error());

  // A blank id counts as none given, and " env-1 " matches the record "env-1". An id without a
  // match ends here and never falls back to another environment.
  if (const auto id = present(request.environment_id)) {
    for (const auto& record : *records) {
      if (record.id == *id) return CliEnvironmentResolution{record, "explicit environment id: " + *id, true};
    }
    return fail("cli environment not found: " + *id);
  }
  // Unlike an unknown id, a tool that no record lists is no error: the scope rules below take
  // over. A match wins even over a scope the request names, and its record is returned as stored,
  // without the ensure step.
  if (const auto tool = present(request.tool_id)) {
    for (const auto& record : *records) {
      const auto& tools = record.installed_tool_ids;
      if (std::find(tools.begin(), tools.end(), *tool) != tools.end()) {
        return CliEnvironmentResolution{record, "reused existing environment for tool: " + *tool, true};
      }
    }
  }

  const auto task_id = present(request.task_id);
  const auto workspace_root = present(request.workspace_root);
  CliEnvironmentScope scope = CliEnvironmentScope::app_global;
  // With no scope named, `isolate_task`, task "t1" and root "/w" give the task scope; a blank task
  // id with the same root gives the workspace scope; task "t1" without `isolate_task` or a root
  // stays app-global.
  if (request.scope) {
    scope = *request.scope;
  } else if (request.isolate_task && task_id) {
    scope = CliEnvironmentScope::task_ephemeral;
  } else if (workspace_root) {
    scope = CliEnvironmentScope::workspace_local;
  }

  switch (scope) {
    case CliEnvironmentScope::task_ephemeral: {
      // Only a scope named in the request can fail here, as the automatic choice needs a task id.
      if (!task_id) return fail("task-ephemeral environment requires taskId");
      return ensured(state, scope, std::nullopt, task_id, "resolved isolated task environment for " + *task_id,
                     has_task_environment(*records, *task_id), host_shell);
    }
    case CliEnvironmentScope::workspace_local: {
      std::string folder;
      if (workspace_root) {
        folder = *workspace_root;
      } else {
        // Reached only when the request names the workspace scope without a root.
        auto active = active_workspace_folder(state);
        if (!active) return fail(active.error());
        folder = std::move(*active);
      }
      const bool reused = has_workspace_environment(*records, folder);
      return ensured(state, scope, folder, std::nullopt, "resolved workspace-local environment for " + folder, reused,
                     host_shell);
    }
    case CliEnvironmentScope::app_global: {
      // This scope has no folder or task to compare, so one stored record of it is enough.
      const bool reused = std::any_of(records->begin(), records->end(), [](const CliEnvironmentRecord& record) {
        return record.scope == CliEnvironmentScope::app_global;
      });
      return ensured(state, scope, std::nullopt, std::nullopt, "defaulted to app-global environment", reused,
                     host_shell);
    }
  }
  // Each case above returns, so this is left for an enum value outside the three.
  return fail("unknown cli environment scope");
}

}  // namespace vantor::cli_runtime::runtime_resolver
