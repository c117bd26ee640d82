#include "commands/cli_runtime/install_channel.h"

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "cli_runtime/detector.h"
#include "cli_runtime/environment_store.h"
#include "cli_runtime/events.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/installers/installers.h"
#include "cli_runtime/introspection.h"
#include "cli_runtime/manifest_store.h"
#include "cli_runtime/path_env.h"
#include "commands/cli_runtime/discovery.h"
#include "commands/cli_runtime/execution_views.h"
#include "commands/cli_runtime/install_env.h"
#include "commands/cli_runtime/ipc_form.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "state/app_state.h"

namespace vantor::commands::cli_runtime {

namespace types = vantor::cli_runtime::types;

namespace {

Result<types::CliEnvironmentRecord> install_target_environment(AppState& state,
                                                               const types::CliInstallRequest& request) {
  if (request.environment_id && !is_blank(*request.environment_id)) {
    const std::string id(trim_text(*request.environment_id));
    auto found = find_cli_environment(state, id);
    if (!found) return fail(found.error());
    if (!*found) return fail("cli environment not found: " + id);
    return std::move(**found);
  }
  return vantor::cli_runtime::environment_store::ensure_environment_record(
      state, types::CliEnvironmentScope::app_global, std::nullopt, std::nullopt);
}

// The records an install adds or changes, as they were before it.
struct RecordsBeforeInstall {
  std::vector<types::CliToolRecord> tools;
  std::vector<types::CliToolManifestRecord> manifests;
  std::vector<types::CliEnvironmentRecord> environments;
};

// Takes an install that could not be saved back out of the store: its run (with the
// escalation it waits on), and the tool, manifest and environment records of the names
// it touched as they were.
void put_back_install(AppState& state, const RecordsBeforeInstall& before, const std::string& execution_id,
                      const std::string& tool_id, const std::string& environment_id) {
  auto restore = [](auto& list, const auto& kept, auto touched) {
    std::erase_if(list, touched);
    for (const auto& record : kept) {
      if (touched(record)) list.push_back(record);
    }
  };
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::erase_if(store.cli_executions, [&](const auto& record) { return record.id == execution_id; });
    std::erase_if(store.cli_escalations, [&](const auto& record) { return record.execution_id == execution_id; });
    restore(store.cli_tools, before.tools, [&](const types::CliToolRecord& record) { return record.id == tool_id; });
    restore(store.cli_manifests, before.manifests,
            [&](const types::CliToolManifestRecord& record) { return record.tool_id == tool_id; });
    restore(store.cli_environments, before.environments,
            [&](const types::CliEnvironmentRecord& record) { return record.id == environment_id; });
  });
}

}  // namespace

std::string install_tool_name(const types::CliInstallRequest& request) {
  if (request.tool_name && !is_blank(*request.tool_name)) return std::string(trim_text(*request.tool_name));
  const std::string package(trim_text(request.package));
  const auto slash = package.rfind('/');
  std::string name(trim_text(slash == std::string::npos ? std::string_view(package)
                                                        : std::string_view(package).substr(slash + 1)));
  if (name.starts_with('@')) {
    name.erase(0, 1);
  } else if (const auto at = name.find('@'); at != std::string::npos) {
    name.erase(at);
  }
  if (!name.empty()) name = std::filesystem::path(name).stem().string();
  name = std::string(trim_text(name));
  return name.empty() ? package : name;
}

