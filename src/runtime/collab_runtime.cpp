/*
 * Turns JSON payloads into review docket and mailbox requests and carries them out on the store.
 * The record mappings say which keys fill which fields, and the readers tidy the texts so that the
 * operations can treat an absent optional as "not given". Opening and deciding a docket both
 * follow one order: check, build the record aside, move the linked task, and only then write to
 * the store, so a refused move leaves no docket or decision behind. The mailbox read is built on
 * its own preview, which works on a const store. Errors travel back as `Result` values carrying
 * the text for the user.
 */
#include "runtime/collab_runtime.h"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/task_lifecycle.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor {

// `optional` keys fill `std::optional` members, while `defaulted` keys fill plain members that
// keep the struct's initial value when the key is absent: here, empty lists.
VANTOR_RECORD(runtime::collab_runtime::ReviewDocketRequest, "ReviewDocketRequest",
    optional("sourceKind", &R::source_kind), optional("sourceId", &R::source_id),
    optional("sessionId", &R::session_id), optional("taskId", &R::task_id), optional("title", &R::title),
    optional("summary", &R::summary), optional("body", &R::body), optional("decisionType", &R::decision_type),
    optional("priority", &R::priority), optional("riskLevel", &R::risk_level),
    optional("proposedAction", &R::proposed_action), defaulted("evidenceRefs", &R::evidence_refs),
    defaulted("artifactRefs", &R::artifact_refs), defaulted("options", &R::options),
    optional("createdByAgentId", &R::created_by_agent_id),
    optional("assignedToUserId", &R::assigned_to_user_id), optional("expiresAt", &R::expires_at),
    optional("callId", &R::call_id));

VANTOR_RECORD(runtime::collab_runtime::ReviewDecisionRequest, "ReviewDecisionRequest",
    optional("docketId", &R::docket_id), optional("decision", &R::decision), optional("comment", &R::comment),
    optional("selectedOptionId", &R::selected_option_id), optional("patch", &R::patch),
    optional("taskStatus", &R::task_status));

VANTOR_RECORD(runtime::collab_runtime::ReviewDocketIdRequest, "ReviewDocketIdRequest",
    optional("docketId", &R::docket_id));

VANTOR_RECORD(runtime::collab_runtime::ReviewDocketListRequest, "ReviewDocketListRequest",
    optional("status", &R::status), optional("sourceKind", &R::source_kind), optional("taskId", &R::task_id),
    optional("sessionId", &R::session_id), optional("limit", &R::limit));

// The two flags start as true in the struct, so a payload with just "sessionId" lists unread
// messages and marks them read.
VANTOR_RECORD(runtime::collab_runtime::CollabMailboxReadRequest, "CollabMailboxReadRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("taskId", &R::task_id), defaulted("unreadOnly", &R::unread_only),
    defaulted("markRead", &R::mark_read), optional("limit", &R::limit));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMailboxMessageRecord;
using runtime_records::ReviewDecisionRecord;
using runtime_records::ReviewDocketRecord;

namespace {

// For docket fields that hold a plain text: an absent filter lets every docket through, a given
// one needs an exact, case-sensitive match.
bool matches_text(const std::optional<std::string>& wanted, std::string_view actual) {
  return !wanted || *wanted == actual;
}

// For docket fields that may be empty: a given filter never matches an empty one. Filtering on a
// task id therefore drops dockets without a task, while no filter keeps them.
bool matches_filter(const std::optional<std::string>& wanted, const std::optional<std::string>& actual) {
  return !wanted || (actual && *wanted == *actual);
}

}  // namespace

Result<ReviewDocketRequest> read_review_docket_request(const Json& payload) {
  return read_settled_request<ReviewDocketRequest>(payload, [](ReviewDocketRequest& r) {
    // Every optional text of the struct is named here. A text field added later has to join this
    // list, or it would reach the operations untrimmed and a blank value would count as given,
    // defeating the `value_or` defaults in `create_review_docket`.
    settle_request_texts({&r.source_kind, &r.source_id, &r.session_id, &r.task_id, &r.title, &r.summary, &r.body,
                          &r.decision_type, &r.priority, &r.risk_level, &r.created_by_agent_id,
                          &r.assigned_to_user_id, &r.call_id});
    settle_request_texts(r.artifact_refs);
  });
}

