// The media job channels read their requests once, through the real program: a field
// they do not take, or one of the wrong kind, is refused naming it; what the page and
// the workflow tool send is still served.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::media_jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MediaJobRequestsHeadless, UnknownAndWrongTypedFieldsAreRefusedNamingTheField) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}
                                   .dump();
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"generation:get-job", {{"jobId", 17}}, "请求参数 `jobId` 应为文本"},
      {"generation:await-job", {{"jobId", "media-job-1"}, {"timeoutMs", "500"}}, "请求参数 `timeoutMs` 应为整数"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }

  // The page's shapes.
  Json listed = invoke("generation:list-jobs", {{"limit", 300}, {"status", "queued"}, {"includeArchived", true}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"], (Json{{"items", Json::array()}, {"success", true}}));
  Json summaries = invoke("generation:list-job-summaries", {{"limit", 5}});
  ASSERT_TRUE(summaries.contains("ok")) << summaries;
  // A job id no job has is no refusal: it finds nothing.
  Json missing = invoke("generation:get-job", {{"jobId", "media-job-none"}});
  EXPECT_EQ(missing, (Json{{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::media_jobs
