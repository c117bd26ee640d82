#include "commands/runtime_collab/requests.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "record_io/request.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/request_reading.h"

namespace vantor {

namespace collab_requests = commands::runtime_collab;

VANTOR_RECORD(collab_requests::SessionSnapshotRequest, "SessionSnapshotRequest",
    optional("sessionId", &R::session_id), optional("mailboxLimit", &R::mailbox_limit),
    optional("reportLimit", &R::report_limit));

VANTOR_RECORD(collab_requests::MessageListRequest, "MessageListRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("taskId", &R::task_id), defaulted("unreadOnly", &R::unread_only), optional("limit", &R::limit));

VANTOR_RECORD(collab_requests::ReportListRequest, "ReportListRequest",
    optional("sessionId", &R::session_id), optional("taskId", &R::task_id),
    optional("memberId", &R::member_id), optional("limit", &R::limit));

VANTOR_RECORD(collab_requests::TaskPanelListRequest, "TaskPanelListRequest", optional("limit", &R::limit));

VANTOR_RECORD(collab_requests::GuideCreateRequest, "GuideCreateRequest",
    optional("summary", &R::summary), optional("objective", &R::objective), optional("goal", &R::goal),
    optional("name", &R::name), optional("title", &R::title), optional("autoOpen", &R::auto_open),
    optional("metadata", &R::metadata), optional("ownerSessionId", &R::owner_session_id),
    optional("workspaceRoot", &R::workspace_root), defaulted("members", &R::members),
    defaulted("tasks", &R::tasks), optional("userConfirmedTeamPlan", &R::user_confirmed_team_plan));

}  // namespace vantor

namespace vantor::commands::runtime_collab {

using runtime::collab_runtime::read_settled_request;
using runtime::collab_runtime::settle_request_texts;

namespace {

void settle(SessionIdRequest& r) { settle_request_texts({&r.session_id}); }
void settle(SessionSnapshotRequest& r) { settle_request_texts({&r.session_id}); }
void settle(MessageListRequest& r) { settle_request_texts({&r.session_id, &r.member_id, &r.task_id}); }
void settle(ReportListRequest& r) { settle_request_texts({&r.session_id, &r.task_id, &r.member_id}); }
void settle(TaskPanelListRequest&) {}
void settle(GuideCreateRequest& r) {
  settle_request_texts({&r.summary, &r.objective, &r.goal, &r.name, &r.title, &r.owner_session_id, &r.workspace_root});
}

}  // namespace

template <class Request>
Result<Request> read_team_request(const Json& payload) {
  return read_settled_request<Request>(payload, [](Request& request) { settle(request); });
}

template Result<SessionIdRequest> read_team_request(const Json&);
template Result<SessionSnapshotRequest> read_team_request(const Json&);
template Result<MessageListRequest> read_team_request(const Json&);
template Result<ReportListRequest> read_team_request(const Json&);
template Result<TaskPanelListRequest> read_team_request(const Json&);
template Result<GuideCreateRequest> read_team_request(const Json&);

Result<ToolCallRequest> read_tool_call_request(const Json& payload, std::string_view name_key,
                                               std::string_view arguments_key) {
  // The name is read as every team text is: one that is no text, or a payload that is no
  // object, is missing.
  ToolCallRequest request;
  std::optional<Json> wrapped;
  Json rest = Json::object();
  if (payload.is_object()) {
    for (auto entry = payload.begin(); entry != payload.end(); ++entry) {
      const Json& value = entry.value();
      if (entry.key() == name_key) {
        if (value.is_string()) request.name = value.get<std::string>();
      } else if (entry.key() == arguments_key) {
        wrapped = value;  // null too: the tool is then run with no arguments
      } else {
        rest[entry.key()] = value;
      }
    }
  }
  std::optional<std::string> name = std::move(request.name);
  settle_request_texts({&name});
  if (!name) return fail("缺少 " + std::string(name_key));
  request.name = std::move(*name);
  if (wrapped) {
    // The wrapped form carries the arguments whole; a key beside them is passed over.
    for (auto entry = rest.begin(); entry != rest.end(); ++entry) record_io::note_passed_over_key(entry.key());
    request.arguments = std::move(*wrapped);
  } else {
    request.arguments = std::move(rest);
  }
  return request;
}

}  // namespace vantor::commands::runtime_collab