Result<ReviewDecisionRequest> read_review_decision_request(const Json& payload) {
  return read_settled_request<ReviewDecisionRequest>(payload, [](ReviewDecisionRequest& r) {
    // A blank decision becomes none here, so `decide_review_docket` answers it as missing and not
    // as an unknown word.
    settle_request_texts({&r.docket_id, &r.decision, &r.comment, &r.selected_option_id, &r.task_status});
  });
}

Result<ReviewDocketIdRequest> read_review_docket_id_request(const Json& payload) {
  return read_settled_request<ReviewDocketIdRequest>(payload,
                                             [](ReviewDocketIdRequest& r) { settle_request_texts({&r.docket_id}); });
}

Result<ReviewDocketListRequest> read_review_docket_list_request(const Json& payload) {
  return read_settled_request<ReviewDocketListRequest>(payload, [](ReviewDocketListRequest& r) {
    // Blank filters turn into absent ones: a status of spaces lists dockets of every status
    // instead of matching none.
    settle_request_texts({&r.status, &r.source_kind, &r.task_id, &r.session_id});
  });
}

Result<CollabMailboxReadRequest> read_collab_mailbox_read_request(const Json& payload) {
  return read_settled_request<CollabMailboxReadRequest>(payload, [](CollabMailboxReadRequest& r) {
    settle_request_texts({&r.session_id, &r.member_id, &r.task_id});
  });
}

Result<ReviewDocketRecord> create_review_docket(store::AppStore& store, const ReviewDocketRequest& request) {
  const auto& task_id = request.task_id;
  std::optional<std::string> session_id = request.session_id;
  const auto session_exists = [&](const std::string& id) { return find_collab_session(store, id) != nullptr; };
  // A session named in the request is checked before the task is looked at, so when both are wrong
  // the session's error is the one answered.
  if (session_id && !session_exists(*session_id)) return fail("协作会话不存在");
  if (task_id) {
    const runtime_records::CollabTaskRecord* task = find_collab_task(store, *task_id);
    // Without a session in the request, the docket takes over the task's session, which must
    // itself exist. The null test is needed because a missing task is only answered after this
    // block.
    if (!session_id && task != nullptr) {
      session_id = task->session_id;
      if (!session_exists(*session_id)) return fail("协作会话不存在");
    }
    if (task == nullptr) return fail("协作任务不存在");
    // Both dereferences hold at this point: the task was found, and the session id came either
    // from the request or from the task. The comparison can only fail for a session given by the
    // request.
    if (task->session_id != *session_id) return fail("审批项任务不属于指定协作会话");
  }

  ReviewDocketRecord docket;
  // Falls back from summary to body to a fixed text, so the title derived from it has something to
  // draw on. The body is stored separately and stays empty when only a summary was given.
  const std::string summary = request.summary.value_or(request.body.value_or("需要人工审批"));
  const std::int64_t now = now_i64();
  docket.created_at = now;
  docket.updated_at = now;
  // The id is fixed before the task moves, because the task's metadata has to name a docket that
  // is not in the store yet.
  docket.id = unique_record_id(store.review_dockets, "review-docket");
  docket.source_kind = request.source_kind.value_or("team");
  docket.session_id = session_id;
  docket.task_id = task_id;
  docket.source_id = request.source_id;
  // The cut comes before the trim, so a space left at the end of the 56 characters is removed as
  // well; the title may thus be shorter than 56.
  docket.title = request.title.value_or(std::string(trim_text(take_chars(summary, 56))));
  docket.summary = summary;
  docket.body = request.body.value_or("");
  docket.decision_type = request.decision_type.value_or("approve");
  docket.priority = request.priority.value_or("normal");
  docket.status = "pending";
  docket.risk_level = request.risk_level.value_or("medium");
  if (request.proposed_action) docket.proposed_action = request.proposed_action->value;
  docket.evidence_refs = request.evidence_refs;
  docket.artifact_refs = request.artifact_refs;
  docket.options = request.options;
  docket.created_by_agent_id = request.created_by_agent_id;
  docket.assigned_to_user_id = request.assigned_to_user_id;
  docket.expires_at = request.expires_at;
  // The task is handed in for review first: the docket is stored only once that move
  // succeeded.
  if (task_id) {
    CollabTaskTransitionRequest hand_in;
    hand_in.task_id = *task_id;
    hand_in.metadata = record_io::JsonObject{Json{{"reviewDocketId", docket.id}, {"reviewStatus", "pending"}}};
    if (auto moved = transition_collab_task(store, hand_in, "wait-review", ReviewHold::docket_step); !moved) {
      return fail(moved.error());
    }
  }
  store.review_dockets.push_back(docket);
  return docket;
}

