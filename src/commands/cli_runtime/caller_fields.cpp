#include "commands/cli_runtime/caller_fields.h"

#include <filesystem>
#include <algorithm>
#include <map>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/sandbox.h"
#include "cli_runtime/types/request_records.h"
#include "commands/caller_paths.h"
#include "commands/cli_runtime/ipc_form.h"
#include "state/app_state.h"

namespace vantor::commands::cli_runtime {

namespace {

namespace fs = std::filesystem;
namespace types = vantor::cli_runtime::types;

// The variables whose folders become readable inside a confined command: the executor
// mounts every PATH entry, and the tool closure of the host-compatible mode follows it.
constexpr std::string_view kRootWideningVariables[] = {"PATH"};

std::optional<std::string> widening_variable(const std::map<std::string, std::string>& env) {
  for (std::string_view name : kRootWideningVariables) {
    if (env.contains(std::string(name))) return "env." + std::string(name);
  }
  return std::nullopt;
}

// A folder the command would take as its own ground lies outside the workspace: the
// executor reads a relative folder from the program's own working folder, so only an
// absolute one inside the real workspace folder is the workspace's.
bool outside_the_workspace(AppState& state, const std::optional<std::string>& folder) {
  if (!folder || is_blank(*folder)) return false;
  const fs::path path(std::string(trim_text(*folder)));
  if (!path.is_absolute()) return true;
  return !workspace_local_path(state, path, "outside").has_value();
}

// Whether a stored execution ran without confinement; a custom check of it would too.
bool ran_unconfined(AppState& state, const std::string& execution_id) {
  auto found = vantor::cli_runtime::process_store::find_cli_execution(state, execution_id);
  if (!found || !*found || !(*found)->metadata) return false;
  const Json& metadata = *(*found)->metadata;
  if (!metadata.is_object()) return false;
  auto sandbox = metadata.find("sandbox");
  if (sandbox == metadata.end() || !sandbox->is_object()) return false;
  auto backend = sandbox->find("backend");
  return backend != sandbox->end() && backend->is_string() &&
         backend->get_ref<const std::string&>() == vantor::cli_runtime::sandbox::kBackendNone;
}

}  // namespace

std::optional<std::string> widening_field(AppState& state, std::string_view channel, const Json& payload) {
  if (channel == "cli-runtime:execute") {
    auto request = read_cli_runtime_request<types::CliExecuteRequest>(payload);
    if (!request) return std::nullopt;
    if (request->execution_mode) return "executionMode";
    if (auto variable = widening_variable(request->env)) return variable;
    if (outside_the_workspace(state, request->cwd)) return "cwd";
    return std::nullopt;
  }
  if (channel == "cli-runtime:install") {
    auto request = read_cli_runtime_request<types::CliInstallRequest>(payload);
    if (!request) return std::nullopt;
    if (request->execution_mode) return "executionMode";
    return widening_variable(request->env);
  }
  if (channel == "cli-runtime:create-environment") {
    auto request = read_cli_runtime_request<types::CliCreateEnvironmentRequest>(payload);
    if (!request) return std::nullopt;
    if (outside_the_workspace(state, request->workspace_root)) return "workspaceRoot";
    return std::nullopt;
  }
  if (channel == "cli-runtime:verify") {
    auto request = read_cli_runtime_request<types::CliVerifyExecutionRequest>(payload);
    if (!request) return std::nullopt;
    const bool runs_a_command = std::any_of(request->rules.begin(), request->rules.end(), [](const auto& rule) {
      return std::holds_alternative<types::CliVerifyRule::CustomCommand>(rule.rule);
    });
    if (runs_a_command && ran_unconfined(state, request->execution_id)) return "rules";
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vantor::commands::cli_runtime
