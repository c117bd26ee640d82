/*
 * Checks how the list of messages given to a session's runtime is built from three sources: the
 * chat messages in the store, the session bundle on disk and the session transcript. The first
 * tests work on values in memory: which messages count as history, how one is reduced to a role
 * and a text, and how a window with a leading note is cut. The later ones run whole lookups, where
 * a bundle or transcript is preferred and the store is the fallback. Within those tests the steps
 * build on one another through the same store and files, so their order matters.
 */
#include "session_runtime/runtime_history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_runtime/bundle_records.h"
#include "session_runtime/session_files.h"
#include "session_runtime/transcripts.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

using testing::SessionRuntimeTest;

// The id is made from created_at, so two records given the same timestamp in one store would share
// an id; give them different ones.
store::ChatMessageRecord record(std::string session, std::string role, std::string content, std::string created_at,
                         std::optional<Json> metadata = std::nullopt) {
  store::ChatMessageRecord m;
  m.id = "m-" + created_at;
  m.session_id = std::move(session);
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = std::move(created_at);
  m.metadata = std::move(metadata);
  return m;
}

Json msg(std::string role, std::string content) { return Json{{"role", role}, {"content", content}}; }

// A store whose session "s" has this initial context.
store::AppStore store_with_initial_context(std::string context) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s";
  // The text goes in as given, untrimmed. The lookups turn it into a message that starts with
  // "[Session initial context]" and comes ahead of the history.
  session.metadata = Json{{"initialContext", std::move(context)}};
  store.chat_sessions.push_back(session);
  return store;
}

std::vector<std::string> contents(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("content", std::string("<none>")));
  return out;
}

// Timestamps that are numbers are ordered by value: "9" comes before "10", which comparing them as
// text would reverse. The non-numeric "a" sorts after both. Session ids and roles must match
// exactly, case included, so "S" and "User" select nothing.
TEST(ChatMessagesForSession, UserAndAssistantInTimestampOrder) {
  store::AppStore store;
  store.chat_messages = {record("s", "user", "ten", "10"),  record("s", "assistant", "nine", "9"),
                         record("s", "system", "sys", "1"), record("s", "tool", "tool", "2"),
                         record("other", "user", "x", "3"), record("s", "user", "a", "a"),
                         record("S", "user", "case", "4"),  record("s", "User", "case", "5")};
  std::vector<std::string> listed;
  for (const auto& m : chat_messages_for_session(store, "s")) listed.push_back(m.content);
  EXPECT_EQ(listed, (std::vector<std::string>{"nine", "ten", "a"}));
}