namespace {

// The stored word of a decision as the caller may spell it; exact and case-sensitive.
std::optional<std::string> stored_decision_word(std::string_view word) {
  // Folds the accepted spellings into one stored word, which then serves as docket status,
  // decision text, key into the docket's own mapping and counter name in the statistics.
  // "requestChanges" gives "changes_requested", while "Approve" matches nothing and is refused. A
  // new word also needs a place in `decided_task_status` and `review_docket_stats`.
  if (word == "approve" || word == "approved") return "approved";
  if (word == "reject" || word == "rejected") return "rejected";
  if (word == "requestChanges" || word == "request_changes" || word == "changes_requested") {
    return "changes_requested";
  }
  if (word == "skip" || word == "skipped") return "skipped";
  return std::nullopt;
}

// The status a decision gives the docket's task: the request's task status, else the
// docket's own mapping for the decision, else the decision's default (none for a skip).
// The mapping is written by whoever opened the docket, often an agent; only an approval
// may complete the task, so a "completed" named for any other decision is passed over.
std::optional<std::string> decided_task_status(const ReviewDecisionRequest& request, const ReviewDocketRecord& docket,
                                               const std::string& decision) {
  // Guards both the request and the mapping. With "reject" and a requested task status of
  // "completed", the request is passed over; if the mapping says "completed" for "rejected" too,
  // the default "failed" applies.
  const auto allowed = [&](const std::string& status) { return decision == "approved" || status != "completed"; };
  if (const auto& status = request.task_status; status && allowed(*status)) return status;
  if (docket.proposed_action && docket.proposed_action->is_object()) {
    const auto mapping = docket.proposed_action->find("onDecisionTaskStatus");
    if (mapping != docket.proposed_action->end() && mapping->is_object()) {
      // The mapping is keyed by the stored word, so an entry under "approve" is not found, whereas
      // one under "approved" is. A missing entry or one that is not a text falls through to the
      // defaults.
      const auto status = mapping->find(decision);
      if (status != mapping->end() && status->is_string() && allowed(status->get<std::string>())) {
        return status->get<std::string>();
      }
    }
  }
  if (decision == "changes_requested") return "claimed";
  // An approval alone sets the task running again; it completes the task only when the request or
  // the mapping names "completed".
  if (decision == "approved") return "running";
  if (decision == "rejected") return "failed";
  // A skip reaches this point only when neither the request nor the mapping named a usable status;
  // otherwise it moves the task like any other decision.
  return std::nullopt;
}

// The lifecycle action that carries a decided status out, or none when the status is
// written through a task patch instead.
std::optional<std::string_view> decided_task_action(std::string_view status) {
  // Covers all the default statuses above, so the patch route is taken only for a status outside
  // these six, named by the request or the mapping.
  if (status == "claimed") return "claim";
  if (status == "running") return "start";
  if (status == "completed") return "complete";
  if (status == "failed") return "fail";
  if (status == "cancelled") return "cancel";
  if (status == "waiting_for_review") return "wait-review";
  return std::nullopt;
}

// Moves the docket's task as the decision says; its error leaves everything unchanged.
Result<void> move_decided_task(store::AppStore& store, const ReviewDecisionRequest& request,
                               const ReviewDocketRecord& docket, const std::string& decision) {
  // The caller must have checked that the docket has a task, since `task_id` is dereferenced below
  // without a test.
  const auto status = decided_task_status(request, docket, decision);
  // No status to give counts as success: the decision is still recorded and the task stays where
  // it is.
  if (!status) return {};
  const record_io::JsonObject metadata{Json{{"reviewDocketId", docket.id}, {"reviewDecision", decision}}};
  if (const auto action = decided_task_action(*status)) {
    CollabTaskTransitionRequest step;
    step.task_id = *docket.task_id;
    step.result_summary = request.comment;
    // Set whatever the action is, so a rejected docket leaves "rejected" as the reason handed to
    // "fail", with the reviewer's comment as the result summary.
    step.failure_reason = decision;
    step.metadata = metadata;
    if (auto moved = transition_collab_task(store, step, *action, ReviewHold::docket_step); !moved) {
      return fail(moved.error());
    }
    return {};
  }
  CollabTaskUpdateRequest patch;
  patch.task_id = *docket.task_id;
  patch.status = *status;
  patch.metadata = metadata;
  if (auto moved = update_collab_task(store, patch, ReviewHold::docket_step); !moved) return fail(moved.error());
  return {};
}

// Answers a pointer into the store's own list, or null when no docket has the id. Treat it as
// valid only until something else may change that list.
ReviewDocketRecord* find_docket(store::AppStore& store, std::string_view docket_id) {
  auto found = std::find_if(store.review_dockets.begin(), store.review_dockets.end(),
                            [&](const ReviewDocketRecord& docket) { return docket.id == docket_id; });
  return found == store.review_dockets.end() ? nullptr : &*found;
}

}  // namespace

