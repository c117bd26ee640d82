#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime.h"
#include "state/app_handle.h"
#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

using Names = std::initializer_list<std::string_view>;

// The first option present, else the first payload key holding a non-blank text.
std::optional<std::string> option_or_payload(const CliArgs& args, Names options, const Json& payload, Names keys) {
  if (auto option = args.string(options)) return option;
  for (std::string_view key : keys) {
    if (auto text = payload_string(payload, key)) return text;
  }
  return std::nullopt;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::int64_t> integer_option_or_payload(const CliArgs& args, Names options, const Json& payload,
                                                      std::string_view key) {
  if (auto option = args.i64(options)) return option;
  const auto value = payload_field(payload, key);
  return value ? json_whole_i64(&*value) : std::nullopt;
}

Json integer_or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json payload_value_or(const Json& payload, std::string_view key, Json fallback) {
  auto value = payload_field(payload, key);
  return value ? std::move(*value) : std::move(fallback);
}

std::optional<std::string> environment_id(const CliArgs& args, const Json& payload) {
  return option_or_payload(args, {"environment-id", "environmentId"}, payload, {"environmentId"});
}

std::optional<std::string> execution_mode(const CliArgs& args, const Json& payload) {
  return option_or_payload(args, {"execution-mode", "executionMode", "mode"}, payload, {"executionMode", "mode"});
}

std::optional<std::string> cwd_of(const CliArgs& args, const Json& payload) {
  return option_or_payload(args, {"cwd"}, payload, {"cwd"});
}

Json positional_array(const CliArgs& args) {
  Json array = Json::array();
  for (const std::string& word : args.positionals) array.push_back(word);
  return array;
}

constexpr std::string_view kEscalationDocketKind = "cli_escalation";

// The model may ask for an escalation but never grant it: the request becomes a review
// docket that the user decides in the app, where "cli-runtime:approve-escalation" is
// taken. A pending docket for the same escalation is answered again, not doubled.
Result<Json> raise_escalation_docket(const AppCliExecutor& executor, const std::string& escalation_id,
                                     const std::string& scope) {
  // The kind and defaultScope are what the docket decision reads to approve the
  // escalation with the scope asked for unless the user picks another.
  Json proposed = {{"channel", "cli-runtime:approve-escalation"},
                   {"defaultScope", scope},
                   {"escalationId", escalation_id},
                   {"kind", std::string(kEscalationDocketKind)},
                   {"scope", scope}};
  if (executor.session_id) proposed["chatSessionId"] = std::string(*executor.session_id);
  if (executor.call_id) proposed["callId"] = std::string(*executor.call_id);
  const Json request = {
      {"body", "The agent asks to run command-line escalation " + escalation_id + " with the scope \"" + scope +
                   "\". Approve it only if you expect the command to run with these rights."},
      {"decisionType", "approve_reject"},
      {"priority", "high"},
      {"proposedAction", std::move(proposed)},
      {"riskLevel", "high"},
      {"sourceId", escalation_id},
      {"sourceKind", std::string(kEscalationDocketKind)},
      {"summary", "Command-line escalation " + escalation_id + " waits for your approval"},
      {"title", "Approve a command-line escalation"}};
  bool created = false;
  auto docket = persistence::with_store_mut(executor.state, [&](AppStore& store) -> Result<Json> {
    for (const auto& existing : store.review_dockets) {
      if (existing.source_kind == kEscalationDocketKind && existing.source_id == escalation_id &&
          existing.status == "pending") {
        return write_record_value(existing);
      }
    }
    auto docket_request = runtime::collab_runtime::read_review_docket_request(request);
    if (!docket_request) return fail(std::move(docket_request.error()));
    auto record = runtime::collab_runtime::create_review_docket(store, *docket_request);
    if (!record) return fail(std::move(record.error()));
    created = true;
    return write_record_value(*record);
  });
  if (!docket) return docket;
  if (created) executor.app.emit("runtime:review-docket-changed", *docket);
  return Json{{"approvalId", docket->value("id", "")},
              {"docket", *docket},
              {"escalationId", escalation_id},
              {"message",
               "The escalation waits for the user's decision in the app. Tell the user what the command needs and "
               "poll the execution to see whether it runs."},
              {"status", "pending"},
              {"success", true}};
}

}  // namespace

