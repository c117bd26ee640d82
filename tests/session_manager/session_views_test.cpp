/*
 * Checks how a stored session is turned into what its readers get: a summary that merges the
 * record with an optional transcript index entry, and the JSON detail, resume and bridge views.
 * Each test builds its own store, and the calls only read it, so their order does not matter. The
 * inputs are mostly gaps, blanks and odd times, because the fallbacks between record, metadata,
 * session id and index entry are what is being fixed.
 */
#include "session_manager/session_views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::session_manager {
namespace {

store::ChatSessionRecord session(std::string id, std::string created_at, std::string updated_at,
                          std::optional<Json> metadata = std::nullopt) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "T";
  record.created_at = std::move(created_at);
  record.updated_at = std::move(updated_at);
  record.metadata = std::move(metadata);
  return record;
}

TEST(SessionSummary, MergesTheStoreWithTheTranscriptIndexEntry) {
  store::AppStore store;
  SessionTranscriptFileMeta entry;
  entry.created_at = "500";
  entry.updated_at = "2000";
  entry.protocol = " openai ";
  entry.model_name = "gpt-x";
  entry.message_count = 40;
  // The empty creation time is filled from the entry, and the later update time wins, "2000" over
  // "1000". The count of 40 comes from the entry as well, since the store has no messages.
  auto plain = session("session-1", "", "1000");
  auto summary = build_session_summary(store, plain, entry);
  EXPECT_EQ(summary.chat_session.created_at, "500");
  EXPECT_EQ(summary.chat_session.updated_at, "2000");
  EXPECT_EQ(summary.message_count, 40u);
  EXPECT_EQ(summary.transcript_count, 40u);
  EXPECT_EQ(summary.provider, "openai");
  EXPECT_EQ(summary.model, "gpt-x");
  EXPECT_FALSE(summary.context);
  EXPECT_EQ(build_session_summary(store, plain, std::nullopt).chat_session.created_at, "");

  // A blank "model" does not pass on to "modelName": the result is the entry's "gpt-x", not
  // "named".
  auto blank_model = session("s", "1", "1", Json{{"provider", " "}, {"model", " "}, {"modelName", "named"}});
  EXPECT_EQ(build_session_summary(store, blank_model, entry).model, "gpt-x");
  SessionTranscriptFileMeta updated_only;
  updated_only.updated_at = "2000";
  EXPECT_EQ(build_session_summary(store, session("s", "1", "2000"), updated_only).chat_session.updated_at, "2000");

  // With no metadata at all, the binding is read from the id itself: "note" is the type and "n1"
  // the context's id.
  auto bound = build_session_summary(store, session("context-session:note:n1", "1", "1"), std::nullopt);
  ASSERT_TRUE(bound.context);
  EXPECT_EQ(bound.context->context_type, "note");
  EXPECT_EQ(bound.context->context_id, "n1");
  EXPECT_TRUE(bound.context->is_context_bound);
  EXPECT_FALSE(bound.context->initial_context);

  // A "chat" type still yields a context, but one that is not bound.
  auto chat = build_session_summary(store, session("s", "1", "1", Json{{"contextType", "chat"}}), std::nullopt);
  EXPECT_FALSE(chat.context->is_context_bound);
}

TEST(SessionViews, AnswerNullForUnknownSessionsAndShowBridgeForms) {
  store::AppStore store;
  store.chat_sessions = {session("session-1", "+12", "2024-01-01T00:00:00Z")};
  runtime_records::RuntimeTask task;
  task.owner_session_id = "session-1";
  // The same task twice counts as two: owned tasks are matched by their owner and not merged by
  // id.
  store.runtime_tasks = {task, task};
  EXPECT_TRUE(session_detail_value(store, "nope", std::nullopt).is_null());
  EXPECT_TRUE(session_resume_value(store, "nope", std::nullopt, std::nullopt).is_null());
  EXPECT_TRUE(session_bridge_detail_value(store, "nope", {}, std::nullopt).is_null());

  const Json summary = session_bridge_summary_value(store, store.chat_sessions[0], std::nullopt);
  EXPECT_EQ(summary["contextType"], "chat");
  EXPECT_EQ(summary["createdAt"], 12);
  // Bridge times are numbers. "+12" gives 12, while a date text gives 0 rather than its leading
  // 2024.
  EXPECT_EQ(summary["updatedAt"], 0);
  EXPECT_EQ(summary["ownerTaskCount"], 2);
  EXPECT_EQ(summary["backgroundTaskCount"], 0);
  EXPECT_EQ(summary["isBackgroundSession"], false);

  // Background tasks are passed in by the caller, so the count is 1 here and 0 in the summary
  // above, while "tasks" still lists the store's two.
  const Json detail = session_bridge_detail_value(store, "session-1", {Json{{"id", "job"}}}, std::nullopt);
  EXPECT_EQ(detail["session"]["backgroundTaskCount"], 1);
  EXPECT_EQ(detail["tasks"].size(), 2u);
  EXPECT_TRUE(detail["session"]["metadata"].is_null());

  const Json detail_view = session_detail_value(store, "session-1", std::nullopt);
  EXPECT_TRUE(detail_view["context"].is_null());
  EXPECT_TRUE(detail_view["contextBinding"].is_null());
  EXPECT_EQ(detail_view["runtimeMode"], "team");
}

}  // namespace
}  // namespace vantor::session_manager
