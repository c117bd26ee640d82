#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

// The requests of the team channels that read no more than ids, filters and limits, and
// of the tool bridges, each read once at the top of its handler: a key the request does
// not take is passed over; null or a value of another kind counts as absent. Texts are trimmed and a blank one counts as none.
namespace vantor::commands::runtime_collab {

// The channels that name one session and nothing else: the status changes, the member
// and task lists and the report tick.
using SessionIdRequest = record_io::SessionIdRequest;

// "team-runtime:get-session": the session and how many of its newest mailbox messages and
// reports the snapshot shows (a limit below 1 is none).
struct SessionSnapshotRequest {
  std::optional<std::string> session_id;
  std::optional<std::int64_t> mailbox_limit;
  std::optional<std::int64_t> report_limit;
};

// "team-runtime:list-messages": the session's mailbox, filtered.
struct MessageListRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> task_id;
  bool unread_only = false;
  std::optional<std::int64_t> limit;
};

// "team-runtime:list-reports": the session's progress reports, filtered.
struct ReportListRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> member_id;
  std::optional<std::int64_t> limit;
};

// "task-panel:list": how many items at most.
struct TaskPanelListRequest {
  std::optional<std::int64_t> limit;
};

// One of the requests above as read, its texts settled.
template <class Request>
Result<Request> read_team_request(const Json& payload);

// "team-runtime:execute-tool" ("action", the arguments under "payload") and
// "team-runtime:execute-mcp-tool" ("toolName", the arguments under "arguments"): the
// name of what to run and its arguments. The arguments are the tool's own request, read
// by the tool: under their key when it is sent (null included), else every key of the
// payload but the name.
struct ToolCallRequest {
  std::string name;
  Json arguments;
};
Result<ToolCallRequest> read_tool_call_request(const Json& payload, std::string_view name_key,
                                               std::string_view arguments_key);

// "team-runtime:guide-create": the confirmed team plan. The planned members and tasks
// are the model's own objects, which may carry hints the plan does not use; their keys
// are read where each member or task is made. "userConfirmedTeamPlan" confirms only as
// the JSON value true, here or in the metadata.
struct GuideCreateRequest {
  std::optional<std::string> summary;
  std::optional<std::string> objective;
  std::optional<std::string> goal;
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<bool> auto_open;
  std::optional<record_io::JsonObject> metadata;
  std::optional<std::string> owner_session_id;
  std::optional<std::string> workspace_root;
  std::vector<record_io::JsonObject> members;
  std::vector<record_io::JsonObject> tasks;
  std::optional<Json> user_confirmed_team_plan;
};

}  // namespace vantor::commands::runtime_collab
