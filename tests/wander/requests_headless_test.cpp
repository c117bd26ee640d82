// The wander channels read their requests once, through the real program: a key they do
// not take, or a value of the wrong kind, is refused naming it before a run starts, so no
// wander session or history entry comes of it; the shapes callers send still answer.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::wander {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WanderRequestsHeadless, MalformedRequestsAreRefusedNamingTheFieldAndStartNoRun) {
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");

  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  const Json item{{"id", "n1"}, {"title", "咖啡"}};

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"wander:get-guided-items", {{"topic", 5}}, "请求参数 `topic` 应为文本"},
      {"wander:get-guided-items", {{"topic", "咖啡"}, {"targetCount", "4"}}, "请求参数 `targetCount` 应为整数"},
      {"wander:brainstorm", {{"items", "n1"}}, "请求参数 `items` 应为列表"},
      {"wander:brainstorm", {{"items", {item}}, {"options", {{"requestId", 7}}}},
       "请求参数 `options.requestId` 应为文本"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }

  // The shapes callers send: a topic and a count; items with a request id (too few here,
  // which the run answers itself).
  const Json guided = invoke("wander:get-guided-items", {{"topic", " 咖啡 "}, {"targetCount", 2}});
  ASSERT_TRUE(guided.contains("ok")) << guided;
  EXPECT_EQ(guided["ok"]["query"], "咖啡");
  EXPECT_EQ(guided["ok"]["items"], Json::array());
  const Json brainstorm = invoke("wander:brainstorm", {{"items", {item}}, {"options", {{"requestId", "r1"}}}});
  ASSERT_TRUE(brainstorm.contains("ok")) << brainstorm;
  EXPECT_EQ(brainstorm["ok"]["error"], "可用于漫步的素材不足 3 条，请先采集更多内容。");

  EXPECT_EQ(invoke("wander:list-history", Json::object())["ok"], Json::array());
  const Json sessions = invoke("sessions:list", Json::object());
  ASSERT_TRUE(sessions.contains("ok")) << sessions;
  for (const Json& session : sessions["ok"]) {
    EXPECT_FALSE(session.value("id", "").starts_with("session_wander_")) << session;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::wander
