#include "session_manager/session_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>


namespace vantor::session_manager {
namespace {

store::ChatSessionRecord session(std::string id, std::string updated_at) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "t";
  record.created_at = "1";
  record.updated_at = std::move(updated_at);
  return record;
}

store::ChatMessageRecord message(std::string id, std::string session_id) {
  store::ChatMessageRecord record;
  record.id = std::move(id);
  record.session_id = std::move(session_id);
  record.role = "user";
  record.content = "c";
  record.created_at = "1";
  return record;
}

TEST(SessionManager, NormalizesTitles) {
  EXPECT_EQ(normalize_title("   "), "New Chat");
  EXPECT_EQ(normalize_title("  Plan \n"), "Plan");
  EXPECT_EQ(normalize_title(std::string(5000, 'x')).size(), 5000u);
}

TEST(SessionManager, CreatesRenamesAndUpdates) {
  store::AppStore store;
  auto created = create_session(store, " Draft ", std::nullopt);
  EXPECT_TRUE(created.id.starts_with("session-"));
  EXPECT_EQ(created.title, "Draft");
  EXPECT_EQ(created.created_at, created.updated_at);
  ASSERT_EQ(store.chat_sessions.size(), 1u);
  EXPECT_EQ(store.chat_sessions[0], created);

  EXPECT_EQ(rename_session(store, created.id, "")->title, "New Chat");
  EXPECT_FALSE(rename_session(store, "unknown", "x"));
  EXPECT_TRUE(update_metadata(store, created.id, Json{{"k", 1}}));
  EXPECT_TRUE(update_metadata(store, created.id, std::nullopt));
  EXPECT_FALSE(store.chat_sessions[0].metadata);
  EXPECT_FALSE(update_metadata(store, "unknown", Json::object()));
}

TEST(SessionManager, ForksMessagesAndTheFirstContextRecord) {
  store::AppStore store;
  auto source = session("src", "5");
  source.title = "Plan";
  source.metadata = Json{{"contextType", "note"}};
  store.chat_sessions = {source};
  store.chat_messages = {message("m1", "src"), message("m2", "src"), message("x", "other"),
                         message("m3", "src")};
  store::ChatSessionContextRecord first;
  first.session_id = "src";
  first.summary = "first";
  store::ChatSessionContextRecord second = first;
  second.summary = "second";
  store.session_context_records = {first, second};
  store.session_transcript_records.push_back({"t1", "src", "r", "user", "c", std::nullopt, 1});
  runtime_records::SessionCheckpointRecord checkpoint;
  checkpoint.session_id = "src";
  store.session_checkpoints = {checkpoint, checkpoint};

  EXPECT_FALSE(fork_session(store, "unknown"));
  auto fork = fork_session(store, "src");
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->session.title, "Plan (Fork)");
  EXPECT_EQ(fork->session.metadata, source.metadata);
  EXPECT_EQ(fork->transcript_count, 1u);
  EXPECT_EQ(fork->checkpoint_count, 2u);
  ASSERT_EQ(store.chat_messages.size(), 7u);
  for (std::size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(store.chat_messages[i].session_id, fork->session.id);
    EXPECT_TRUE(store.chat_messages[i].id.starts_with("message-"));
    EXPECT_EQ(store.chat_messages[i].created_at, fork->session.created_at);
  }
  EXPECT_EQ(store.chat_messages[0].session_id, "src");
  ASSERT_EQ(store.session_context_records.size(), 3u);
  EXPECT_EQ(store.session_context_records[2].summary, "first");
  EXPECT_EQ(store.session_transcript_records.size(), 1u);
  EXPECT_EQ(fork_session(store, fork->session.id)->session.title, "Plan (Fork) (Fork)");
}

