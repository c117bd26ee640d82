/*
 * Drives the space channels in-process against a temporary home and checks, between the tests, the
 * answer, the store, the folders on disk and the events sent. A test builds its own world, whose
 * store is seeded in memory, and passes a payload to handle_spaces_channel together with the
 * recorder that collects events. Failures come in two forms that the tests keep apart: a value
 * holding "success": false with a message, and an outcome that is itself an error. The routing
 * test goes through handle_channel instead, so it covers the way in as well.
 */
#include "commands/spaces/spaces.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::commands::spaces {
namespace {

namespace fs = std::filesystem;

// A workspace base with the default space and two more, "work" active.
struct SpacesWorld {
  SpacesWorld() {
    store::AppStore store{};
    // With "work" active, a fallback to "default" shows as a change, and "home" is left as a space
    // that is neither active nor the default.
    store.active_space_id = "work";
    store.settings = Json{{"workspace_dir", base().string()}};
    // The times differ from record to record, so a test can tell a kept time from a renewed one:
    // "home" starts with "3" for both.
    store.spaces = {store::SpaceRecord{"default", "默认", "1", "1"}, store::SpaceRecord{"work", "工作", "2", "2"},
                    store::SpaceRecord{"home", "生活", "3", "3"}};
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // The default space's root is this folder itself; another space's root is spaces/<id> below it.
  fs::path base() const { return home.home() / "ws"; }
  ChannelOutcome call(std::string_view channel, const Json& payload) {
    return handle_spaces_channel(events, *state, channel, payload);
  }
  std::string active() const {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store.active_space_id; }).value();
  }
  std::size_t space_count() const {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store.spaces.size(); }).value();
  }

  // Members are destroyed in reverse order, so the state is released before the temporary home
  // that its file path lies in.
  testing::TempHome home;
  std::shared_ptr<AppState> state;
  testing::EventRecorder events;
};

TEST(SpacesChannel, RefusalsChangeNothingAndSendNoEvent) {
  SpacesWorld world;
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // Ids are trimmed before they are judged: "   " counts as missing and " default " is recognised
  // as the default space. "Home" finds nothing, because the stored id is "home" and case matters.
  const std::vector<Case> cases = {
      {"spaces:create", Json{{"name", "新"}}, "创建新空间功能已关闭"},
      {"spaces:switch", Json("   "), "缺少空间 id"},
      {"spaces:switch", Json{{"spaceId", " "}}, "缺少空间 id"},
      {"spaces:delete", Json(" default "), "默认空间不能删除"},
      {"spaces:delete", Json::object(), "缺少空间 id"},
      {"spaces:rename", Json{{"id", "home"}, {"name", "  "}}, "空间名称不能为空"},
      {"spaces:rename", Json{{"id", "nope"}, {"name", "x"}}, "空间不存在"},
      {"spaces:switch", Json{{"spaceId", "nope"}}, "空间不存在"},
      {"spaces:switch", Json("Home"), "空间不存在"},
  };
  for (const Case& c : cases) {
    ChannelOutcome outcome = world.call(c.channel, c.payload);
    // These refusals are ordinary values, so a caller has to look at "success" and not only at
    // whether the outcome is an error.
    ASSERT_TRUE(outcome.is_value()) << c.channel << " " << c.payload.dump();
    EXPECT_EQ(outcome.json(), (Json{{"error", c.error}, {"success", false}})) << c.channel << " " << c.payload.dump();
  }
  // Checked once after the whole loop: the cases share one world, so a change made by any of them
  // would still show here.
  EXPECT_EQ(world.active(), "work");
  EXPECT_EQ(world.space_count(), 3u);
  EXPECT_TRUE(world.events.events().empty());
  // An id that differs only in case is looked up exactly and is not there.
  ChannelOutcome upper = world.call("spaces:delete", Json("DEFAULT"));
  // Deleting an unknown id is an error outcome, whereas switching to or renaming one answers with
  // a value, as in the table above.
  ASSERT_TRUE(upper.is_error());
  EXPECT_EQ(upper.error_text(), "空间不存在");
  EXPECT_TRUE(world.call("spaces:other", Json::object()).is_not_mine());
}

TEST(SpacesChannel, SwitchMovesTheWorkspaceFolderBeforeTheEvent) {
  SpacesWorld world;
  ChannelOutcome outcome = world.call("spaces:switch", Json(" home "));
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  EXPECT_EQ(outcome.json(), (Json{{"activeSpaceId", "home"}, {"success", true}}));
  EXPECT_EQ(world.active(), "home");
  EXPECT_EQ(workspace::workspace_root(*world.state).value(), world.base() / "spaces" / "home");
  // The test creates no folder itself; the skill file is already in place when the switch has
  // returned.
  EXPECT_TRUE(fs::exists(world.base() / "spaces" / "home" / "skills" / "writing-style" / "SKILL.md"));
  // The whole list is compared, so a second event would fail the test just as a missing one would.
  EXPECT_EQ(world.events.payloads_of("space:changed"),
            std::vector<Json>{(Json{{"activeSpaceId", "home"}, {"spaceId", "home"}})});
}

