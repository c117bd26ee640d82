#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "runtime/collab_runtime.h"
#include "state/app_handle.h"
#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

// The fields the "cli_runtime" verbs take from the model's payload, one set for the
// namespace as its actions offer them (with the spellings the tool has taken before).
// Texts are trimmed; a blank one counts as none.
struct CliRuntimeInput {
  std::optional<std::string> execution_id;
  std::optional<std::string> id;
  std::optional<std::int64_t> max_chars;
  std::optional<std::vector<std::string>> commands;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::int64_t> limit;
  std::optional<std::string> query;
  std::optional<std::string> command;
  std::optional<std::string> executable;
  std::optional<std::string> name;
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> cwd;
  std::optional<std::string> environment_id;
  std::optional<std::string> execution_mode;
  std::optional<std::string> mode;
  std::optional<std::string> install_method;
  std::optional<std::string> spec;
  std::optional<std::string> install_spec;
  std::optional<std::string> package;
  std::optional<std::string> package_name;
  std::optional<record_io::JsonObject> env;
  std::optional<std::vector<std::string>> argv;
  std::optional<bool> use_pty;
  std::optional<std::vector<record_io::JsonObject>> verification_rules;
  std::optional<std::vector<record_io::JsonObject>> rules;
  std::optional<std::string> escalation_id;
  std::optional<std::string> reason;
  std::optional<std::string> scope;
  std::optional<std::string> workspace_root;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::CliRuntimeInput, "CliRuntimeActionInput",
    optional("executionId", &R::execution_id), optional("id", &R::id), optional("maxChars", &R::max_chars),
    optional("commands", &R::commands), optional("sessionId", &R::session_id),
    optional("taskId", &R::task_id), optional("runtimeId", &R::runtime_id), optional("limit", &R::limit),
    optional("query", &R::query), optional("command", &R::command), optional("executable", &R::executable),
    optional("name", &R::name), optional("toolId", &R::tool_id), optional("toolName", &R::tool_name),
    optional("cwd", &R::cwd), optional("environmentId", &R::environment_id),
    optional("executionMode", &R::execution_mode), optional("mode", &R::mode),
    optional("installMethod", &R::install_method), optional("spec", &R::spec),
    optional("installSpec", &R::install_spec), optional("package", &R::package),
    optional("packageName", &R::package_name), optional("env", &R::env), optional("argv", &R::argv),
    optional("usePty", &R::use_pty), optional("verificationRules", &R::verification_rules),
    optional("rules", &R::rules), optional("escalationId", &R::escalation_id), optional("reason", &R::reason),
    optional("scope", &R::scope), optional("workspaceRoot", &R::workspace_root));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

using Names = std::initializer_list<std::string_view>;
using Text = std::optional<std::string>;