TEST(SessionManager, BindsSessionsToContexts) {
  store::AppStore store;
  auto found = ensure_context_session(store, "knowledge", "notes/2024.06/a.md", "Notes", std::nullopt);
  EXPECT_EQ(found.id, "context-session:knowledge:notes-2024-06-a-md");
  EXPECT_EQ((*found.metadata)["contextId"], "notes/2024.06/a.md");

  auto first = ensure_context_session(store, "advisor-discussion", "adv-1", "First", std::nullopt);
  ASSERT_FALSE(store.chat_sessions.empty());
  store.chat_sessions.back().updated_at = "0";
  auto again = ensure_context_session(store, "advisor-discussion", "adv-1", "Second", " hello ");
  EXPECT_EQ(first.id, again.id);
  EXPECT_EQ(again.title, "First");
  EXPECT_NE(again.updated_at, "0");
  EXPECT_EQ((*again.metadata)["advisorId"], "adv-1");
  EXPECT_EQ((*again.metadata)["initialContext"], "hello");
  ASSERT_EQ(store.chat_sessions.size(), 2u);

  auto bound = create_context_session(store, "note", "n1", "", std::nullopt);
  EXPECT_EQ(bound.created_at, bound.updated_at);
  store.chat_sessions.back().updated_at = "999";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // ids carry the millisecond only
  create_context_session(store, "note", " n1 ", "", std::nullopt);
  store.chat_sessions.back().updated_at = "1000";
  auto listed = list_context_sessions(store, " note", "n1");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].updated_at, "999");  // compared as text: "999" > "1000"
}

TEST(SessionManager, RetentionKeepsTheNewestTenThousand) {
  store::AppStore store;
  for (int i = 0; i < 10000; ++i) store.chat_sessions.push_back(session(fmt::format("s{}", i), "5"));
  EXPECT_TRUE(persistence::enforce_default_retention(store).empty());

  store.chat_sessions.push_back(session("tie", "5"));  // equal text: the later one goes
  store.chat_messages = {message("m", "tie"), message("keep", "s1")};
  store.session_tool_results.push_back({});
  store.session_tool_results.back().session_id = "tie";
  EXPECT_EQ(persistence::enforce_default_retention(store), std::vector<std::string>{"tie"});
  EXPECT_EQ(store.chat_sessions.size(), 10000u);
  EXPECT_EQ(store.chat_messages.size(), 1u);
  EXPECT_TRUE(store.session_tool_results.empty());

  store.chat_sessions.push_back(session("rfc", "2024-01-01T00:00:00Z"));  // as text "2…" < "5"
  EXPECT_EQ(persistence::enforce_default_retention(store), std::vector<std::string>{"rfc"});
}

TEST(SessionManager, ResolvesResumeTargetsAndScoresTimestamps) {
  store::AppStore store;
  EXPECT_FALSE(resolve_resume_target_session_id(store, std::nullopt));
  EXPECT_EQ(resolve_resume_target_session_id(store, std::string_view(" id-1 ")), "id-1");
  store.chat_sessions = {session("a", "2"), session("b", "10"), session("c", "2")};
  for (auto requested : {std::optional<std::string_view>("latest"), std::optional<std::string_view>("  "),
                         std::optional<std::string_view>()}) {
    EXPECT_EQ(resolve_resume_target_session_id(store, requested), "c");
  }
  EXPECT_EQ(resolve_resume_target_session_id(store, std::string_view("Latest")), "Latest");

  struct Case {
    std::string_view text;
    std::int64_t score;
  };
  for (auto [text, score] : {Case{"1700000000", 1'700'000'000'000}, Case{"1700000000000", 1'700'000'000'000},
                             Case{"-5", -5000}, Case{"1000000000000", 1'000'000'000'000'000},
                             Case{"2024-01-01T00:00:00Z", 1'704'067'200'000}, Case{"word", 0}, Case{"", 0},
                             Case{"+", 0}, Case{"+12", 12000}}) {
    EXPECT_EQ(session_timestamp_score(text), score) << text;
  }
}

}  // namespace
}  // namespace vantor::session_manager
