#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "record_io/request.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

// The "runtime" namespace: agent runtime sessions, runtime and background tasks, the
// session bridge and team sessions. Every verb is one channel call whose answer is
// passed on as it stands.
namespace vantor::tools::app_cli {

namespace {

// The fields the runtime verbs take from the model's payload, one set for the namespace
// as its tool offers them: texts are trimmed and a blank one counts as none. A team
// verb that hands its whole payload to the team channel is read there instead.
struct RuntimeInput {
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::int64_t> limit;
  std::optional<std::string> message;
  std::optional<record_io::JsonObject> model_config;
  std::optional<std::string> context_id;
  std::optional<std::string> context_type;
  std::optional<std::string> title;
  // "tasks create": the task channel's own request, as the runtime tool carries it.
  std::optional<record_io::JsonObject> payload;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::RuntimeInput, "RuntimeActionInput",
    optional("sessionId", &R::session_id), optional("taskId", &R::task_id), optional("limit", &R::limit),
    optional("message", &R::message), optional("modelConfig", &R::model_config),
    optional("contextId", &R::context_id), optional("contextType", &R::context_type),
    optional("title", &R::title), optional("payload", &R::payload));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

using Names = std::initializer_list<std::string_view>;

Result<RuntimeInput> read_runtime_input(const Json& payload) {
  auto input = record_io::read_request<RuntimeInput>(payload);
  if (!input) return input;
  for (std::optional<std::string>* text : {&input->session_id, &input->task_id, &input->message, &input->context_id,
                                           &input->context_type, &input->title}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return input;
}

std::optional<std::string> runtime_value(const CliArgs& args, Names options, const std::optional<std::string>& given) {
  if (auto option = args.string(options)) return option;
  return given;
}

Json runtime_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> runtime_session_id(const CliArgs& args, const RuntimeInput& input) {
  return runtime_value(args, {"session-id", "sessionId"}, input.session_id);
}

std::optional<std::string> runtime_task_id(const CliArgs& args, const RuntimeInput& input) {
  return runtime_value(args, {"task-id", "taskId"}, input.task_id);
}

std::int64_t runtime_limit(const CliArgs& args, const RuntimeInput& input) {
  if (auto option = args.i64({"limit"})) return *option;
  return input.limit.value_or(50);
}

Json session_only(const CliArgs& args, const RuntimeInput& input) {
  return Json{{"sessionId", runtime_session_id(args, input).value_or("")}};
}

// The payload {"taskId"} of a task verb, or the "requires" failure before any call.
Result<Json> task_id_payload(const CliArgs& args, const RuntimeInput& input, std::string_view group,
                             std::string_view verb) {
  auto id = runtime_task_id(args, input);
  if (!id) return fail("runtime " + std::string(group) + " " + std::string(verb) + " requires --task-id");
  return Json{{"taskId", *id}};
}

enum class TeamForm { empty, session, merged };

struct TeamVerb {
  std::string_view word;
  std::string_view channel;
  TeamForm form;
  // The plan check's action name for the verbs that create a team or add a member.
  std::string_view plan_action;
};

// Renaming and shutting down a member take the same members as the other member edits.
constexpr TeamVerb kTeamVerbs[] = {
    {"list-sessions", "team-runtime:list-sessions", TeamForm::empty, {}},
    {"sessions", "team-runtime:list-sessions", TeamForm::empty, {}},
    {"create-session", "team-runtime:create-session", TeamForm::merged, "team.session.create"},
    {"get-session", "team-runtime:get-session", TeamForm::session, {}},
    {"pause-session", "team-runtime:pause-session", TeamForm::session, {}},
    {"resume-session", "team-runtime:resume-session", TeamForm::session, {}},
    {"archive-session", "team-runtime:archive-session", TeamForm::session, {}},
    {"add-member", "team-runtime:add-member", TeamForm::merged, "team.member.spawn"},
    {"spawn-member", "team-runtime:add-member", TeamForm::merged, "team.member.spawn"},
    {"rename-member", "team-runtime:rename-member", TeamForm::merged, {}},
    {"shutdown-member", "team-runtime:shutdown-member", TeamForm::merged, {}},
    {"list-members", "team-runtime:list-members", TeamForm::session, {}},
    {"members", "team-runtime:list-members", TeamForm::session, {}},
    {"create-task", "team-runtime:create-task", TeamForm::merged, {}},
    {"update-task", "team-runtime:update-task", TeamForm::merged, {}},
    {"list-tasks", "team-runtime:list-tasks", TeamForm::session, {}},
    {"tasks", "team-runtime:list-tasks", TeamForm::session, {}},
    {"send-message", "team-runtime:send-message", TeamForm::merged, {}},
    {"read-mailbox", "team-runtime:read-mailbox", TeamForm::merged, {}},
    {"request-report", "team-runtime:request-report", TeamForm::merged, {}},
    {"submit-report", "team-runtime:submit-report", TeamForm::merged, {}},
    {"list-reports", "team-runtime:list-reports", TeamForm::merged, {}},
    {"tick-reports", "team-runtime:tick-reports", TeamForm::session, {}},
    {"list-tools", "team-runtime:list-tools", TeamForm::empty, {}},
    {"execute-tool", "team-runtime:execute-tool", TeamForm::merged, {}},
    {"execute-mcp-tool", "team-runtime:execute-mcp-tool", TeamForm::merged, {}},
    {"mcp-contract", "team-runtime:mcp-contract", TeamForm::empty, {}},
    {"list-agent-backends", "team-runtime:list-agent-backends", TeamForm::empty, {}},
    {"backends", "team-runtime:list-agent-backends", TeamForm::empty, {}},
};

// A team verb that sends the whole payload hands it to the team channel, which reads it;
// the others take only the namespace's fields.
Result<Json> run_team_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                           const Json& payload) {
  for (const TeamVerb& verb : kTeamVerbs) {
    if (verb.word != sub) continue;
    Json sent;
    if (verb.form == TeamForm::merged) {
      sent = merge_payload(args.options, payload);
    } else {
      auto input = read_runtime_input(payload);
      if (!input) return fail(std::move(input.error()));
      sent = verb.form == TeamForm::session ? session_only(args, *input) : Json::object();
    }
    if (!verb.plan_action.empty()) {
      if (auto refusal = require_confirmed_team_plan(verb.plan_action, sent)) return fail(std::move(*refusal));
    }
    return executor.call_channel(verb.channel, std::move(sent));
  }
  return fail("unsupported runtime team action: " + std::string(sub));
}

// "tasks create": the task channel's request as the runtime tool carries it under
// "payload", else built from the fields the workflow action offers (the message is the
// task's input) and those of the channel itself, options included.
struct TaskCreateInput {
  std::optional<record_io::JsonObject> payload;
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::optional<record_io::JsonObject> model_config;
  std::optional<std::string> runtime_mode;
  std::optional<std::string> session_id;
  std::optional<std::string> user_input;
  std::optional<record_io::JsonObject> metadata;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::TaskCreateInput, "RuntimeTaskCreateInput",
    optional("payload", &R::payload), optional("title", &R::title), optional("message", &R::message),
    optional("modelConfig", &R::model_config), optional("runtimeMode", &R::runtime_mode),
    optional("sessionId", &R::session_id), optional("userInput", &R::user_input),
    optional("metadata", &R::metadata));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

Result<Json> task_create_request(const CliArgs& args, const Json& payload) {
  auto input = record_io::read_request<TaskCreateInput>(merge_payload(args.options, payload));
  if (!input) return fail(std::move(input.error()));
  if (input->payload) return std::move(input->payload->value);
  Json sent = Json::object();
  copy_optional_string(sent, "runtimeMode", input->runtime_mode);
  copy_optional_string(sent, "sessionId", input->session_id);
  std::optional<std::string> task_input = normalize_optional_string(input->user_input);
  if (!task_input) task_input = normalize_optional_string(input->message);
  copy_optional_string(sent, "userInput", task_input);
  if (input->metadata) sent["metadata"] = std::move(input->metadata->value);
  return sent;
}

Result<Json> run_tasks_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                            const Json& payload) {
  if (sub == "create") {
    auto sent = task_create_request(args, payload);
    if (!sent) return sent;
    return executor.call_channel("tasks:create", std::move(*sent));
  }
  auto input = read_runtime_input(payload);
  if (!input) return fail(std::move(input.error()));
  if (sub == "list") return executor.call_channel("tasks:list", Json::object());
  if (sub == "get" || sub == "resume" || sub == "cancel") {
    auto sent = task_id_payload(args, *input, "tasks", sub);
    if (!sent) return sent;
    return executor.call_channel("tasks:" + std::string(sub), std::move(*sent));
  }
  return fail("unsupported runtime tasks action: " + std::string(sub));
}

Result<Json> run_background_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                                 const RuntimeInput& input) {
  if (sub == "list") return executor.call_channel("background-tasks:list", Json::object());
  if (sub == "get" || sub == "cancel") {
    auto sent = task_id_payload(args, input, "background", sub);
    if (!sent) return sent;
    return executor.call_channel("background-tasks:" + std::string(sub), std::move(*sent));
  }
  return fail("unsupported runtime background action: " + std::string(sub));
}

