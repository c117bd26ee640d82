#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

// Paths named by users and payloads may lead to a FIFO or a device: reading one must
// answer at once instead of waiting for a writer or reading forever.
namespace vantor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SpecialFiles : public ::testing::Test {
 protected:
  SpecialFiles() {
    const fs::path state_file = home_.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    fs::create_directories(workspace() / "manuscripts");
    std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                      {"settings", {{"workspace_dir", workspace().string()}}}}
                                     .dump();
  }

  fs::path workspace() const { return home_.root() / "ws"; }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    // A bounded wait: a hang fails the test instead of stalling it.
    return child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 5s);
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(SpecialFiles, AFifoAmongTheManuscriptsDoesNotHoldUpThePersona) {
  std::ofstream(workspace() / "manuscripts" / "notes.md") << "关于频道的笔记";
  ASSERT_EQ(::mkfifo((workspace() / "manuscripts" / "pipe.md").c_str(), 0600), 0);
  vantor::testing::HeadlessChild child(home_);
  Json answer = invoke(child, "advisors:generate-persona", {{"advisorId", "a1"}, {"channelName", "频道"}});
  EXPECT_TRUE(answer.contains("ok") || answer.contains("error")) << answer;
  EXPECT_EQ(child.finish(10s), 0);
}

TEST_F(SpecialFiles, InstallingAPluginFromADeviceOrFifoFailsAtOnce) {
  const fs::path fifo = home_.root() / "plugin.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  vantor::testing::HeadlessChild child(home_);
  for (const std::string& path : {std::string("/dev/zero"), fifo.string()}) {
    Json answer = invoke(child, "plugins:install", {{"path", path}});
    EXPECT_EQ(answer["error"], "not a regular file: " + path) << answer;
  }
  EXPECT_EQ(child.finish(10s), 0);
}

}  // namespace
}  // namespace vantor
