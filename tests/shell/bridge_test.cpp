/*
 * Sends calls through Bridge::dispatch with a window name and a flag for whether the page is the
 * application's own, then checks the answer or the refusal text. The fixture registers handlers
 * that count their runs, which lets a test tell a command refused beforehand from one that ran and
 * failed. The last test covers read_bridge_call, which turns a message's text into a command and
 * its arguments.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vantor::shell {
namespace {

// The handlers capture this, so the fixture must stay alive and in place for as long as a bridge
// made from it is used.
struct BridgeFixture {
  app::ApplicationContext context = app::build_context(app::frontend_asset_table());
  state::CommandRegistry commands;
  std::atomic<int> channel_calls{0};
  std::atomic<int> drags{0};

  BridgeFixture() {
    commands.add("ipc_invoke", [this](const Json& args) -> Result<Json> {
      ++channel_calls;
      return args.value("channel", "") == "app:get-version" ? Json("2.2.0") : Json(nullptr);
    });
  }

  Bridge bridge() {
    std::map<std::string, PluginCommand, std::less<>> plugins;
    plugins["plugin:window|start_dragging"] = [this](const Json&) -> Result<Json> {
      ++drags;
      return Json(nullptr);
    };
    // Has a handler but no grant. Its answer "ran" would turn the refusal expected below into a
    // success if the permission check were passed over.
    plugins["plugin:window|maximize"] = [](const Json&) -> Result<Json> { return Json("ran"); };
    return Bridge(context, commands, std::move(plugins));
  }
};

BridgeCall call(std::string command, Json args = Json::object()) { return BridgeCall{std::move(command), std::move(args)}; }

TEST(ShellBridge, AppCommandsAnswerTheFrontEndsOwnPagesOnly) {
  BridgeFixture fixture;
  const Bridge bridge = fixture.bridge();
  const Json get_version = {{"channel", "app:get-version"}, {"payload", Json::object()}};
  EXPECT_EQ(bridge.dispatch(call("ipc_invoke", get_version), "main", true), Result<Json>(Json("2.2.0")));
  // The application's commands are never looked up in the permission data.
  EXPECT_TRUE(bridge.dispatch(call("ipc_invoke", get_version), "settings", true));
  EXPECT_EQ(fixture.channel_calls, 2);

  // One application command, one plugin command without a handler in the fixture and one with.
  // With the flag false all three get the same refusal, and the unchanged counters below show that
  // no handler ran.
  for (const char* command : {"ipc_invoke", "plugin:app|version", "plugin:window|start_dragging"}) {
    auto refused = bridge.dispatch(call(command, get_version), "main", false);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error().message(), "the shell answers only the application's own pages");
  }
  EXPECT_EQ(fixture.channel_calls, 2);
  EXPECT_EQ(fixture.drags, 0);

  auto unknown = bridge.dispatch(call("no_such_command"), "main", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown command `no_such_command`");
}

TEST(ShellBridge, PluginCommandsRunOnlyWhenGrantedToTheWindow) {
  BridgeFixture fixture;
  const Bridge bridge = fixture.bridge();
  EXPECT_TRUE(bridge.dispatch(call("plugin:window|start_dragging"), "main", true));
  EXPECT_EQ(fixture.drags, 1);
  // The same command from a window without the grant is refused, and the count staying at 1 shows
  // that its handler was not reached.
  EXPECT_FALSE(bridge.dispatch(call("plugin:window|start_dragging"), "other", true));
  EXPECT_EQ(fixture.drags, 1);
  // Carried out by the shell, but not granted: refused before it runs.
  EXPECT_FALSE(bridge.dispatch(call("plugin:window|maximize"), "main", true));

  struct Case {
    const char* command;
    Json answer;
  };
  // These commands are not among the fixture's handlers, yet they need a grant too: "main" gets
  // the answer and "other" is refused.
  for (const auto& [command, answer] : {Case{"plugin:app|version", "2.2.0"}, Case{"plugin:app|name", "Vantor"},
                                        Case{"plugin:app|identifier", "com.quellmarch.vantor"}}) {
    EXPECT_EQ(bridge.dispatch(call(command), "main", true), Result<Json>(answer)) << command;
    EXPECT_FALSE(bridge.dispatch(call(command), "other", true)) << command;
  }
  // No handler exists for this one, and the message says so instead of speaking of a missing
  // permission.
  auto not_here = bridge.dispatch(call("plugin:tray|new"), "main", true);
  ASSERT_FALSE(not_here);
  EXPECT_EQ(not_here.error().message(), "plugin:tray|new is not available in this shell");
  EXPECT_FALSE(bridge.dispatch(call("plugin:webview|set_webview_zoom"), "main", true));
}

TEST(ShellBridge, MessagesAreReadStrictly) {
  auto read = read_bridge_call(R"({"command":"ipc_invoke","args":{"channel":"x"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->command, "ipc_invoke");
  EXPECT_EQ(read->args, (Json{{"channel", "x"}}));
  // Missing arguments are read as an empty object, so a command without any need not send them.
  EXPECT_EQ(read_bridge_call(R"({"command":"ipc_send"})")->args, Json::object());
  // Empty text, an array, an object without a command, a command that is a number, and an object
  // cut off early.
  for (const char* bad : {"", "[1]", R"({"args":{}})", R"({"command":5})", "{"}) {
    EXPECT_FALSE(read_bridge_call(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantor::shell
