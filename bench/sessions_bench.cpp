// The "sessions:list" store step over 10,000 stored sessions, 10,000 transcript index
// entries (half of them for stored sessions) and a few chat rooms, written as the
// channel's JSON answer; against writing the same 10,000 items with the JSON library
// alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "session_runtime/transcript_index.h"
#include "session_manager/session_list.h"
#include "store/app_store.h"

namespace {

using namespace vantor;
using session_runtime::SessionTranscriptFileMeta;

// Both loops in sessions_world run to this count. The index loop reads chat_sessions[i] for even
// i, so the first loop must have pushed at least as many sessions as the second one visits.
constexpr int kSessions = 10000;

// Owns all the input of both benchmarks. They see it only as const, so a step that consumes its
// argument has to be given a copy.
struct SessionsWorld {
  store::AppStore store;
  std::vector<Json> transcript_items;
  session_manager::TranscriptEntriesById entries_by_id;
};

// The function-local static runs the lambda on the first call only; later calls return the same
// object. Both benchmarks call it before their loops, so building the world is not timed.
const SessionsWorld& sessions_world() {
  static const SessionsWorld world = [] {
    SessionsWorld built;
    for (int i = 0; i < kSessions; ++i) {
      store::ChatSessionRecord session;
      session.id = "session-" + std::to_string(1700000000000LL + i);
      session.title = "Session " + std::to_string(i);
      session.created_at = std::to_string(1700000000000LL + i);
      // The steps differ so that the dates of one session differ by source: for i = 10 it is
      // created at 1700000000010, updated at ...020 here and at ...030 in its index entry.
      session.updated_at = std::to_string(1700000000000LL + 2 * i);
      session.metadata = Json{{"contextType", "chat"}};
      built.store.chat_sessions.push_back(session);
      for (int m = 0; m < 2; ++m) {
        built.store.chat_messages.push_back(store::ChatMessageRecord{.id = session.id + "-" + std::to_string(m),
                                                              .session_id = session.id,
                                                              .role = m == 0 ? "user" : "assistant",
                                                              .content = "message text",
                                                              .display_content = {},
                                                              .attachment = {},
                                                              .metadata = {},
                                                              .created_at = session.created_at});
      }
    }
    // Half of the index entries are for stored sessions, half for transcript-only ones.
    for (int i = 0; i < kSessions; ++i) {
      SessionTranscriptFileMeta entry;
      // An even i takes the id of a stored session and an odd i one that the store does not hold:
      // 4 gives "session-1700000000004", 5 gives "transcript-only-5". That makes 5,000 entries of
      // each kind.
      entry.session_id = i % 2 == 0 ? built.store.chat_sessions[i].id : "transcript-only-" + std::to_string(i);
      entry.title = "Indexed " + std::to_string(i);
      entry.created_at = std::to_string(1700000000000LL + i);
      entry.updated_at = std::to_string(1700000000000LL + 3 * i);
      entry.message_count = 4;
      // The same entry goes in twice, as a JSON item and as a record under its session id. The two
      // collections must be filled together to describe the same sessions.
      built.transcript_items.push_back(session_runtime::transcript_session_meta_value(entry));
      built.entries_by_id.emplace(entry.session_id, entry);
    }
    for (int r = 0; r < 20; ++r) {
      const std::string room_id = "room-" + std::to_string(r);
      built.store.chat_rooms.push_back(store::ChatRoomRecord{
          .id = room_id, .name = "Room", .advisor_ids = {}, .created_at = "1", .is_system = {}, .system_type = {}});
      for (int m = 0; m < 10; ++m) {
        built.store.chatroom_messages.push_back(store::ChatRoomMessageRecord{
            .id = room_id + "-" + std::to_string(m),
            .room_id = room_id,
            .role = "user",
            .advisor_id = {},
            .advisor_name = {},
            .advisor_avatar = {},
            .content = "hi",
            .timestamp = std::to_string(1700000000000LL + m),
            .is_streaming = {},
            .phase = {}});
      }
    }
    return built;
  }();
  return world;
}

void BM_SessionsListStep(benchmark::State& state) {
  const SessionsWorld& world = sessions_world();
  for (auto _ : state) {
    // The channel reads the transcript index afresh for every call; its items are built
    // before the store step, as here.
    state.PauseTiming();
    // The copy is made anew in each iteration because the call below is handed the vector as an
    // rvalue; the shared world has to stay whole for the next iteration.
    std::vector<Json> transcript_items = world.transcript_items;
    state.ResumeTiming();
    auto items = session_manager::list_session_items(world.store, std::move(transcript_items), world.entries_by_id);
    // Wrapping the items, dumping them and freeing the locals at the end of the body all fall
    // inside the timed part.
    Json answer(std::move(items));
    benchmark::DoNotOptimize(answer.dump());
  }
}
BENCHMARK(BM_SessionsListStep)->Unit(benchmark::kMillisecond);

void BM_DumpSameItemsBaseline(benchmark::State& state) {
  const SessionsWorld& world = sessions_world();
  // Listed once before the loop, so the loop times nothing but dump().
  const Json answer(session_manager::list_session_items(world.store, world.transcript_items, world.entries_by_id));
  for (auto _ : state) benchmark::DoNotOptimize(answer.dump());
}
BENCHMARK(BM_DumpSameItemsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
