#include "commands/cli_runtime/channel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "cli_runtime/detector.h"
#include "cli_runtime/environment_store.h"
#include "cli_runtime/introspection.h"
#include "cli_runtime/manifest_store.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/runtime_resolver.h"
#include "cli_runtime/sandbox.h"
#include "commands/cli_runtime/discovery.h"
#include "commands/cli_runtime/execution_channels.h"
#include "commands/cli_runtime/execution_views.h"
#include "commands/cli_runtime/install_channel.h"
#include "commands/cli_runtime/ipc_form.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::cli_runtime {
namespace {

// "cli-runtime:inspect": the tool by the first of "command", "toolId", "executable",
// "name", "id" that holds a text.
struct InspectRequest {
  std::optional<std::string> command;
  std::optional<std::string> tool_id;
  std::optional<std::string> executable;
  std::optional<std::string> name;
  std::optional<std::string> id;
};

}  // namespace
}  // namespace vantor::commands::cli_runtime

namespace vantor {

VANTOR_RECORD(commands::cli_runtime::InspectRequest, "CliInspectRequest",
    optional("command", &R::command), optional("toolId", &R::tool_id), optional("executable", &R::executable),
    optional("name", &R::name), optional("id", &R::id));

}  // namespace vantor

namespace vantor::commands::cli_runtime {

namespace types = vantor::cli_runtime::types;
namespace path_env = vantor::cli_runtime::path_env;
namespace manifest_store = vantor::cli_runtime::manifest_store;

namespace {

// Detection of every command is bounded where no limit is asked for.
constexpr std::size_t kWholeDiscoveryLimit = 500;

// How many tools one detect request probes at once; the rest wait for a free worker
// and share the same deadline.
constexpr std::size_t kParallelDetections = 8;
constexpr std::size_t kDefaultDiscoverLimit = 100;

enum class CliChannel {
  detect,
  verify,
  inspect,
  install,
  execute,
  diagnose,
  discover,
  list_tools,
  get_execution,
  poll_execution,
  deny_escalation,
  cancel_execution,
  list_environments,
  create_environment,
  approve_escalation,
};

constexpr std::array<std::pair<std::string_view, CliChannel>, 15> kCliChannels = {{
    {"cli-runtime:detect", CliChannel::detect},
    {"cli-runtime:verify", CliChannel::verify},
    {"cli-runtime:inspect", CliChannel::inspect},
    {"cli-runtime:install", CliChannel::install},
    {"cli-runtime:execute", CliChannel::execute},
    {"cli-runtime:diagnose", CliChannel::diagnose},
    {"cli-runtime:discover", CliChannel::discover},
    {"cli-runtime:list-tools", CliChannel::list_tools},
    {"cli-runtime:get-execution", CliChannel::get_execution},
    {"cli-runtime:poll-execution", CliChannel::poll_execution},
    {"cli-runtime:deny-escalation", CliChannel::deny_escalation},
    {"cli-runtime:cancel-execution", CliChannel::cancel_execution},
    {"cli-runtime:list-environments", CliChannel::list_environments},
    {"cli-runtime:create-environment", CliChannel::create_environment},
    {"cli-runtime:approve-escalation", CliChannel::approve_escalation},
}};

std::optional<CliChannel> cli_channel_named(std::string_view channel) {
  for (const auto& [name, which] : kCliChannels) {
    if (name == channel) return which;
  }
  return std::nullopt;
}

Result<Json> tool_list_value(const std::vector<types::CliToolRecord>& tools) { return record_io::to_value(tools); }

// The folder of the active workspace, worked out (and its sub-folders made) outside the
// store lock.
Result<std::filesystem::path> active_workspace_folder(const AppState& state) {
  return vantor::cli_runtime::runtime_resolver::active_space_workspace_root(state);
}

Result<types::CliExecutionMode> configured_cli_execution_mode(const AppState& state) {
  auto mode = persistence::read_cli_execution_mode(state);
  if (!mode) return fail(mode.error());
  return types::read_cli_execution_mode(Json(*mode));
}

// The command an inspect key names when it looks like a tool id: the stored tool's, a
// discovered tool's, or that of a name the store mentions whose detection gives the id.
Result<std::string> command_of_tool_id(AppState& state, const std::string& tool_id,
                                       const path_env::CliHostShellSnapshot& host) {
  auto stored = manifest_store::find_cli_tool_by_id(state, tool_id);
  if (!stored) return fail(stored.error());
  if (*stored) return (*stored)->executable;

  if (auto discovered = discover_detected_tools(state, std::nullopt, kWholeDiscoveryLimit); discovered) {
    for (const auto& tool : *discovered) {
      if (tool.id == tool_id) return tool.executable;
    }
  }

  // The slow path: every name the store knows, each detected with its version probe
  // until one gives the id. A store that cannot be read leaves no candidate.
  std::set<std::string> candidates;
  auto add_candidate = [&](std::string_view name) {
    if (!is_blank(name)) candidates.emplace(trim_text(name));
  };
  auto environments = list_cli_environments(state);
  auto tools = manifest_store::list_cli_tool_records(state);
  if (!environments || !tools) return std::string();
  for (const auto& environment : *environments) {
    for (const auto& name : environment.installed_tool_ids) add_candidate(name);
  }
  for (const auto& tool : *tools) {
    add_candidate(tool.executable);
    add_candidate(tool.name);
  }
  for (const auto& candidate : candidates) {
    const auto detected =
        vantor::cli_runtime::detector::detect_tool_with_managed_paths(candidate, host.env, std::nullopt, true);
    if (detected.id == tool_id) return candidate;
  }
  return std::string();
}

Result<Json> serve_cli_channel(const state::AppHandle& app, AppState& state, CliChannel which, const Json& payload,
                               CliChannelCaller caller) {
  switch (which) {
    case CliChannel::detect: return detect_tools_value(state, payload);
    case CliChannel::verify: return verify_execution_value(app, state, payload);
    case CliChannel::inspect: return inspect_tool_value(state, payload);
    case CliChannel::install: {
      auto request = read_cli_runtime_request<types::CliInstallRequest>(payload);
      if (!request) return fail(request.error());
      return install_tool_value(app, state, *request);
    }
    case CliChannel::execute: return execute_value(app, state, payload);
    case CliChannel::diagnose: return diagnose_tool_value(state, payload);
    case CliChannel::discover: return discover_tools_value(state, payload);
    case CliChannel::list_tools: return list_tools_value(state);
    case CliChannel::get_execution:
    case CliChannel::poll_execution: return poll_execution_value(app, state, payload);
    case CliChannel::deny_escalation: return deny_escalation_value(app, state, payload);
    case CliChannel::cancel_execution: return cancel_execution_value(app, state, payload);
    case CliChannel::list_environments: return list_environments_value(state);
    case CliChannel::create_environment: return create_environment_value(state, payload);
    case CliChannel::approve_escalation: return approve_escalation_value(app, state, payload, caller);
  }
  return fail(fmt::format("unsupported cli runtime channel"));
}

}  // namespace

std::vector<std::string_view> cli_runtime_channel_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : kCliChannels) names.push_back(entry.first);
  return names;
}