std::optional<std::string> AppCliExecutor::cli_runtime_scope_input(const CliArgs& args, const Json& payload) {
  std::optional<std::string> raw = args.string({"scope"});
  if (!raw) raw = payload_string(payload, "scope");
  if (!raw) raw = payload_string(payload, "name");
  if (!raw || is_blank(*raw)) return std::nullopt;
  const std::string canonical = ascii_lower(trim_text(*raw));
  if (canonical == "task" || canonical == "ephemeral" || canonical == "task-ephemeral" ||
      canonical == "task_ephemeral") {
    return "task-ephemeral";
  }
  if (canonical == "workspace" || canonical == "workspace-local" || canonical == "workspace_local") {
    return "workspace-local";
  }
  if (canonical == "global" || canonical == "app-global" || canonical == "app_global" || canonical == "npm-global" ||
      canonical == "npm_global") {
    return "app-global";
  }
  return raw;
}

Result<Json> AppCliExecutor::handle_cli_runtime(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("cli_runtime");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const std::string& verb = words.front();
  static constexpr std::string_view kGroups[] = {"execution", "escalation", "environment"};
  static constexpr std::string_view kSingles[] = {"get",     "detect",  "discover", "inspect",
                                                  "diagnose", "install", "execute",  "verify"};
  const bool group = std::find(std::begin(kGroups), std::end(kGroups), verb) != std::end(kGroups);
  if (!group && std::find(std::begin(kSingles), std::end(kSingles), verb) == std::end(kSingles)) {
    return fail("unsupported cli_runtime action: " + verb);
  }
  std::string sub;
  if (group) {
    if (words.size() < 2) return fail("cli_runtime " + verb + " requires an action word");
    sub = words[1];
    parsed = parse_cli_args(Words(words.begin() + 2, words.end()));
    if (!parsed) return fail(std::move(parsed.error()));
  }
  const CliArgs& args = *parsed;

  if (verb == "get" || verb == "execution") {
    if (group && sub != "get" && sub != "poll") return fail("unsupported cli_runtime execution action: " + sub);
    auto id = option_or_payload(args, {"execution-id", "executionId", "id"}, payload, {"executionId", "id"});
    if (!id) {
      return fail(group ? "cli_runtime execution.get requires --execution-id" : "cli_runtime get requires --execution-id");
    }
    return call_channel("cli-runtime:get-execution",
                        Json{{"executionId", *id},
                             {"maxChars", integer_or_null(integer_option_or_payload(args, {"max-chars", "maxChars"},
                                                                                    payload, "maxChars"))}});
  }
  if (verb == "detect") {
    return call_channel("cli-runtime:detect",
                        Json{{"commands", payload_value_or(payload, "commands", positional_array(args))},
                             {"sessionId", text_or_null(payload_string(payload, "sessionId"))},
                             {"taskId", text_or_null(payload_string(payload, "taskId"))}});
  }
  if (verb == "discover") {
    return call_channel(
        "cli-runtime:discover",
        Json{{"limit", integer_or_null(integer_option_or_payload(args, {"limit"}, payload, "limit"))},
             {"query", text_or_null(option_or_payload(args, {"query", "q"}, payload, {"query"}))},
             {"sessionId", text_or_null(payload_string(payload, "sessionId"))},
             {"taskId", text_or_null(payload_string(payload, "taskId"))}});
  }
  if (verb == "inspect") {
    return call_channel(
        "cli-runtime:inspect",
        Json{{"command", text_or_null(option_or_payload(args, {"command", "executable", "name", "id"}, payload,
                                                        {"command", "executable", "name", "id"}))},
             {"executable", text_or_null(option_or_payload(args, {"executable", "command", "name", "id"}, payload,
                                                           {"executable", "command", "name", "id"}))},
             {"toolId", text_or_null(option_or_payload(args, {"tool-id", "toolId"}, payload, {"toolId", "id"}))}});
  }
  if (verb == "diagnose") {
    auto command = option_or_payload(args, {"command", "executable", "name", "id"}, payload,
                                     {"command", "executable", "name", "id"});
    if (!command && !args.positionals.empty()) command = args.positionals.front();
    if (!command) return fail("cli_runtime diagnose requires --command");
    return call_channel("cli-runtime:diagnose", Json{{"command", *command},
                                                     {"cwd", text_or_null(cwd_of(args, payload))},
                                                     {"environmentId", text_or_null(environment_id(args, payload))},
                                                     {"executionMode", text_or_null(execution_mode(args, payload))}});
  }
  if (verb == "install") {
    auto method = option_or_payload(args, {"install-method", "installMethod"}, payload, {"installMethod"});
    if (!method) return fail("cli_runtime install requires --install-method");
    auto package = option_or_payload(args, {"spec"}, payload, {"spec", "installSpec", "package", "packageName"});
    if (!package && !payload_string(payload, "toolName")) package = payload_string(payload, "name");
    if (!package) return fail("cli_runtime install requires --spec");
    return call_channel(
        "cli-runtime:install",
        Json{{"env", payload_value_or(payload, "env", Json::object())},
             {"environmentId", text_or_null(environment_id(args, payload))},
             {"executionMode", text_or_null(execution_mode(args, payload))},
             {"installMethod", *method},
             {"runtimeId", text_or_null(payload_string(payload, "runtimeId"))},
             {"sessionId", text_or_null(payload_string(payload, "sessionId"))},
             {"spec", *package},
             {"taskId", text_or_null(payload_string(payload, "taskId"))},
             {"toolName", text_or_null(option_or_payload(args, {"tool-name", "toolName"}, payload, {"toolName", "name"}))}});
  }
  if (verb == "execute") {
    Json argv = payload_value_or(payload, "argv", Json(nullptr));
    if (!payload_field(payload, "argv")) {
      if (args.positionals.empty()) return fail("cli_runtime execute requires argv");
      argv = positional_array(args);
    }
    return call_channel(
        "cli-runtime:execute",
        Json{{"argv", std::move(argv)},
             {"cwd", text_or_null(cwd_of(args, payload))},
             {"env", payload_value_or(payload, "env", Json::object())},
             {"environmentId", text_or_null(environment_id(args, payload))},
             {"executionMode", text_or_null(execution_mode(args, payload))},
             {"runtimeId", text_or_null(payload_string(payload, "runtimeId"))},
             {"sessionId", text_or_null(payload_string(payload, "sessionId"))},
             {"taskId", text_or_null(payload_string(payload, "taskId"))},
             {"toolId", text_or_null(option_or_payload(args, {"tool-id", "toolId"}, payload, {"toolId"}))},
             {"usePty", payload_value_or(payload, "usePty", false)},
             {"verificationRules", payload_value_or(payload, "verificationRules", Json::array())}});
  }
  if (verb == "verify") {
    auto id = option_or_payload(args, {"execution-id", "executionId"}, payload, {"executionId"});
    if (!id) return fail("cli_runtime verify requires --execution-id");
    return call_channel("cli-runtime:verify",
                        Json{{"executionId", *id}, {"rules", payload_value_or(payload, "rules", Json::array())}});
  }
  if (verb == "escalation") {
    if (sub != "approve" && sub != "deny") return fail("unsupported cli_runtime escalation action: " + sub);
    auto id = option_or_payload(args, {"escalation-id", "escalationId"}, payload, {"escalationId"});
    if (!id) return fail("cli_runtime escalation." + sub + " requires --escalation-id");
    if (sub == "deny") {
      return call_channel("cli-runtime:deny-escalation",
                          Json{{"escalationId", *id},
                               {"reason", text_or_null(option_or_payload(args, {"reason"}, payload, {"reason"}))}});
    }
    auto scope = option_or_payload(args, {"scope"}, payload, {"scope"});
    if (!scope) return fail("cli_runtime escalation.approve requires --scope");
    return raise_escalation_docket(*this, *id, *scope);
  }
  // environment
  if (sub == "list") return call_channel("cli-runtime:list-environments", Json::object());
  if (sub != "create") return fail("unsupported cli_runtime environment action: " + sub);
  auto scope = cli_runtime_scope_input(args, payload);
  if (!scope) return fail("cli_runtime environment.create requires --scope");
  return call_channel(
      "cli-runtime:create-environment",
      Json{{"scope", *scope},
           {"taskId", text_or_null(option_or_payload(args, {"task-id", "taskId"}, payload, {"taskId"}))},
           {"workspaceRoot",
            text_or_null(option_or_payload(args, {"workspace-root", "workspaceRoot"}, payload, {"workspaceRoot"}))}});
}

}  // namespace vantor::tools::app_cli