Result<CliRuntimeInput> read_cli_runtime_input(const Json& payload) {
  auto input = record_io::read_request<CliRuntimeInput>(payload);
  if (!input) return input;
  CliRuntimeInput& read = *input;
  for (Text* text : {&read.execution_id, &read.id, &read.session_id, &read.task_id, &read.runtime_id, &read.query, &read.command, &read.executable, &read.name, &read.tool_id, &read.tool_name, &read.cwd, &read.environment_id, &read.execution_mode, &read.mode, &read.install_method, &read.spec, &read.install_spec, &read.package, &read.package_name, &read.escalation_id, &read.reason, &read.scope, &read.workspace_root}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return input;
}

// The first option present, else the first of the given fields holding a text.
Text option_or_field(const CliArgs& args, Names options, std::initializer_list<const Text*> fields) {
  if (auto option = args.string(options)) return option;
  for (const Text* field : fields) {
    if (*field) return *field;
  }
  return std::nullopt;
}

Json text_or_null(const Text& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::int64_t> integer_option_or(const CliArgs& args, Names options, std::optional<std::int64_t> field) {
  if (auto option = args.i64(options)) return option;
  return field;
}

Json integer_or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json texts_value(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

Json objects_value(const std::optional<std::vector<record_io::JsonObject>>& objects) {
  Json array = Json::array();
  for (const record_io::JsonObject& object : objects.value_or(std::vector<record_io::JsonObject>{})) {
    array.push_back(object.value);
  }
  return array;
}

Text environment_id(const CliArgs& args, const CliRuntimeInput& input) {
  return option_or_field(args, {"environment-id", "environmentId"}, {&input.environment_id});
}

Text execution_mode(const CliArgs& args, const CliRuntimeInput& input) {
  return option_or_field(args, {"execution-mode", "executionMode", "mode"}, {&input.execution_mode, &input.mode});
}

Text cwd_of(const CliArgs& args, const CliRuntimeInput& input) { return option_or_field(args, {"cwd"}, {&input.cwd}); }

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
  auto docket = persistence::with_store_mut(executor.state, [&](store::AppStore& store) -> Result<Json> {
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

namespace {

// The canonical environment scope of --scope, else "scope", else "name".
std::optional<std::string> cli_runtime_scope_input(const CliArgs& args, const CliRuntimeInput& input) {
  std::optional<std::string> raw = option_or_field(args, {"scope"}, {&input.scope, &input.name});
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

}  // namespace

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
  auto read = read_cli_runtime_input(payload);
  if (!read) return fail(std::move(read.error()));
  const CliRuntimeInput& input = *read;

  if (verb == "get" || verb == "execution") {
    if (group && sub != "get" && sub != "poll") return fail("unsupported cli_runtime execution action: " + sub);
    auto id = option_or_field(args, {"execution-id", "executionId", "id"}, {&input.execution_id, &input.id});
    if (!id) {
      return fail(group ? "cli_runtime execution.get requires --execution-id" : "cli_runtime get requires --execution-id");
    }
    return call_channel("cli-runtime:get-execution",
                        Json{{"executionId", *id},
                             {"maxChars", integer_or_null(integer_option_or(args, {"max-chars", "maxChars"},
                                                                            input.max_chars))}});
  }
  if (verb == "detect") {
    return call_channel("cli-runtime:detect",
                        Json{{"commands", input.commands ? texts_value(*input.commands) : positional_array(args)},
                             {"sessionId", text_or_null(input.session_id)},
                             {"taskId", text_or_null(input.task_id)}});
  }
  if (verb == "discover") {
    return call_channel(
        "cli-runtime:discover",
        Json{{"limit", integer_or_null(integer_option_or(args, {"limit"}, input.limit))},
             {"query", text_or_null(option_or_field(args, {"query", "q"}, {&input.query}))},
             {"sessionId", text_or_null(input.session_id)},
             {"taskId", text_or_null(input.task_id)}});
  }
  if (verb == "inspect") {
    return call_channel(
        "cli-runtime:inspect",
        Json{{"command", text_or_null(option_or_field(args, {"command", "executable", "name", "id"},
                                                      {&input.command, &input.executable, &input.name, &input.id}))},
             {"executable", text_or_null(option_or_field(args, {"executable", "command", "name", "id"},
                                                         {&input.executable, &input.command, &input.name, &input.id}))},
             {"toolId", text_or_null(option_or_field(args, {"tool-id", "toolId"}, {&input.tool_id, &input.id}))}});
  }
  if (verb == "diagnose") {
    auto command = option_or_field(args, {"command", "executable", "name", "id"},
                                   {&input.command, &input.executable, &input.name, &input.id});
    if (!command && !args.positionals.empty()) command = args.positionals.front();
    if (!command) return fail("cli_runtime diagnose requires --command");
    return call_channel("cli-runtime:diagnose", Json{{"command", *command},
                                                     {"cwd", text_or_null(cwd_of(args, input))},
                                                     {"environmentId", text_or_null(environment_id(args, input))},
                                                     {"executionMode", text_or_null(execution_mode(args, input))}});
  }
  if (verb == "install") {
    auto method = option_or_field(args, {"install-method", "installMethod"}, {&input.install_method});
    if (!method) return fail("cli_runtime install requires --install-method");
    auto package =
        option_or_field(args, {"spec"}, {&input.spec, &input.install_spec, &input.package, &input.package_name});
    if (!package && !input.tool_name) package = input.name;
    if (!package) return fail("cli_runtime install requires --spec");
    return call_channel(
        "cli-runtime:install",
        Json{{"env", input.env ? input.env->value : Json::object()},
             {"environmentId", text_or_null(environment_id(args, input))},
             {"executionMode", text_or_null(execution_mode(args, input))},
             {"installMethod", *method},
             {"runtimeId", text_or_null(input.runtime_id)},
             {"sessionId", text_or_null(input.session_id)},
             {"spec", *package},
             {"taskId", text_or_null(input.task_id)},
             {"toolName", text_or_null(option_or_field(args, {"tool-name", "toolName"}, {&input.tool_name, &input.name}))}});
  }
  if (verb == "execute") {
    if (!input.argv && args.positionals.empty()) return fail("cli_runtime execute requires argv");
    Json argv = input.argv ? texts_value(*input.argv) : positional_array(args);
    return call_channel(
        "cli-runtime:execute",
        Json{{"argv", std::move(argv)},
             {"cwd", text_or_null(cwd_of(args, input))},
             {"env", input.env ? input.env->value : Json::object()},
             {"environmentId", text_or_null(environment_id(args, input))},
             {"executionMode", text_or_null(execution_mode(args, input))},
             {"runtimeId", text_or_null(input.runtime_id)},
             {"sessionId", text_or_null(input.session_id)},
             {"taskId", text_or_null(input.task_id)},
             {"toolId", text_or_null(option_or_field(args, {"tool-id", "toolId"}, {&input.tool_id}))},
             {"usePty", input.use_pty.value_or(false)},
             {"verificationRules", objects_value(input.verification_rules)}});
  }
  if (verb == "verify") {
    auto id = option_or_field(args, {"execution-id", "executionId"}, {&input.execution_id});
    if (!id) return fail("cli_runtime verify requires --execution-id");
    return call_channel("cli-runtime:verify", Json{{"executionId", *id}, {"rules", objects_value(input.rules)}});
  }
  if (verb == "escalation") {
    if (sub != "approve" && sub != "deny") return fail("unsupported cli_runtime escalation action: " + sub);
    auto id = option_or_field(args, {"escalation-id", "escalationId"}, {&input.escalation_id});
    if (!id) return fail("cli_runtime escalation." + sub + " requires --escalation-id");
    if (sub == "deny") {
      return call_channel("cli-runtime:deny-escalation",
                          Json{{"escalationId", *id},
                               {"reason", text_or_null(option_or_field(args, {"reason"}, {&input.reason}))}});
    }
    auto scope = option_or_field(args, {"scope"}, {&input.scope});
    if (!scope) return fail("cli_runtime escalation.approve requires --scope");
    return raise_escalation_docket(*this, *id, *scope);
  }
  // environment
  if (sub == "list") return call_channel("cli-runtime:list-environments", Json::object());
  if (sub != "create") return fail("unsupported cli_runtime environment action: " + sub);
  auto scope = cli_runtime_scope_input(args, input);
  if (!scope) return fail("cli_runtime environment.create requires --scope");
  return call_channel(
      "cli-runtime:create-environment",
      Json{{"scope", *scope},
           {"taskId", text_or_null(option_or_field(args, {"task-id", "taskId"}, {&input.task_id}))},
           {"workspaceRoot",
            text_or_null(option_or_field(args, {"workspace-root", "workspaceRoot"}, {&input.workspace_root}))}});
}

}  // namespace vantor::tools::app_cli