ChannelOutcome handle_cli_runtime_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                          const Json& payload, CliChannelCaller caller) {
  const auto which = cli_channel_named(channel);
  if (!which) return ChannelOutcome::not_mine();
  auto answer = serve_cli_channel(app, state, *which, payload, caller);
  if (!answer) return ChannelOutcome::error(std::move(answer.error()));
  return ChannelOutcome::value(normalize_cli_runtime_output_with_key(std::nullopt, std::move(*answer)));
}

Result<Json> detect_tools_value(AppState& state, const Json& payload) {
  // No commands (or none given) asks for every command on the PATH, and so does a
  // payload that is no detect request: detection changes nothing, so it is served.
  auto request = read_cli_runtime_request<types::CliDetectRequest>(payload);
  const std::vector<std::string> commands = request ? std::move(request->commands) : std::vector<std::string>{};

  Json answer = Json::object();
  answer["success"] = true;
  if (commands.empty()) {
    auto tools = discover_detected_tools(state, std::nullopt, kWholeDiscoveryLimit);
    if (!tools) return fail(tools.error());
    answer["tools"] = tool_list_value(*tools).value();
    return answer;
  }

  std::vector<std::string> wanted;
  for (const auto& command : commands) {
    if (!is_blank(command)) wanted.emplace_back(trim_text(command));
  }
  std::map<std::string, types::CliToolRecord> by_id;
  if (!wanted.empty()) {
    const path_env::CliHostShellSnapshot host = path_env::load_host_shell_snapshot();
    // One tool that never answers must not hold up the rest, nor the caller: the tools
    // are detected side by side, and every probe of every tool ends by one deadline.
    const auto deadline = vantor::cli_runtime::detector::detect_deadline_from_now();
    std::vector<std::optional<Result<types::CliToolRecord>>> found(wanted.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> workers;
    for (std::size_t k = 0; k < std::min(kParallelDetections, wanted.size()); ++k) {
      workers.push_back(::vantor::base::spawn_blocking([&] {
        for (std::size_t at = next.fetch_add(1); at < wanted.size(); at = next.fetch_add(1)) {
          found[at] = detect_tool_across_environments(state, wanted[at], host, deadline);
        }
      }));
    }
    for (auto& worker : workers) worker.wait();
    for (auto& worker : workers) worker.get();
    for (auto& tool : found) {
      if (!*tool) return fail(tool->error());
      std::string id = (*tool)->id;
      by_id.insert_or_assign(std::move(id), std::move(**tool));
    }
  }
  Json tools = Json::array();
  for (const auto& [id, tool] : by_id) tools.push_back(record_io::to_value(tool));
  answer["tools"] = std::move(tools);
  return answer;
}

Result<Json> discover_tools_value(AppState& state, const Json& payload) {
  auto request = read_cli_runtime_request<types::CliDiscoverRequest>(payload);
  if (!request) return fail(request.error());
  std::optional<std::string> query;
  if (request->query && !is_blank(*request->query)) query = std::string(trim_text(*request->query));
  const std::size_t limit = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(request->limit.value_or(kDefaultDiscoverLimit), 1, kWholeDiscoveryLimit));

  auto tools = discover_detected_tools(state, query, limit);
  if (!tools) return fail(tools.error());
  Json answer = Json::object();
  answer["success"] = true;
  answer["query"] = query ? Json(*query) : Json(nullptr);
  answer["limit"] = static_cast<std::uint64_t>(limit);
  answer["truncated"] = tools->size() >= limit;
  answer["tools"] = tool_list_value(*tools).value();
  return answer;
}