Result<ReviewDecisionRecord> decide_review_docket(store::AppStore& store, const ReviewDecisionRequest& request) {
  const auto& docket_id = request.docket_id;
  if (!docket_id) return fail("缺少 docketId");
  const auto& word = request.decision;
  if (!word) return fail("缺少 decision");
  const auto decision = stored_decision_word(*word);
  if (!decision) return fail("未知审批决定：" + *word);
  ReviewDocketRecord* stored = find_docket(store, *docket_id);
  if (stored == nullptr) return fail("审批项不存在");
  // A docket is decided once: any status other than "pending", including one set by archiving,
  // refuses a further decision.
  if (stored->status != "pending") return fail("审批项已经处理");

  const std::int64_t now = now_i64();
  // Changes are made on a copy, so an error from the task move can be returned without undoing
  // anything in the store.
  ReviewDocketRecord docket = *stored;
  docket.status = *decision;
  docket.updated_at = now;
  docket.decided_at = now;
  ReviewDecisionRecord record;
  record.id = unique_record_id(store.review_decisions, "review-decision");
  record.docket_id = docket.id;
  record.decision = *decision;
  record.comment = request.comment;
  record.selected_option_id = request.selected_option_id;
  if (request.patch) record.patch = request.patch->value;
  record.decided_at = now;
  // The task moves first: when it cannot, neither the docket nor the decision changes.
  if (docket.task_id) {
    if (auto moved = move_decided_task(store, request, docket, *decision); !moved) return fail(moved.error());
    // The move had the whole store to write to, so the docket is looked up afresh instead of
    // trusting the pointer taken before it.
    stored = find_docket(store, docket.id);
  }
  *stored = std::move(docket);
  store.review_decisions.push_back(record);
  return record;
}

Result<ReviewDocketRecord> archive_review_docket(store::AppStore& store, const ReviewDocketIdRequest& request,
                                                 std::string_view status) {
  const auto& docket_id = request.docket_id;
  if (!docket_id) return fail("缺少 docketId");
  // Clamped so that the stamps written below are never negative.
  const std::int64_t now = std::max<std::int64_t>(now_i64(), 0);
  ReviewDocketRecord* docket = find_docket(store, *docket_id);
  if (docket == nullptr) return fail("审批项不存在");
  // Changes the stored docket in place, as nothing can fail after the lookup. Archiving twice is
  // harmless: the second call skips this block and answers the docket with its first stamps. A
  // linked task is not touched here.
  if (docket->status == "pending") {
    docket->status = std::string(status);
    docket->updated_at = now;
    docket->decided_at = now;
  }
  return *docket;
}

