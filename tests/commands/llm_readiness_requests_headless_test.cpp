// The readiness channels read their requests once, through the real program: the setup
// page's custom source form is still served, a field a channel does not take, or one of
// the wrong kind, is refused naming it, and a refused call writes neither the store nor
// the model configuration file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::llm_readiness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LlmReadinessRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path state_dir = home.config() / "Vantor";
  fs::create_directories(state_dir);
  std::ofstream(state_dir / "vantor-state.json")
      << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    return answer.value("ok", Json());
  };

  EXPECT_EQ(ok("llm-readiness:get-state", nullptr)["ready"], false);
  // The setup page's form, every key it sends.
  const Json configured = ok("llm-readiness:configure-custom-source", {{"baseURL", " http://127.0.0.1:11434/v1/ "},
                                                                       {"apiKey", ""},
                                                                       {"presetId", "ollama"},
                                                                       {"protocol", "openai"},
                                                                       {"preferredModel", "qwen3"},
                                                                       {"name", "Home box"}});
  ASSERT_EQ(configured["success"], true) << configured;
  EXPECT_EQ(configured["source"]["baseURL"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(configured["source"]["name"], "Home box");
  EXPECT_EQ(configured["source"]["model"], "qwen3");
  EXPECT_EQ(configured["readiness"]["ready"], true);
  // A check the page shows stays the channel's own answer, not a refusal of the request.
  EXPECT_EQ(ok("llm-readiness:configure-custom-source", {{"baseURL", "https://remote.example/v1"}})["error"],
            "请先填写 API Key");
  EXPECT_EQ(ok("llm-readiness:refresh", Json::object())["ready"], true);

  const auto skip_logs = testing::FolderSnapshotOptions{.skip = [](std::string_view path) {
    return path.starts_with("logs");
  }};
  const auto files_before = testing::folder_snapshot(state_dir, skip_logs);
  ASSERT_FALSE(files_before.empty());
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::string configure = "llm-readiness:configure-custom-source";
  const std::vector<Case> refused = {
      {configure, {{"baseURL", 5}}, "请求参数 `baseURL` 应为文本"},
      {configure, {{"baseURL", "http://127.0.0.1:9/v1"}, {"preferredModel", {"a"}}}, "请求参数 `preferredModel` 应为文本"},
      {configure, {{"baseURL", "https://x.example/v1"}, {"apiKey", 12345}}, "请求参数 `apiKey` 应为文本"},
      {configure, Json::array({"http://127.0.0.1:9/v1"}), "请求参数应为 JSON 对象"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(files_before, testing::folder_snapshot(state_dir, skip_logs)),
            std::vector<std::string>{});
  EXPECT_EQ(ok("llm-readiness:get-state", nullptr)["ready"], true);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::llm_readiness
