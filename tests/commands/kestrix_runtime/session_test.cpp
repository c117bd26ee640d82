/*
 * These tests check how session ids are derived from a space and a task, and how the session
 * record for a task run is created on first use. The id is the key to reuse: the same kind and
 * task in the same space give the same id, so a second call finds the first record. SessionWorld
 * supplies a state whose active space is "space-1", which is why that name turns up in the ids
 * although the callers do not pass it.
 */
#include "commands/kestrix_runtime/session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix_runtime {
namespace {

TEST(KestrixRunSession, IdsAreDerivedFromTheSpaceAndTheTask) {
  EXPECT_EQ(kestrix_session_id_for_space("space-1"), "context-session:kestrix:kestrix-singleton:space-1");
  EXPECT_EQ(kestrix_context_id_for_space("space-1"), "kestrix-singleton:space-1");
  // A slash or a dot in the space id becomes a hyphen in the session id only.
  EXPECT_EQ(kestrix_session_id_for_space("team/a.b"), "context-session:kestrix:kestrix-singleton:team-a-b");
  EXPECT_EQ(kestrix_context_id_for_space("team/a.b"), "kestrix-singleton:team/a.b");

  struct Case {
    std::optional<std::string> kind, task;
    std::string id;
  };
  // The fallback id. The rows that expect it lack a usable kind or a usable task id, and both are
  // needed for a session of the task's own.
  const std::string space_session = "context-session:kestrix:kestrix-singleton:space-1";
  for (const Case& c : std::vector<Case>{
           {"scheduled", "task-7", "context-session:kestrix:automation:space-1:scheduled:task-7"},
           {"long_cycle", " task-7", "context-session:kestrix:automation:space-1:long_cycle: task-7"},
           {"scheduled", "../../x", "context-session:kestrix:automation:space-1:scheduled:------x"},
           {"scheduled", "  ", space_session},
           {std::nullopt, "task-7", space_session},
           {"", "task-7", space_session},
           {"scheduled", std::nullopt, space_session},
       }) {
    // The row " task-7" keeps its leading space in the id, while a task id of just spaces counts
    // as none: blankness is tested on the trimmed text, but the text goes in untrimmed. In
    // "../../x" the six dots and slashes become six hyphens, giving "------x".
    EXPECT_EQ(kestrix_task_session_id("space-1", c.kind, c.task), c.id)
        << c.kind.value_or("<none>") << " / " << c.task.value_or("<none>");
  }
}

// The home is declared before the state, so the state is destroyed first and its directory is
// still there at that moment. The state sits behind a pointer because it is built in the
// constructor body, once the store has its active space.
struct SessionWorld {
  testing::TempHome home;
  std::unique_ptr<AppState> state;

  SessionWorld() {
    AppStore store{};
    store.active_space_id = "space-1";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // Returns a copy taken under the store's access function, so a list fetched earlier does not
  // show sessions added later and has to be fetched again.
  std::vector<ChatSessionRecord> sessions() {
    return *persistence::with_store(*state, [](const AppStore& s) { return s.chat_sessions; });
  }
};

TEST(KestrixRunSession, TaskSessionIsCreatedOnceBoundAndKeepsItsTitle) {
  SessionWorld w;
  auto first = ensure_kestrix_task_session_record(*w.state, "scheduled", "task-7", "  Daily digest ");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "context-session:kestrix:automation:space-1:scheduled:task-7");
  // The different title is the point of this call: an existing session keeps its title, so
  // "Renamed" is dropped and no second record appears.
  auto again = ensure_kestrix_task_session_record(*w.state, "scheduled", "task-7", "Renamed");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  auto sessions = w.sessions();
  ASSERT_EQ(sessions.size(), 1U);
  // The title was passed with spaces around it and is stored trimmed.
  EXPECT_EQ(sessions[0].title, "Daily digest");
  ASSERT_TRUE(sessions[0].metadata);
  EXPECT_EQ((*sessions[0].metadata)["contextType"], "kestrix");
  EXPECT_EQ((*sessions[0].metadata)["contextId"], "kestrix-singleton:space-1");
  EXPECT_EQ((*sessions[0].metadata)["isContextBound"], true);

  // A blank title names a new session "Kestrix 自动化"; a blank task id means the
  // space's own session.
  auto blank = ensure_kestrix_task_session_record(*w.state, "scheduled", "", "   ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "context-session:kestrix:kestrix-singleton:space-1");
  sessions = w.sessions();
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions[1].title, "Kestrix 自动化");
}

TEST(KestrixRunSession, ABrokenStoreLockIsReported) {
  SessionWorld w;
  // An exception that leaves the store callback damages the lock, and it is also passed on to the
  // caller, so the test has to catch it here before it can try the real call.
  EXPECT_THROW((void)w.state->store->with([](AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  auto made = ensure_kestrix_task_session_record(*w.state, "scheduled", "task-7", "t");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor::commands::kestrix_runtime