Json review_docket_stats(const store::AppStore& store) {
  // A status outside the six counted below adds only to the total, so the status counts may sum to
  // less than it.
  std::int64_t total = 0, pending = 0, approved = 0, rejected = 0, changes_requested = 0, skipped = 0,
               archived = 0, expired_pending = 0, linked_tasks = 0;
  const std::int64_t now = now_i64();
  for (const ReviewDocketRecord& docket : store.review_dockets) {
    ++total;
    if (docket.task_id) ++linked_tasks;
    const std::string& status = docket.status;
    if (status == "pending") {
      ++pending;
      // Expired dockets are a subset of the pending ones, not a status of their own: with three
      // pending and one past its time, the counts are 3 and 1. A docket expiring exactly now
      // already counts.
      if (docket.expires_at && *docket.expires_at <= now) ++expired_pending;
    } else if (status == "approved") {
      ++approved;
    } else if (status == "rejected") {
      ++rejected;
    } else if (status == "changes_requested") {
      ++changes_requested;
    } else if (status == "skipped") {
      ++skipped;
    } else if (status == "archived") {
      ++archived;
    }
  }
  return Json{{"total", total},       {"pending", pending},
              {"approved", approved}, {"rejected", rejected},
              {"changesRequested", changes_requested}, {"skipped", skipped},
              {"archived", archived}, {"expiredPending", expired_pending},
              {"linkedTasks", linked_tasks}};
}

std::vector<ReviewDocketRecord> list_review_dockets(const store::AppStore& store, const ReviewDocketListRequest& request) {
  std::vector<ReviewDocketRecord> dockets;
  for (const ReviewDocketRecord& docket : store.review_dockets) {
    if (matches_text(request.status, docket.status) && matches_text(request.source_kind, docket.source_kind) &&
        matches_filter(request.task_id, docket.task_id) && matches_filter(request.session_id, docket.session_id)) {
      dockets.push_back(docket);
    }
  }
  std::stable_sort(dockets.begin(), dockets.end(), [](const ReviewDocketRecord& a, const ReviewDocketRecord& b) {
    const bool a_pending = a.status == "pending";
    const bool b_pending = b.status == "pending";
    // The creation time is compared only between two dockets that are both pending or both not, so
    // an old pending docket still precedes a new decided one. The stable sort keeps dockets with
    // equal times in store order.
    if (a_pending != b_pending) return a_pending;
    return a.created_at > b.created_at;
  });
  // Cut only after sorting, so decided dockets are dropped before pending ones. With two pending
  // and three decided dockets, a limit of 3 keeps both pending ones and the newest decided one.
  if (auto limit = positive_limit(request.limit); limit && *limit < dockets.size()) dockets.resize(*limit);
  return dockets;
}

Result<CollabMailboxRead> preview_collab_mailbox_read(const store::AppStore& store, const CollabMailboxReadRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  if (find_collab_session(store, *session_id) == nullptr) return fail("协作会话不存在");
  const auto& member_id = request.member_id;
  // Id and session must match on the same member record, so a member of another session gets the
  // same error as an unknown one.
  if (member_id && std::none_of(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
        return member.id == *member_id && member.session_id == *session_id;
      })) {
    return fail("协作成员不存在或不属于该会话");
  }
  CollabMailboxRead read;
  read.messages = list_collab_messages(store, *session_id, member_id, request.task_id, request.unread_only,
                                       positive_limit(request.limit));
  // Looks only at the messages left after filters and limit. A read that lists nothing, or only
  // messages already read, gives false, which lets a caller see beforehand that the real read
  // would change nothing.
  read.marks_read = request.mark_read && std::any_of(read.messages.begin(), read.messages.end(),
                                                      [](const auto& message) { return !message.read_at; });
  return read;
}

Result<std::vector<CollabMailboxMessageRecord>> read_collab_mailbox(store::AppStore& store,
                                                                   const CollabMailboxReadRequest& request) {
  // Going through the preview gives both functions the same checks, the same errors and the same
  // selection of messages.
  auto read = preview_collab_mailbox_read(store, request);
  if (!read) return fail(std::move(read.error()));
  // The answer shows the messages as they were before this read marked them.
  if (read->marks_read) mark_collab_messages_read(store, read->messages, now_i64());
  return std::move(read->messages);
}

}  // namespace vantor::runtime::collab_runtime