TEST(RuntimeHistoryMessages, StatusNotesBlankAndOtherRolesAreDropped) {
  struct Case {
    Json message;
    std::optional<std::string> content;
  };
  const std::string budget =
      "你已经用完本次会话允许的工具轮次预算。不要继续调用工具；基于已有上下文和工具结果直接完成最终答复，如果仍有缺口，请明确指出缺口。";
  // The budget note is dropped when the trimmed text equals it, so the same text with more words
  // after it stays. The other two notes are recognised by how they begin, as what follows varies.
  // This applies to user messages: an assistant message with the same opening is kept.
  const Case cases[] = {
      {msg("user", "  " + budget + "\n"), std::nullopt},
      {msg("user", budget + " 还有"), budget + " 还有"},
      {msg("user", "当前任务还没有完成这些必需动作：\n- a"), std::nullopt},
      {msg("user", "当前写稿工程已创建并绑定为 `x`"), std::nullopt},
      {msg("assistant", "当前任务还没有完成这些必需动作：x"), "当前任务还没有完成这些必需动作：x"},
      {msg("assistant", "  hi  "), "hi"},
      {msg("user", "hi"), "hi"},
      {msg("assistant", "hi"), "hi"},
      {Json{{"role", "user"}, {"content", "hi"}, {"createdAt", "1"}}, "hi"},
      {Json{{"role", "assistant"}, {"tool_calls", Json::array()}}, std::nullopt},
      {msg("tool", "result"), std::nullopt},
      {msg("system", "sys"), std::nullopt},
      {msg("user", "   "), std::nullopt},
      {Json{{"role", 1}, {"content", "x"}}, std::nullopt},
      {Json("text"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto converted = canonical_history_message(c.message);
    ASSERT_EQ(converted.has_value(), c.content.has_value()) << c.message.dump();
    if (converted) {
      EXPECT_EQ((*converted)["content"], *c.content);
      // Role and content are the two keys left; createdAt from the input does not come through.
      EXPECT_EQ(converted->size(), 2u);
    }
    // Handing the message over gives the same result as copying from it.
    EXPECT_EQ(canonical_history_message(Json(c.message)), converted) << c.message.dump();
  }
}

TEST(RuntimeHistoryMessages, ExplicitAssetReferences) {
  const std::string header =
      "\n\nReferenced assets from this user message:\n- These are resolved asset-library selections originally made with `@`.";
  // The list ends up with 15 elements, of which the first 12 are the unusable one, a1, b2 and x0
  // to x8. The unusable one takes up a place among the 12 but gets no number, so the lines run
  // from 1 to 11 and x8 is the last.
  Json refs = Json::array();
  refs.push_back(Json{{"assetId", 42}, {"id", "a1"}});          // unusable assetId: no fallback
  refs.push_back(Json{{"id", "a1"}, {"title", "Logo"}});
  refs.push_back(Json{{"assetId", " b2 "}, {"name", "  "}});     // blank name
  for (int i = 0; i < 12; ++i) refs.push_back(Json{{"id", fmt::format("x{}", i)}});
  auto converted = canonical_history_message(
      Json{{"role", "user"}, {"content", "look"}, {"metadata", {{"explicitAssetRefs", refs}}}});
  ASSERT_TRUE(converted);
  const std::string content = (*converted)["content"];
  EXPECT_TRUE(content.starts_with("look" + header + "\n1. name: Logo; id: a1\n2. name: 未命名资产; id: b2\n3. name: 未命名资产; id: x0"))
      << content;
  EXPECT_NE(content.find("11. name: 未命名资产; id: x8"), std::string::npos);
  EXPECT_EQ(content.find("x9"), std::string::npos);  // only the first 12 elements are looked at
  EXPECT_FALSE(converted->contains("metadata"));

  // When no reference gives a line, the header is left out as well and the user's text stands
  // alone.
  auto none = canonical_history_message(
      Json{{"role", "user"}, {"content", "look"}, {"metadata", {{"explicitAssetRefs", Json::array({Json{{"assetId", ""}}})}}}});
  EXPECT_EQ((*none)["content"], "look");
}

// The limit counts messages and the note comes on top: ten messages with a limit of 8 give nine
// entries, the note and then "2" to "9". A limit of 0 cuts everything and leaves the note by
// itself. A blank note is not added even when messages were cut.
TEST(RuntimeHistoryWindow, NoteOnlyWhenMessagesWereCut) {
  std::vector<Json> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(msg("user", std::to_string(i)));
  EXPECT_EQ(contents(bundle_messages_for_runtime(ten, "note", 8)),
            (std::vector<std::string>{"note", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(bundle_messages_for_runtime(ten, "note", 10).size(), 10u);
  EXPECT_EQ(contents(bundle_messages_for_runtime(ten, "note", 0)), (std::vector<std::string>{"note"}));
  EXPECT_EQ(bundle_messages_for_runtime(ten, "  ", 8).size(), 8u);
  EXPECT_TRUE(bundle_messages_for_runtime({}, "note", 8).empty());
}

// A null state leaves the store as the source. The initial context is trimmed and is returned even
// while the session has no messages.
TEST(RuntimeContextMessages, StorePathWithInitialContextAndResumeNote) {
  store::AppStore store = store_with_initial_context("  brief  ");
  EXPECT_EQ(contents(runtime_context_messages_for_session(nullptr, store, "s", 8)),
            (std::vector<std::string>{"[Session initial context]\nbrief"}));

  for (int i = 0; i < 10; ++i) store.chat_messages.push_back(record("s", i % 2 ? "assistant" : "user", fmt::format("m{}", i), std::to_string(i)));
  store::ChatSessionContextRecord context;
  context.session_id = "s";
  context.summary = "old stuff";
  context.compacted_message_count = 0;
  store.session_context_records.push_back(context);
  // One initial note and the newest eight messages. Two messages were cut, yet with a compacted
  // count of 0 the summary is not used.
  EXPECT_EQ(runtime_context_messages_for_session(nullptr, store, "s", 8).size(), 9u);  // no resume note

  store.session_context_records[0].compacted_message_count = 2;
  // With a nonzero count the summary takes second place: 1 initial note + 1 resume note + 8
  // messages = 10, and the oldest message kept is m2.
  auto seeded = runtime_context_messages_for_session(nullptr, store, "s", 8);
  ASSERT_EQ(seeded.size(), 10u);
  EXPECT_EQ(seeded[1]["content"],
            "[Session resume summary]\nold stuff\n\nUse this archived context together with the recent messages below.");
  EXPECT_EQ(seeded[2]["content"], "m2");
}

// Gives these tests state() and the bundle folder, which the lookups on disk need; the tests above
// do without them.
class RuntimeHistoryFiles : public SessionRuntimeTest {};

// The two sources are not merged: one usable message in the bundle hides the stored ones.
TEST_F(RuntimeHistoryFiles, BundlePathWinsWhenItHasUsableMessages) {
  store::AppStore store;
  store.chat_messages.push_back(record("s", "user", "from store", "1"));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s", "openai", "d", std::nullopt,
                                           {msg("user", "from bundle"), msg("tool", "x")}));
  EXPECT_EQ(contents(runtime_context_messages_for_session(&state(), store, "s", 10)),
            (std::vector<std::string>{"from bundle"}));
  // This save replaces the bundle's messages. The bundle still exists but holds a tool message
  // alone, which is not usable, so the lookup goes on to the store.
  ASSERT_TRUE(save_session_bundle_messages(state(), "s", "openai", "d", std::nullopt, {msg("tool", "x")}));
  EXPECT_EQ(contents(runtime_context_messages_for_session(&state(), store, "s", 10)),
            (std::vector<std::string>{"from store"}));
}

// The window read from the bundle: the newest `keep` usable messages, the resume note
// only when usable messages were cut off before them (notes, tool messages and blank
// text count for nothing), the initial note first; and a bundle that another writer
// rewrote since this process saved it is read as it now stands.
TEST_F(RuntimeHistoryFiles, BundleWindowKeepsTheNewestUsableMessagesAndNotesWhatWasCut) {
  store::AppStore store = store_with_initial_context("brief");
  store::ChatSessionContextRecord context;
  context.session_id = "s";
  context.summary = "old";
  // Nonzero, so that the resume note depends just on whether usable messages were cut.
  context.compacted_message_count = 3;
  store.session_context_records.push_back(context);
  const std::string initial = "[Session initial context]\nbrief";
  const std::string resume =
      "[Session resume summary]\nold\n\nUse this archived context together with the recent messages below.";
  const std::string budget =
      "你已经用完本次会话允许的工具轮次预算。不要继续调用工具；基于已有上下文和工具结果直接完成最终答复，如果仍有缺口，请明确指出缺口。";
  // Usable: u1, a1, u2 (trimmed), a2; the rest never enters a history.
  const std::vector<Json> saved = {msg("user", "u1"),   msg("tool", "t"),        msg("assistant", "a1"),
                                   msg("user", budget), msg("user", "  u2 "),    msg("assistant", "  "),
                                   msg("assistant", "a2"), msg("user", "当前任务还没有完成这些必需动作：x")};
  ASSERT_TRUE(save_session_bundle_messages(state(), "s", "openai", "d", std::nullopt, saved));
  struct Case {
    std::size_t keep;
    std::vector<std::string> window;
  };
  // Four of the eight saved messages are usable. Keeping 3 cuts u1 and brings the resume note;
  // keeping 4 cuts nothing usable, so the note goes away. Keeping 1 gives a2 although a dropped
  // note was saved after it, since such messages take no place in the window.
  for (const Case& c : std::vector<Case>{
           {0, {initial, resume}},
           {1, {initial, resume, "a2"}},
           {3, {initial, resume, "a1", "u2", "a2"}},
           {4, {initial, "u1", "a1", "u2", "a2"}},
           {10, {initial, "u1", "a1", "u2", "a2"}},
       }) {
    EXPECT_EQ(contents(runtime_context_messages_for_session(&state(), store, "s", c.keep)), c.window)
        << "keep " << c.keep;
  }
  // Every message as the store path's conversion gives it, roles included.
  EXPECT_EQ(runtime_context_messages_for_session(&state(), store, "s", 2),
            (std::vector<Json>{msg("user", initial), msg("user", resume), msg("user", "u2"), msg("assistant", "a2")}));

  // Another writer puts other messages in the file: they are read, not those kept.
  const auto path = bundle_dir() / "s.json";
  // Starting from the parsed bundle keeps its other fields as saved, so the messages are what
  // changes.
  auto bundle = read_session_runtime_bundle(read_file(path));
  ASSERT_TRUE(bundle);
  bundle->messages = {msg("user", "edited"), msg("assistant", "elsewhere")};
  std::filesystem::remove(path);
  write_file(path, session_runtime_bundle_text(*bundle));
  // The notes follow the new content too: keeping 1 of the two messages cuts "edited" and adds the
  // resume note, keeping 2 does not.
  EXPECT_EQ(contents(runtime_context_messages_for_session(&state(), store, "s", 1)),
            (std::vector<std::string>{initial, resume, "elsewhere"}));
  EXPECT_EQ(contents(runtime_context_messages_for_session(&state(), store, "s", 2)),
            (std::vector<std::string>{initial, "edited", "elsewhere"}));
}

TEST_F(RuntimeHistoryFiles, ResumeStartsAtTheLastBoundary) {
  store::AppStore store = store_with_initial_context("brief");
  store.chat_messages.push_back(record("s", "user", "stored", "1"));

  // No transcript: the store path, with the initial-context note.
  EXPECT_EQ(contents(*transcript_resume_messages(state(), store, "s", 8)),
            (std::vector<std::string>{"[Session initial context]\nbrief", "stored"}));

  // A failed ASSERT_TRUE in a lambda returns from the lambda, not from the test, so the steps
  // after it would still run.
  auto append_message = [&](std::string id, Json message) {
    ASSERT_TRUE(append_transcript_entry(state(), "s", TranscriptMessageEntry{id, "s", std::move(message), "1"}));
  };
  // Both boundaries get the same id and every entry the same timestamp, so neither can tell which
  // boundary is the later one; the order of appending does.
  auto append_boundary = [&](std::string summary, std::vector<std::string> preserved) {
    ASSERT_TRUE(append_transcript_entry(
        state(), "s",
        TranscriptCompactBoundaryEntry{.entry_id = "b", .session_id = "s", .summary = summary,
                                       .preserved_entry_ids = preserved,
                                       .preserved_message_count = static_cast<std::int64_t>(preserved.size()),
                                       .created_at = "1"}));
  };
  append_message("e1", msg("user", "one"));
  append_message("e2", msg("tool", "two"));
  // Once there is a transcript, the stored message and the initial note are gone. Tool messages
  // stay here, unlike in the history built from a bundle or the store.
  EXPECT_EQ(contents(*transcript_resume_messages(state(), store, "s", 8)), (std::vector<std::string>{"one", "two"}));

  append_boundary("first", {"e1"});
  append_message("e3", msg("user", "three"));
  append_boundary("second", {"e2", "e3"});
  append_message("e4", msg("assistant", "four"));
  // The result is what the last boundary preserved, e2 and e3, then what was appended after it. e1
  // was preserved by the first boundary alone and drops out. The session id is trimmed before use.
  EXPECT_EQ(contents(*transcript_resume_messages(state(), store, " s ", 8)),
            (std::vector<std::string>{"two", "three", "four"}));
  // A limit of 2 cuts "two", and that brings in the last boundary's summary as the first message,
  // on top of the limit. With 8 nothing was cut, so it was absent.
  EXPECT_EQ(contents(*transcript_resume_messages(state(), store, "s", 2)),
            (std::vector<std::string>{"second", "three", "four"}));

  // "latest" is not taken as a plain session id but looked up among the bundles. A transcript does
  // not count for this: the one for "s" exists, and the call still fails.
  auto latest = transcript_resume_messages(state(), store, "latest", 8);
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().message(), "No session bundles found");
}

}  // namespace
}  // namespace vantor::session_runtime
