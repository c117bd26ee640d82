#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/manuscripts/manuscripts.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/manuscripts_channel.h"

namespace vantor::manuscripts {
namespace {

using test_world::ManuscriptsWorld;

TEST(ManuscriptsFrame, OnlyTheExactPrefixIsItsOwn) {
  ManuscriptsWorld w;
  for (const std::string name : {"Manuscripts:list", "manuscript:list", "", "manuscripts", "media:list"}) {
    EXPECT_TRUE(commands::manuscripts::handle_manuscripts_channel(
                    *w.world.app, *w.world.state,
                    commands::ChannelCall(name, nullptr, commands::ChannelCaller::front_end))
                    .is_not_mine())
        << name;
  }
  // Names with the prefix are always served, so no later area sees them.
  for (const std::string name : {"manuscripts:", "manuscripts:LIST", "manuscripts:list ", "manuscripts:foo"}) {
    auto answer = w.call(name, nullptr);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().message(), "Vantor host does not recognize channel `" + name + "`.");
  }
}

TEST(ManuscriptsFrame, TheTableHoldsEveryChannelOnceAndUnbuiltOnesSaySo) {
  std::set<std::string_view> names;
  for (const auto& entry : commands::manuscripts::manuscripts_channel_table()) {
    EXPECT_TRUE(entry.channel.starts_with("manuscripts:"));
    names.insert(entry.channel);
  }
  EXPECT_EQ(names.size(), 68U);
  EXPECT_EQ(channel_not_available("manuscripts:ffmpeg-edit").error().message(), "manuscripts:ffmpeg-edit is not available");
}

TEST(ManuscriptsFrame, TheDispatcherRoutesManuscriptsChannelsHere) {
  ManuscriptsWorld w;
  w.write("a.md", "hello");
  auto read = commands::handle_channel(
      *w.world.app, commands::ChannelCall("manuscripts:read", "a.md", commands::ChannelCaller::front_end),
      *w.world.state);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["content"], "hello");
  auto unknown = commands::handle_channel(
      *w.world.app, commands::ChannelCall("manuscripts:foo", nullptr, commands::ChannelCaller::front_end),
      *w.world.state);
  EXPECT_EQ(unknown.error().message(), "Vantor host does not recognize channel `manuscripts:foo`.");
}

TEST(ManuscriptsFrame, PayloadPathsStayInsideTheManuscriptsFolder) {
  ManuscriptsWorld w;
  w.write("notes/a.md", "x");
  // A "." segment, an empty segment and a backslash name the same file.
  auto same = w.call("manuscripts:read", "./notes//a.md");
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["content"], "x");
  same = w.call("manuscripts:read", "notes\\a.md");
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["content"], "x");

  const std::string outside = (w.world.workspace / "outside.md").string();
  knowledge::IngestAppWorld::write(outside, "secret");
  struct Case {
    std::string channel;
    Json payload;
  };
  for (const Case& c : std::vector<Case>{{"manuscripts:delete", "../../x"},
                                         {"manuscripts:delete", outside},
                                         {"manuscripts:create-folder", {{"parentPath", "../.."}, {"name", "x"}}},
                                         {"manuscripts:get-package-state", outside},
                                         {"manuscripts:move", {{"sourcePath", outside}, {"targetDir", "notes"}}}}) {
    auto answer = w.call(c.channel, c.payload);
    ASSERT_FALSE(answer) << c.channel << " " << c.payload;
    EXPECT_EQ(answer.error().message(), "Path is outside manuscripts root") << c.channel;
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
}

// The editor tool and the media workers run the area's operations in-process, with
// nothing installed for them, in the form of a caller held to the workspace; the
// attachments are the channel handler's alone.
TEST(ManuscriptsFrame, InProcessCallsRunTheOperationsHeldToTheWorkspace) {
  ManuscriptsWorld w;
  w.write("notes/a.md", "x");
  const std::string outside = (w.world.workspace / "outside.md").string();
  knowledge::IngestAppWorld::write(outside, "secret");
  const auto in_process = [&](std::string_view channel, const Json& payload) {
    return call_editor_manuscripts_channel(*w.world.app, *w.world.state, channel, payload);
  };

  auto inside = in_process("manuscripts:read", "notes/a.md");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["content"], "x");
  auto user_read = w.call("manuscripts:read", outside);
  ASSERT_TRUE(user_read) << user_read.error();
  EXPECT_EQ((*user_read)["content"], "secret");
  auto confined_read = in_process("manuscripts:read", outside);
  EXPECT_FALSE(confined_read && confined_read->value("content", "") == "secret");

  for (const std::string name : {"media:list", "manuscripts:attach-external-files", "manuscripts:foo"}) {
    auto answer = in_process(name, Json::object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().message(), "Manuscript channel not handled: " + name);
  }
}

}  // namespace
}  // namespace vantor::manuscripts
