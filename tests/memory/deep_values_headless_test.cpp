/*
 * Starts the headless program on a temporary home, sends it deeply nested JSON through its memory
 * and chat channels, quits it and starts it again on the same home. The tests then check that
 * accepted values come back and that no file marked corrupt has appeared beside the store. One
 * child is finished before the next is started, since both work on the one state file the fixture
 * wrote.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/payload_depth.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// Values a channel accepts are stored inside records; the next start must read every
// one of them back instead of setting the store file aside as corrupt.
namespace vantor::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A value `levels` objects deep: {"n":{"n":...{"n":"bottom"}}}.
Json nested(std::size_t levels) {
  // The string is level zero and each pass wraps it once, so nested(2) gives {"n":{"n":"bottom"}}
  // and nested(0) the bare string.
  Json value = "bottom";
  for (std::size_t i = 0; i < levels; ++i) value = Json{{"n", std::move(value)}};
  return value;
}

class DeepValues : public ::testing::Test {
 protected:
  // The directory must exist before the stream opens. The temporary stream closes at the end of
  // its statement, so the file is whole before a test starts a child.
  DeepValues() {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << Json{{"activeSpaceId", "default"},
                                        {"settings", {{"workspace_dir", (home_.root() / "ws").string()}}}}
                                       .dump();
  }

  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }

  // The store files set aside as unreadable.
  int corrupt_copies() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(state_file().parent_path())) {
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++count;
    }
    return count;
  }

  // Hands back the whole answer unchecked, so a test can look at a refusal under "error" as well
  // as a result under "ok".
  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    return child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }

  // The memories of a fresh start of the program.
  Json memories_after_restart() {
    vantor::testing::HeadlessChild child(home_);
    Json listed = invoke(child, "memory:list", nullptr);
    EXPECT_EQ(child.finish(30s), 0);
    return listed;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(DeepValues, ADeepMemorySourceNeverCostsTheStoreAtTheNextStart) {
  {
    vantor::testing::HeadlessChild child(home_);
    ASSERT_TRUE(invoke(child, "memory:add", {{"content", "喜欢喝乌龙茶"}}).contains("ok"));
    // With the payload around it this makes 1 + 124 = 125 levels. A refusal and an acceptance both
    // pass here; what counts is that the memory added before it survives the restart.
    Json deep = invoke(child, "memory:add", {{"content", "深层来源"}, {"source", nested(124)}});
    if (deep.contains("error")) {
      EXPECT_NE(deep["error"].get<std::string>().find("nests too deeply"), std::string::npos) << deep;
    }
    ASSERT_EQ(child.finish(30s), 0);
  }
  Json listed = memories_after_restart();
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(corrupt_copies(), 0);
  std::string contents;
  for (const Json& memory : listed["ok"]) contents += memory["content"].get<std::string>() + ";";
  EXPECT_NE(contents.find("喜欢喝乌龙茶"), std::string::npos) << listed;
}

TEST_F(DeepValues, TheDeepestAcceptedValuesAreFoundAfterARestart) {
  // The payload itself is the first level, so its fields may nest one level less.
  const Json deepest = nested(kMaxPayloadDepth - 1);
  std::string session_id;
  {
    vantor::testing::HeadlessChild child(home_);
    // One level past the limit: by the 100 in the message, 1 + 100 = 101 levels are refused, while
    // `deepest` makes 1 + 99 = 100 and must pass.
    Json refused = invoke(child, "memory:add", {{"content", "太深"}, {"source", nested(kMaxPayloadDepth)}});
    EXPECT_EQ(refused["error"], "payload nests too deeply: more than 100 levels of arrays and objects") << refused;

    Json added = invoke(child, "memory:add", {{"content", "最深来源"}, {"source", deepest}});
    ASSERT_TRUE(added.contains("ok")) << added;

    Json session = invoke(child, "chat:create-session", "深层元数据");
    ASSERT_TRUE(session.contains("ok")) << session;
    session_id = session["ok"]["id"].get<std::string>();
    Json updated = invoke(child, "chat:update-session-metadata", {{"sessionId", session_id}, {"metadata", deepest}});
    ASSERT_TRUE(updated.contains("ok")) << updated;
    ASSERT_EQ(child.finish(30s), 0);
  }

  vantor::testing::HeadlessChild child(home_);
  Json memories = invoke(child, "memory:list", nullptr);
  ASSERT_TRUE(memories.contains("ok")) << memories;
  // Exactly one memory also shows that the refused add stored nothing.
  ASSERT_EQ(memories["ok"].size(), 1u) << memories;
  EXPECT_EQ(memories["ok"][0]["source"], deepest);

  Json sessions = invoke(child, "chat:get-sessions", nullptr);
  ASSERT_TRUE(sessions.contains("ok")) << sessions;
  // Without this flag the loop would pass even if the session were missing from the list.
  bool found = false;
  for (const Json& session : sessions["ok"]) {
    if (session["id"] != session_id) continue;
    found = true;
    EXPECT_EQ(session["metadata"], deepest);
  }
  EXPECT_TRUE(found) << sessions;
  EXPECT_EQ(child.finish(30s), 0);
  EXPECT_EQ(corrupt_copies(), 0);
}

}  // namespace
}  // namespace vantor::memory
