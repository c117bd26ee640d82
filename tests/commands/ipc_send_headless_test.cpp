#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::ipc_send_headless {
namespace {

// A send to a name the chat path does not serve is refused with the dispatcher's
// unknown-channel text, as `ipc_invoke` refuses one; before, it answered null and did
// nothing, so a misspelt cancel looked like a cancel that worked.
TEST(IpcSendHeadless, ANameTheChatPathDoesNotServeIsRefused) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  int id = 0;
  for (const char* name : {"chat:cancle", "chat:get-sessions", "", "ai:start-chatx"}) {
    Json answer = child.request(++id, "ipc_send", Json{{"channel", name}, {"payload", Json::object()}});
    ASSERT_TRUE(answer.contains("error")) << name << ": " << answer;
    EXPECT_NE(answer["error"].get<std::string>().find(std::string("`") + name + "`"), std::string::npos)
        << name << ": " << answer;
  }
  // The names it serves still answer as before.
  Json logged = child.request(++id, "ipc_send",
                              Json{{"channel", "debug:ui-log"}, {"payload", {{"scope", "page"}, {"event", "hello"}}}});
  EXPECT_FALSE(logged.contains("error")) << logged;
  Json cancelled = child.request(++id, "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", "ghost"}}}});
  EXPECT_EQ(cancelled, (Json{{"id", id}, {"ok", nullptr}}));
  Json cancelled_ai = child.request(++id, "ipc_send", Json{{"channel", "ai:cancel"}, {"payload", {{"sessionId", "ghost"}}}});
  EXPECT_FALSE(cancelled_ai.contains("error")) << cancelled_ai;
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::commands::ipc_send_headless