TEST(SpacesChannel, RenameOfTheActiveSpaceAloneIsAnnounced) {
  SpacesWorld world;
  ChannelOutcome other = world.call("spaces:rename", Json{{"id", "home"}, {"name", " 家 "}});
  ASSERT_TRUE(other.is_value());
  EXPECT_EQ(other.json()["space"]["name"], "家");
  EXPECT_EQ(other.json()["space"]["createdAt"], "3");
  // A rename renews the update time and keeps the creation time; both were seeded as "3".
  EXPECT_NE(other.json()["space"]["updatedAt"], "3");
  EXPECT_EQ(other.json()["renamedActiveSpace"], false);
  EXPECT_TRUE(world.events.events().empty());

  ASSERT_TRUE(world.call("spaces:rename", Json{{"id", "work"}, {"name", "办公"}}).is_value());
  // Two renames were made but one event is expected. Unlike the event of a switch, it carries
  // "changeType" and the new name.
  EXPECT_EQ(world.events.payloads_of("space:changed"),
            std::vector<Json>{(Json{{"activeSpaceId", "work"},
                                    {"changeType", "rename"},
                                    {"spaceId", "work"},
                                    {"spaceName", "办公"}})});
}

TEST(SpacesChannel, DeletingAnotherSpaceRemovesItsFolderAndKeepsTheActiveOne) {
  SpacesWorld world;
  const fs::path folder = world.base() / "spaces" / "home";
  fs::create_directories(folder / "manuscripts");
  // A file in a subfolder means the removal has to be recursive to succeed.
  std::ofstream(folder / "manuscripts" / "a.md") << "draft";

  ChannelOutcome outcome = world.call("spaces:delete", Json{{"id", "home"}});
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  EXPECT_EQ(outcome.json(), (Json{{"activeSpaceId", "work"},
                                  {"deletedActiveSpace", false},
                                  {"deletedSpaceId", "home"},
                                  {"success", true}}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(world.space_count(), 2u);
  // Both ids name the space that is active after the delete, not the deleted one, and the event is
  // sent although the active space did not change.
  EXPECT_EQ(world.events.payloads_of("space:changed"),
            std::vector<Json>{(Json{{"activeSpaceId", "work"}, {"spaceId", "work"}})});
}

TEST(SpacesChannel, DeletingTheActiveSpaceFallsBackToDefault) {
  SpacesWorld world;
  ChannelOutcome outcome = world.call("spaces:delete", Json("work"));
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  EXPECT_EQ(outcome.json()["activeSpaceId"], "default");
  EXPECT_EQ(outcome.json()["deletedActiveSpace"], true);
  EXPECT_EQ(world.active(), "default");
  // Falling back moves the root from spaces/work up to the base, not to a folder spaces/default.
  EXPECT_EQ(workspace::workspace_root(*world.state).value(), world.base());
  EXPECT_FALSE(fs::exists(world.base() / "spaces" / "work"));
  EXPECT_EQ(world.events.payloads_of("space:changed"),
            std::vector<Json>{(Json{{"activeSpaceId", "default"}, {"spaceId", "default"}})});
}

// A stored id that is not one folder name inside "spaces" must never steer the removal
// out of it, nor become the active space: the request fails and everything stays.
TEST(SpacesChannel, IdsThatLeaveTheSpacesFolderAreRefused) {
  SpacesWorld world;
  // Seen from the "spaces" folder, "../x" and "a/../../x" both resolve to this folder, and ".." to
  // the workspace base itself.
  const fs::path outside = world.base() / "x";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store.spaces.push_back(store::SpaceRecord{"../x", "旧", "4", "4"});
    store.spaces.push_back(store::SpaceRecord{"a/../../x", "旧", "5", "5"});
    store.spaces.push_back(store::SpaceRecord{"..", "旧", "6", "6"});
  }));
  for (const char* id : {"../x", "a/../../x", ".."}) {
    ChannelOutcome outcome = world.call("spaces:delete", Json{{"id", id}});
    ASSERT_TRUE(outcome.is_error()) << id;
    EXPECT_TRUE(outcome.error_text().starts_with("删除空间目录失败: ")) << outcome.error_text();
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // Three seeded records and three added ones: a failed removal leaves the record in the store
  // too.
  EXPECT_EQ(world.space_count(), 6u);
  // Nor does such an id ever become the active space.
  ChannelOutcome moved = world.call("spaces:switch", Json("../x"));
  // The id does exist in the store, so this is an error outcome and not the "空间不存在" value.
  ASSERT_TRUE(moved.is_error());
  EXPECT_EQ(world.active(), "work");
  EXPECT_EQ(workspace::workspace_root(*world.state).value(), world.base() / "spaces" / "work");
  EXPECT_TRUE(world.events.events().empty());
}

// The workspace-entity areas are reached through the dispatcher, from the front end and
// from the agent alike.
TEST(SpacesChannel, WorkspaceEntityChannelsAreRouted) {
  SpacesWorld world;
  for (ChannelCaller caller : {ChannelCaller::front_end, ChannelCaller::agent}) {
    for (const char* channel : {"spaces:list", "subjects:list", "work:list", "archives:list", "memory:list"}) {
      auto answer = handle_channel(world.events, ChannelCall(channel, nullptr, caller), *world.state);
      // The message is evaluated only when the check fails, so error() is not called on an answer
      // that succeeded.
      EXPECT_TRUE(answer) << channel << ": " << answer.error();
    }
  }
  EXPECT_EQ(handle_channel(world.events, ChannelCall("spaces:list", nullptr, ChannelCaller::agent), *world.state)
                ->at("activeSpaceId"),
            "work");
}

}  // namespace
}  // namespace vantor::commands::spaces
