/*
 * Checks how long-term memories are picked for a prompt: a query is built from the runtime mode
 * and session terms, memories are matched against it, and the hits become summary text that is cut
 * to fit a prompt section. The query and scan tests pass plain values, while the others fill a
 * store under a temporary home and go through the application state. Scores, reasons and order are
 * spelled out, so a change of weights or tie-breaking shows up here.
 */
#include "memory/recall.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "memory/prompt.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::memory::recall {
namespace {

// Sets no tags and no updated_at, so created_at alone decides which memory is newer; tests adjust
// status or type afterwards.
vantor::store::UserMemoryRecord recall_memory(std::string id, std::string content, std::int64_t created_at) {
  vantor::store::UserMemoryRecord memory;
  memory.id = std::move(id);
  memory.content = std::move(content);
  memory.type = "general";
  memory.created_at = created_at;
  memory.status = "active";
  return memory;
}

// Members are destroyed in reverse order, so the state goes away before the temporary home its
// paths lie in.
struct RecallWorld {
  testing::TempHome home;
  std::unique_ptr<AppState> state;

  explicit RecallWorld(std::vector<vantor::store::UserMemoryRecord> memories, std::vector<vantor::store::ChatSessionRecord> sessions = {}) {
    vantor::store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()}};
    store.active_space_id = "default";
    store.memories = std::move(memories);
    store.chat_sessions = std::move(sessions);
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
};

TEST(MemoryRecallQuery, RuntimeModeAndSessionTerms) {
  EXPECT_EQ(memory_recall_query("chat", {}), "chat");
  EXPECT_EQ(memory_recall_query("chat", {"plan"}), "chat plan");
  // A blank mode is dropped whole and leaves no leading space.
  EXPECT_EQ(memory_recall_query("  ", {"a", "b"}), "a b");
  EXPECT_EQ(memory_recall_query(" chat ", {}), " chat ");  // a kept part is used as it is
  EXPECT_EQ(memory_recall_query("", {}), "");
}

TEST(MemoryRecallScan, ScoresReasonsAndOrder) {
  std::vector<vantor::store::UserMemoryRecord> active{recall_memory("a", "Tea in the morning", 10),
                                       recall_memory("b", "coffee", 30), recall_memory("c", "green TEA", 20),
                                       recall_memory("d", "nothing here", 40)};
  // Two of the three tags contain "tea", yet the score stays 0.5 with one reason: matching tags do
  // not add up.
  active[1].tags = {"none", "tea time", "tea again"};
  // "teacher" contains "tea", so a type matches on part of a word.
  active[3].type = "teacher";

  auto items = scan_memories_for_recall(active, " TEA ", 8);
  ASSERT_EQ(items.size(), 4u);
  // content 0.9 ties are ordered newest first; tag 0.5 and type 0.4 follow.
  EXPECT_EQ(items[0].id, "c");
  EXPECT_EQ(items[1].id, "a");
  EXPECT_EQ(items[2].id, "b");
  EXPECT_EQ(items[2].reasons, (std::vector<std::string>{"tags"}));
  EXPECT_DOUBLE_EQ(items[2].score, 0.5);
  EXPECT_EQ(items[3].id, "d");
  EXPECT_EQ(items[3].reasons, (std::vector<std::string>{"type"}));

  EXPECT_EQ(scan_memories_for_recall(active, "tea", 0).size(), 1u);  // a limit of 0 keeps one
  auto recent = scan_memories_for_recall(active, "  ", 2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].reasons, (std::vector<std::string>{"recent"}));
  EXPECT_DOUBLE_EQ(recent[0].score, 0.35);
  EXPECT_EQ(recent[0].id, "d");  // equal scores: newest first
  EXPECT_EQ(recent[1].id, "b");
}

TEST(MemoryRecallSummary, TheIndexAnswersFirstAndTheSessionAddsItsIntent) {
  vantor::store::ChatSessionRecord session;
  session.id = "s1";
  // The intent is trimmed before it joins "chat", and the blank advisorId adds nothing.
  session.metadata = Json{{"intent", " 天气 "}, {"advisorId", "  "}};
  std::vector<vantor::store::UserMemoryRecord> memories{recall_memory("m1", "今天天气很好", 1), recall_memory("m2", "喜欢喝茶", 2),
                                         recall_memory("m3", "明天天气不好", 3)};
  memories[1].status = "archived";
  RecallWorld world(memories, {session});

  auto summary = build_memory_recall_summary(*world.state, "chat", "s1", 8);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->query, "chat 天气");
  EXPECT_EQ(summary->active_count, 2u);
  ASSERT_EQ(summary->items.size(), 2u);
  // "bm25" marks a hit from the index, where the scan names fields such as tags or type. No memory
  // holds "chat", so matching part of the query is enough.
  for (const auto& item : summary->items) EXPECT_EQ(item.reasons, (std::vector<std::string>{"bm25"})) << item.id;
  EXPECT_EQ(summary->recalled_count, 2u);

  // No session: the query is the runtime mode alone, which no memory holds.
  auto without = build_memory_recall_summary(*world.state, "chat", std::nullopt, 8);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->query, "chat");
  EXPECT_TRUE(without->items.empty());
  // With nothing recalled there is no section at all, rather than a heading without lines.
  EXPECT_FALSE(prompt::build_memory_prompt_section(*world.state, "chat", std::nullopt, 8));
}

TEST(MemoryRecallSummary, ABlankQueryRecallsTheNewestActiveMemories) {
  std::vector<vantor::store::UserMemoryRecord> memories{recall_memory("old", "first", 1), recall_memory("new", "second", 5),
                                         recall_memory("gone", "third", 9)};
  // Its time of 9 would put this memory first if archived ones were not left out.
  memories[2].status = "archived";
  RecallWorld world(memories);
  auto summary = build_memory_recall_summary(*world.state, " ", std::nullopt, 8);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->items.size(), 2u);
  EXPECT_EQ(summary->items[0].id, "new");
  EXPECT_EQ(summary->items[1].id, "old");
  EXPECT_EQ(summary->summary_text, "- [general] second\n- [general] first");
}

TEST(MemoryPromptSection, LongLinesAndLongSummariesAreCut) {
  std::vector<vantor::store::UserMemoryRecord> memories;
  // Letters run from 'a' to 'h' with rising times, so the 'h' memory is the newest and leads.
  for (int i = 0; i < 8; ++i) memories.push_back(recall_memory("m" + std::to_string(i), std::string(300, 'a' + i), i));
  RecallWorld world(memories);
  auto section = prompt::build_memory_prompt_section(*world.state, "", std::nullopt, 8);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->name, "memory_summary_section");
  EXPECT_EQ(section->active_count, 8u);
  EXPECT_EQ(section->recalled_count, 8u);
  const std::string heading = "Long-term memory recall:\n";
  ASSERT_TRUE(section->content.starts_with(heading));
  // Each line shows 179 characters of its memory and "…"; the lines are cut to 1,200.
  const std::string first_line = "- [general] " + std::string(179, 'h') + "…";
  EXPECT_EQ(section->content.substr(heading.size(), first_line.size()), first_line);
  // Eight lines of 12 + 180 characters and seven newlines make 1,543, so the cut at 1,200 takes
  // effect. Lengths count characters: "…" is three bytes in UTF-8 but counts once.
  EXPECT_EQ(section->content_length, heading.size() + 1200);
  EXPECT_TRUE(section->content.ends_with("…"));
}

}  // namespace
}  // namespace vantor::memory::recall