Result<Json> run_session_bridge_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                                     const RuntimeInput& input) {
  if (sub == "status" || sub == "list-sessions") {
    return executor.call_channel("session-bridge:" + std::string(sub), Json::object());
  }
  if (sub == "get-session") {
    auto id = runtime_session_id(args, input);
    if (!id) return fail("runtime session-bridge get-session requires --session-id");
    return executor.call_channel("session-bridge:get-session", Json{{"sessionId", *id}});
  }
  return fail("unsupported runtime session-bridge action: " + std::string(sub));
}

// The sub-verb a group runs when the line names none.
std::optional<std::string_view> group_default(std::string_view verb) {
  if (verb == "tasks" || verb == "background") return "list";
  if (verb == "session-bridge") return "status";
  if (verb == "team") return "list-sessions";
  return std::nullopt;
}

}  // namespace

Result<Json> AppCliExecutor::handle_runtime(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("runtime");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const std::string& verb = words.front();

  if (const auto fallback = group_default(verb)) {
    std::string_view sub = *fallback;
    CliArgs group_args;
    if (words.size() >= 2) {
      sub = words[1];
      auto again = parse_cli_args(Words(words.begin() + 2, words.end()));
      if (!again) return fail(std::move(again.error()));
      group_args = std::move(*again);
    }
    if (verb == "tasks") return run_tasks_verb(*this, sub, group_args, payload);
    if (verb == "team") return run_team_verb(*this, sub, group_args, payload);
    auto input = read_runtime_input(payload);
    if (!input) return fail(std::move(input.error()));
    if (verb == "background") return run_background_verb(*this, sub, group_args, *input);
    return run_session_bridge_verb(*this, sub, group_args, *input);
  }

  auto input = read_runtime_input(payload);
  if (!input) return fail(std::move(input.error()));
  const CliArgs& args = *parsed;
  if (verb == "query") {
    return call_channel("runtime:query",
                        Json{{"message", runtime_value(args, {"message"}, input->message).value_or("")},
                             {"modelConfig", input->model_config ? input->model_config->value : Json(nullptr)},
                             {"sessionId", runtime_text_or_null(runtime_session_id(args, *input))}});
  }
  if (verb == "resume" || verb == "fork-session") {
    return call_channel("runtime:" + verb, session_only(args, *input));
  }
  if (verb == "get-trace" || verb == "get-checkpoints" || verb == "get-tool-results") {
    Json sent = session_only(args, *input);
    sent["limit"] = runtime_limit(args, *input);
    return call_channel("runtime:" + verb, std::move(sent));
  }
  if (verb == "session-enter-diagnostics") {
    return call_channel(
        "chat:create-diagnostics-session",
        Json{{"contextId", runtime_text_or_null(runtime_value(args, {"context-id", "contextId"}, input->context_id))},
             {"contextType",
              runtime_text_or_null(runtime_value(args, {"context-type", "contextType"}, input->context_type))},
             {"title", runtime_text_or_null(runtime_value(args, {"title"}, input->title))}});
  }
  return fail("unsupported runtime action: " + verb);
}

}  // namespace vantor::tools::app_cli