Result<Json> install_tool_value(const state::AppHandle& app, AppState& state,
                                const types::CliInstallRequest& request) {
  namespace events = vantor::cli_runtime::events;
  namespace path_env = vantor::cli_runtime::path_env;
  namespace manifest_store = vantor::cli_runtime::manifest_store;

  auto before = persistence::with_store(state, [](const store::AppStore& store) {
    return RecordsBeforeInstall{store.cli_tools, store.cli_manifests, store.cli_environments};
  });
  if (!before) return fail(before.error());
  auto environment = install_target_environment(state, request);
  if (!environment) return fail(environment.error());
  const std::string install_id = make_id("cli-install");
  const std::string tool_name = install_tool_name(request);
  const std::string package(trim_text(request.package));

  events::emit_cli_install_started(app, request.session_id, request.task_id, request.runtime_id, install_id,
                                   environment->id, tool_name, request.install_method, package);

  auto plan = vantor::cli_runtime::installers::prepare_cli_install(request, *environment, tool_name);
  if (!plan) return fail(plan.error());

  std::map<std::string, std::string> variables = managed_install_env(*environment);
  for (const auto& [name, value] : plan->env) variables[name] = value;
  for (const auto& [name, value] : request.env) variables[name] = value;

  types::CliExecuteRequest run;
  run.session_id = request.session_id;
  run.task_id = request.task_id;
  run.runtime_id = request.runtime_id;
  run.environment_id = environment->id;
  run.tool_id = tool_name;
  run.execution_mode = request.execution_mode;
  run.argv = plan->argv;
  run.cwd = environment->root_path;
  run.env = variables;
  auto execution = vantor::cli_runtime::executor::execute_cli_command(app, state, std::move(run));
  if (!execution) return fail(execution.error());

  // Detected whatever the command's outcome: a refused or failed install still records
  // what the environment now offers under the name.
  const auto host = path_env::load_host_shell_snapshot();
  const auto effective = path_env::build_effective_environment(host, &*environment, variables);
  types::CliToolRecord tool = vantor::cli_runtime::detector::detect_tool_with_shell_probe(
      tool_name, effective.env, environment->path_entries, true, effective.host_shell);
  tool = attach_effective_environment_metadata(std::move(tool), host, effective);
  tool.source = environment_tool_source(environment->scope);
  tool.environment_id = environment->id;
  tool.install_method = request.install_method;
  tool.install_spec = package;

  if (auto manifest = vantor::cli_runtime::introspection::build_cli_tool_manifest(tool, effective.env)) {
    auto stored_manifest = manifest_store::upsert_cli_tool_manifest(state, std::move(*manifest));
    if (!stored_manifest) return fail(stored_manifest.error());
    tool = merge_detected_tool_with_stored(std::move(tool), std::nullopt, std::nullopt, *stored_manifest);
  }
  auto stored_tool = manifest_store::upsert_cli_tool_record(state, std::move(tool));
  if (!stored_tool) return fail(stored_tool.error());

  const bool installed = execution->status == types::CliExecutionStatus::completed &&
                         stored_tool->health == types::CliToolHealth::ready;
  if (installed) {
    auto added = vantor::cli_runtime::environment_store::add_installed_tool_to_environment(state, environment->id,
                                                                                          tool_name);
    if (!added) return fail(added.error());
  }
  // The install is on disk before it is told: on a full disk it is taken back and refused.
  if (auto saved = persistence::persist_store_now(state); !saved) {
    put_back_install(state, *before, execution->id, stored_tool->id, environment->id);
    return fail(std::move(saved.error()));
  }
  const std::string summary = install_summary(tool_name, *execution, stored_tool->health);
  events::emit_cli_install_finished(app, request.session_id, request.task_id, request.runtime_id, install_id,
                                    execution->id, environment->id, tool_name,
                                    cli_runtime_execution_status_label(execution->status), summary);

  types::CliInstallResult result;
  result.success = installed || execution->status == types::CliExecutionStatus::awaiting_escalation;
  result.installed = installed;
  result.install_id = install_id;
  result.status = execution->status;
  result.environment_id = environment->id;
  result.tool_id = tool_name;
  result.tool_name = tool_name;
  result.install_method = request.install_method;
  result.package = package;
  result.summary = summary;
  result.execution = std::move(*execution);
  result.tool = std::move(*stored_tool);
  return to_cli_runtime_ipc_value(std::move(result));
}

}  // namespace vantor::commands::cli_runtime
