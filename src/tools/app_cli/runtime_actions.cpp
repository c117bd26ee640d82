#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

// The "runtime" namespace: agent runtime sessions, runtime and background tasks, the
// session bridge and team sessions. Every verb is one channel call whose answer is
// passed on as it stands.
namespace vantor::tools::app_cli {

namespace {

using Names = std::initializer_list<std::string_view>;

std::optional<std::string> runtime_value(const CliArgs& args, Names options, const Json& payload,
                                         std::string_view key) {
  if (auto option = args.string(options)) return option;
  return payload_string(payload, key);
}

Json runtime_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> runtime_session_id(const CliArgs& args, const Json& payload) {
  return runtime_value(args, {"session-id", "sessionId"}, payload, "sessionId");
}

std::optional<std::string> runtime_task_id(const CliArgs& args, const Json& payload) {
  return runtime_value(args, {"task-id", "taskId"}, payload, "taskId");
}

// Only a JSON integer counts from the payload: a text such as "20" keeps the default.
std::int64_t runtime_limit(const CliArgs& args, const Json& payload) {
  if (auto option = args.i64({"limit"})) return *option;
  if (auto value = json_whole_i64(json_member(&payload, "limit"))) return *value;
  return 50;
}

Json session_only(const CliArgs& args, const Json& payload) {
  return Json{{"sessionId", runtime_session_id(args, payload).value_or("")}};
}

// The payload {"taskId"} of a task verb, or the "requires" failure before any call.
Result<Json> task_id_payload(const CliArgs& args, const Json& payload, std::string_view group, std::string_view verb) {
  auto id = runtime_task_id(args, payload);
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

Result<Json> run_team_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                           const Json& payload) {
  for (const TeamVerb& verb : kTeamVerbs) {
    if (verb.word != sub) continue;
    Json sent;
    switch (verb.form) {
      case TeamForm::empty:
        sent = Json::object();
        break;
      case TeamForm::session:
        sent = session_only(args, payload);
        break;
      case TeamForm::merged:
        sent = merge_payload(args.options, payload);
        break;
    }
    if (!verb.plan_action.empty()) {
      if (auto refusal = require_confirmed_team_plan(verb.plan_action, sent)) return fail(std::move(*refusal));
    }
    return executor.call_channel(verb.channel, std::move(sent));
  }
  return fail("unsupported runtime team action: " + std::string(sub));
}

Result<Json> run_tasks_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                            const Json& payload) {
  if (sub == "list") return executor.call_channel("tasks:list", Json::object());
  if (sub == "create") {
    auto inner = payload_field(payload, "payload");
    return executor.call_channel("tasks:create", inner ? std::move(*inner) : merge_payload(args.options, payload));
  }
  if (sub == "get" || sub == "resume" || sub == "cancel") {
    auto sent = task_id_payload(args, payload, "tasks", sub);
    if (!sent) return sent;
    return executor.call_channel("tasks:" + std::string(sub), std::move(*sent));
  }
  return fail("unsupported runtime tasks action: " + std::string(sub));
}

Result<Json> run_background_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                                 const Json& payload) {
  if (sub == "list") return executor.call_channel("background-tasks:list", Json::object());
  if (sub == "get" || sub == "cancel") {
    auto sent = task_id_payload(args, payload, "background", sub);
    if (!sent) return sent;
    return executor.call_channel("background-tasks:" + std::string(sub), std::move(*sent));
  }
  return fail("unsupported runtime background action: " + std::string(sub));
}

Result<Json> run_session_bridge_verb(const AppCliExecutor& executor, std::string_view sub, const CliArgs& args,
                                     const Json& payload) {
  if (sub == "status" || sub == "list-sessions") {
    return executor.call_channel("session-bridge:" + std::string(sub), Json::object());
  }
  if (sub == "get-session") {
    auto id = runtime_session_id(args, payload);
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
    if (verb == "background") return run_background_verb(*this, sub, group_args, payload);
    if (verb == "session-bridge") return run_session_bridge_verb(*this, sub, group_args, payload);
    return run_team_verb(*this, sub, group_args, payload);
  }

  const CliArgs& args = *parsed;
  if (verb == "query") {
    auto model_config = payload_field(payload, "modelConfig");
    return call_channel("runtime:query",
                        Json{{"message", runtime_value(args, {"message"}, payload, "message").value_or("")},
                             {"modelConfig", model_config ? std::move(*model_config) : Json(nullptr)},
                             {"sessionId", runtime_text_or_null(runtime_session_id(args, payload))}});
  }
  if (verb == "resume" || verb == "fork-session") {
    return call_channel("runtime:" + verb, session_only(args, payload));
  }
  if (verb == "get-trace" || verb == "get-checkpoints" || verb == "get-tool-results") {
    Json sent = session_only(args, payload);
    sent["limit"] = runtime_limit(args, payload);
    return call_channel("runtime:" + verb, std::move(sent));
  }
  if (verb == "session-enter-diagnostics") {
    return call_channel(
        "chat:create-diagnostics-session",
        Json{{"contextId", runtime_text_or_null(runtime_value(args, {"context-id", "contextId"}, payload, "contextId"))},
             {"contextType",
              runtime_text_or_null(runtime_value(args, {"context-type", "contextType"}, payload, "contextType"))},
             {"title", runtime_text_or_null(runtime_value(args, {"title"}, payload, "title"))}});
  }
  return fail("unsupported runtime action: " + verb);
}

}  // namespace vantor::tools::app_cli