Result<Json> list_tools_value(AppState& state) {
  auto tools = discover_detected_tools(state, std::nullopt, kWholeDiscoveryLimit);
  if (!tools) return fail(tools.error());
  return tool_list_value(*tools);
}

Result<Json> inspect_tool_value(AppState& state, const Json& payload) {
  auto request = record_io::read_payload_request<InspectRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  std::optional<std::string> key;
  for (std::optional<std::string>* given :
       {&request->command, &request->tool_id, &request->executable, &request->name, &request->id}) {
    if (!key) key = normalize_optional_string(std::move(*given));
  }
  if (!key) return Json(nullptr);
  const auto host = path_env::load_host_shell_snapshot();

  std::string command = *key;
  if (key->starts_with("cli-tool-")) {
    auto found = command_of_tool_id(state, *key, host);
    if (!found) return fail(found.error());
    command = std::move(*found);
  }
  if (is_blank(command)) return Json(nullptr);

  auto tool = detect_tool_across_environments(state, command, host);
  if (!tool) return fail(tool.error());
  // The environment of the inspected tool; a store that cannot be read gives none.
  auto environment_of = [&state](std::string_view id) -> std::optional<types::CliEnvironmentRecord> {
    auto found = find_cli_environment(state, id);
    return found ? std::move(*found) : std::nullopt;
  };
  if (auto manifest = vantor::cli_runtime::introspection::build_cli_tool_manifest(*tool, host.env)) {
    auto stored_manifest = manifest_store::upsert_cli_tool_manifest(state, std::move(*manifest));
    if (!stored_manifest) return fail(stored_manifest.error());
    std::optional<types::CliEnvironmentRecord> environment;
    if (tool->environment_id) environment = environment_of(*tool->environment_id);
    *tool = merge_detected_tool_with_stored(std::move(*tool), std::nullopt, environment, *stored_manifest);
  }
  auto stored = manifest_store::upsert_cli_tool_record(state, std::move(*tool));
  if (!stored) return fail(stored.error());
  return record_io::to_value(*stored);
}

