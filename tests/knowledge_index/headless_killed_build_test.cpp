// A build of a large tracked folder killed at random moments: whatever it had written when
// it was killed, the next start finishes it and every document is found.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index::killed_build {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::BuiltSource;

constexpr int kDocuments = 20000;
constexpr int kKills = 20;

// Small documents, each with a word found in it alone, so a build of many stays short.
void write_documents(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kDocuments; ++i) {
    std::ofstream(folder / fmt::format("doc-{}.md", i)) << fmt::format("# Doc {}\n\nplain words and w{}x\n", i, i);
  }
}

Json invoke(BuiltSource& program, const std::string& channel, const Json& payload = Json::object()) {
  return program.invoke(channel, payload);
}

// Waits until no build runs or waits, then asks that the build is whole: every document
// indexed as the library counts them, the first and the last found through the index.
void expect_finished(BuiltSource& program, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  Json status;
  Json board;
  for (;;) {
    // An answer that is an error (a busy catalog) is shown if the wait ends with it.
    status = invoke(program, "knowledge:get-index-status");
    if (status.contains("ok")) status = status["ok"];
    if (!status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) {
      board = program.child->request(program.next_id++, "knowledge_get_file_index_dashboard", Json::object(),
                                     std::chrono::seconds(60));
      if (board.contains("ok")) board = board["ok"]["overall"];
      if (board.value("indexedFiles", 0) == kDocuments) break;
    }
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the build did not finish: " << status << board << program.child->stderr_tail();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(status["lastError"].is_null()) << status;
  EXPECT_EQ(board["totalFiles"], kDocuments) << board;
  for (int doc : {0, kDocuments - 1}) {
    const Json answer = invoke(program, "knowledge:grep", Json{{"sourceId", program.source_id},
                                                               {"query", fmt::format("w{}x", doc)}, {"limit", 5}});
    const Json found = answer.value("ok", Json::object());
    EXPECT_TRUE(found.value("searchMode", "").starts_with("indexed-blocks")) << answer;
    EXPECT_EQ(found.value("hits", Json::array()).size(), 1u) << answer;
  }
}

// Waits until the store file names the program's source.
bool store_saved(BuiltSource& program) {
  const fs::path file = program.home.config() / "Vantor" / "vantor-state.json";
  for (const auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find(program.source_id) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void kill_now(BuiltSource& program) {
  ::kill(program.child->pid(), SIGKILL);
  try {
    (void)program.child->finish();
  } catch (const std::exception&) {
    // Killed: its exit status says nothing.
  }
  program.child.reset();
}

// Each round a build is under way when the program is killed: the first build of a
// folder just registered in a new home, or a whole rebuild the library asked for. The
// moment is drawn anew each round from the length of a whole build.
TEST(KilledBuildHeadless, ABuildKilledAtAnyMomentFinishesAfterTheRestart) {
  vantor::testing::TempHome docs_home;
  const fs::path docs = docs_home.root() / "docs";
  write_documents(docs);

  std::chrono::milliseconds whole_build{};
  {
    const auto started = Clock::now();
    BuiltSource program(docs);
    ASSERT_FALSE(program.source_id.empty());
    expect_finished(program, std::chrono::seconds(600));
    if (HasFailure()) return;
    whole_build = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  }

  std::mt19937 random(20270103);
  std::uniform_int_distribution<long> moment(0, whole_build.count());
  std::optional<BuiltSource> program;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {} of a build of {} ms", kill, whole_build.count()));
    if (kill % 2 == 0) {
      program.reset();
      program.emplace(docs);
      ASSERT_FALSE(program->source_id.empty());
      // The kill is meant for the build: the store's record of the new source is let
      // reach its file first.
      ASSERT_TRUE(store_saved(*program)) << program->child->stderr_tail();
    } else {
      Json asked = invoke(*program, "knowledge:rebuild-catalog", Json{{"mode", "full"}, {"includeVisualIndex", true}});
      ASSERT_TRUE(asked.contains("ok")) << asked;
    }
    const long at = moment(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(at));
    kill_now(*program);
    fmt::print(stderr, "kill {} at {} ms\n", kill, at);

    program->child.emplace(program->home);
    expect_finished(*program, std::chrono::seconds(240));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::killed_build
