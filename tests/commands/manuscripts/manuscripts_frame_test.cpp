#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/manuscripts/manuscripts.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {
namespace {

using test_world::ManuscriptsWorld;

TEST(ManuscriptsFrame, OnlyTheExactPrefixIsItsOwn) {
  ManuscriptsWorld w;
  for (const std::string name : {"Manuscripts:list", "manuscript:list", "", "manuscripts", "media:list"}) {
    EXPECT_TRUE(handle_manuscripts_channel(*w.world.app, *w.world.state,
                                           ChannelCall(name, nullptr, ChannelCaller::front_end))
                    .is_not_mine())
        << name;
  }
  // Names with the prefix are always served, so no later area sees them.
  for (const std::string name : {"manuscripts:", "manuscripts:LIST", "manuscripts:list ", "manuscripts:foo"}) {
    auto answer = w.call(name, nullptr);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Vantor host does not recognize channel `" + name + "`.");
  }
}

TEST(ManuscriptsFrame, TheTableHoldsEveryChannelOnceAndUnbuiltOnesSaySo) {
  std::set<std::string_view> names;
  for (const auto& entry : manuscripts_channel_table()) {
    EXPECT_TRUE(entry.channel.starts_with("manuscripts:"));
    names.insert(entry.channel);
  }
  EXPECT_EQ(names.size(), 67U);
  EXPECT_EQ(channel_not_available("manuscripts:ffmpeg-edit").error(), "manuscripts:ffmpeg-edit is not available");
}

TEST(ManuscriptsFrame, TheDispatcherRoutesManuscriptsChannelsHere) {
  ManuscriptsWorld w;
  w.write("a.md", "hello");
  auto read = handle_channel(*w.world.app, ChannelCall("manuscripts:read", "a.md", ChannelCaller::front_end),
                             *w.world.state);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["content"], "hello");
  auto unknown =
      handle_channel(*w.world.app, ChannelCall("manuscripts:foo", nullptr, ChannelCaller::front_end), *w.world.state);
  EXPECT_EQ(unknown.error(), "Vantor host does not recognize channel `manuscripts:foo`.");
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
    EXPECT_EQ(answer.error(), "Path is outside manuscripts root") << c.channel;
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace vantor::commands::manuscripts