Result<Json> diagnose_tool_value(AppState& state, const Json& payload) {
  auto request = read_cli_runtime_request<types::CliDiagnoseRequest>(payload);
  if (!request) return fail(request.error());
  const std::string command(trim_text(request->command));
  if (command.empty()) return fail("cli diagnose requires command");

  vantor::cli_runtime::runtime_resolver::CliEnvironmentResolveRequest resolve;
  resolve.environment_id = request->environment_id;
  resolve.tool_id = command;
  auto resolution = vantor::cli_runtime::runtime_resolver::resolve_cli_environment(state, resolve);
  if (!resolution) return fail(resolution.error());
  const types::CliEnvironmentRecord& environment = resolution->environment;

  const auto host = path_env::load_host_shell_snapshot();
  const auto effective = path_env::build_effective_environment(host, &environment, std::nullopt);
  const std::string cwd = request->cwd && !is_blank(*request->cwd) ? std::string(trim_text(*request->cwd))
                                                                   : environment.root_path;

  types::CliToolRecord tool = vantor::cli_runtime::detector::detect_tool_with_shell_probe(
      command, effective.env, environment.path_entries, false, effective.host_shell);
  tool = attach_effective_environment_metadata(std::move(tool), host, effective);

  types::CliExecutionMode mode;
  if (request->execution_mode) {
    mode = *request->execution_mode;
  } else {
    auto configured = configured_cli_execution_mode(state);
    if (!configured) return fail(configured.error());
    mode = *configured;
  }

  types::CliExecuteRequest would_run;
  would_run.argv = {command, "--version"};
  would_run.tool_id = command;
  would_run.environment_id = environment.id;
  would_run.cwd = cwd;
  would_run.execution_mode = mode;
  const auto permissions =
      vantor::cli_runtime::policy::collect_cli_requested_permissions(state, would_run, environment, cwd);
  const auto launch_rules = vantor::cli_runtime::sandbox::build_cli_sandbox_spec(would_run, environment, cwd,
                                                                                effective.env, permissions);

  const bool can_resolve = tool.health == types::CliToolHealth::ready;
  Json resolution_value = Json::object();
  resolution_value["reason"] = resolution->reason;
  resolution_value["reusedExisting"] = resolution->reused_existing;

  Json answer = Json::object();
  answer["success"] = true;
  answer["command"] = command;
  answer["tool"] = record_io::to_value(tool);
  answer["environment"] = record_io::to_value(environment);
  answer["environmentResolution"] = std::move(resolution_value);
  answer["cwd"] = cwd;
  answer["permissions"] = record_io::to_value(permissions);
  answer["sandbox"] = vantor::cli_runtime::sandbox::sandbox_metadata(launch_rules);
  answer["effectiveEnvironment"] = effective.metadata_value();
  answer["hostShell"] = host.metadata_value();
  answer["canResolve"] = can_resolve;
  answer["willUseSandbox"] = launch_rules.backend == vantor::cli_runtime::sandbox::kBackendBwrap;
  answer["summary"] = can_resolve ? fmt::format("{} 将以 {} 模式运行", command, launch_rules.mode)
                                  : fmt::format("未在当前执行环境 PATH 中找到 {}", command);
  return answer;
}

Result<Json> list_environments_value(AppState& state) {
  auto environments = list_cli_environments(state);
  if (!environments) return fail(environments.error());
  return to_cli_runtime_ipc_value(std::move(*environments));
}

Result<Json> create_environment_value(AppState& state, const Json& payload) {
  namespace environment_store = vantor::cli_runtime::environment_store;
  auto request = read_cli_runtime_request<types::CliCreateEnvironmentRequest>(payload);
  if (!request) return fail(request.error());

  Result<types::CliEnvironmentRecord> environment = fail(std::string());
  switch (request->scope) {
    case types::CliEnvironmentScope::task_ephemeral: {
      if (!request->task_id || is_blank(*request->task_id)) {
        return fail("taskId is required for task-ephemeral environment");
      }
      environment = environment_store::ensure_environment_record(state, request->scope, std::nullopt,
                                                                 std::string(trim_text(*request->task_id)));
      break;
    }
    case types::CliEnvironmentScope::workspace_local: {
      std::string root;
      if (request->workspace_root && !is_blank(*request->workspace_root)) {
        root = std::string(trim_text(*request->workspace_root));
      } else {
        auto folder = active_workspace_folder(state);
        if (!folder) return fail(folder.error());
        root = utf8_lossy(folder->native());
      }
      environment = environment_store::ensure_environment_record(state, request->scope, root, std::nullopt);
      break;
    }
    case types::CliEnvironmentScope::app_global:
      environment = environment_store::ensure_environment_record(state, request->scope, std::nullopt, std::nullopt);
      break;
  }
  if (!environment) return fail(environment.error());
  return record_io::to_value(*environment);
}

}  // namespace vantor::commands::cli_runtime
