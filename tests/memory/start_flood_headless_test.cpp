// Calls that reach the memories the moment the program starts wait for the lists read
// beside the first answers. When more of them come at once than the program has threads
// for, every thread may be one that waits: the read, and the work each change does beside
// itself, must still run, and every call be answered.
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/headless_child.h"
#include "support/temp_home.h"
#include "seeded_memory_store.h"

namespace vantor::memory::start_flood {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string invoke_line(int id, const std::string& channel, const Json& payload) {
  return dump_compact(Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}});
}

TEST(MemoryStartFloodHeadless, MoreMemoryCallsAtStartThanThreadsAreAllAnswered) {
  // Past the blocking pool's cap of threads, with reads of the lists among the adds.
  constexpr int kAdds = 700;
  // Enough memories that the calls come while the lists are read.
  constexpr int kSeeded = 20000;
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  write_seeded_memory_store(home.config() / "Vantor" / "vantor-state.json", home.root() / "ws", kSeeded, "about tea");
  {
    // A first start takes the store's memories into the memory folder, which later starts read.
    testing::HeadlessChild first(home, {"--events=none"});
    ASSERT_TRUE(first.request(1, "ipc_invoke", Json{{"channel", "memory:list"}, {"payload", {{"limit", 1}}}}, 120s)
                    .contains("ok"));
    ASSERT_EQ(first.finish(60s), 0);
  }
  testing::HeadlessChild child(home, {"--events=none"});
  std::string burst;
  int id = 0;
  for (int i = 0; i < kAdds; ++i) {
    if (!burst.empty()) burst += '\n';
    burst += invoke_line(++id, "memory:add", Json{{"content", "flood memory " + std::to_string(i)}, {"type", "fact"}});
    if (i % 50 == 0) burst += '\n' + invoke_line(++id, "memory:list", Json{{"limit", 20}});
  }
  // All in one write, so they are there before the first is answered.
  child.send_line(burst);
  std::set<std::string> added;
  for (int request = 1; request <= id; ++request) {
    // Generous: a loaded two-core machine serves these in seconds.
    const Json answer = child.answer(request, 120s);
    ASSERT_TRUE(answer.contains("ok")) << "call " << request << ": " << answer.dump().substr(0, 500);
    if (answer["ok"].is_object() && answer["ok"].contains("id")) added.insert(answer["ok"]["id"].get<std::string>());
  }
  EXPECT_EQ(added.size(), std::size_t{kAdds});
  const Json page = child.request(++id, "ipc_invoke", Json{{"channel", "memory:list"}, {"payload", {{"limit", 1}}}}, 60s);
  EXPECT_EQ(page["ok"].value("total", -1), kSeeded + kAdds) << page.dump().substr(0, 500);
  EXPECT_EQ(child.finish(60s), 0) << child.stderr_tail();
}

}  // namespace
}  // namespace vantor::memory::start_flood
