#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "commands/advisor_ops/advisor_world.h"
#include "commands/advisor_ops/operations.h"
#include "commands/dispatcher.h"

namespace vantor::commands::advisor_ops {
namespace {

using advisor_test_world::advisor;
using advisor_test_world::World;

TEST(AdvisorChannelRouting, ExactNamesOnly) {
  World world;
  EXPECT_TRUE(world.call("advisors:list").json().is_array());
  for (const char* name : {"Advisors:list", "advisors:list ", "advisors:lists", "advisors:create-x", "members:list",
                           "members:add", "advisors:get", "advisors:"}) {
    EXPECT_TRUE(world.call(name).is_not_mine()) << name;
  }
  // The dispatcher reaches the handler.
  testing::EventRecorder app;
  auto listed = handle_channel(app, ChannelCall("advisors:list", Json(), ChannelCaller::front_end), world.state());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->is_array());
}

TEST(AdvisorRecords, CreateWithEmptyPayloadUsesDefaultsAndSendsOneEvent) {
  World world({advisor("advisor-1"), advisor("advisor-2")});
  const Json answer = world.value("advisors:create");
  EXPECT_EQ(answer["success"], true);
  EXPECT_TRUE(answer["memberSkill"].is_null());
  const std::string id = answer["id"];
  EXPECT_TRUE(id.starts_with("advisor-"));
  const store::AdvisorRecord record = world.stored(id);
  EXPECT_EQ(record.name, "未命名成员");
  EXPECT_EQ(record.avatar, "🧠");
  EXPECT_EQ(record.personality, "");
  EXPECT_EQ(record.member_skill_status, "pending");
  EXPECT_EQ(record.kestrix_visible, true);
  EXPECT_EQ(record.kestrix_order, 2);
  EXPECT_EQ(record.created_at, record.updated_at);
  EXPECT_EQ(world.changed(), (std::vector<Json>{Json{{"advisorId", id}}}));
  EXPECT_FALSE(std::filesystem::exists(world.workspace() / "skills"));  // no publish
}

TEST(AdvisorRecords, CreateWithPersonaPublishesTheMemberSkill) {
  World world;
  const Json answer = world.value("advisors:create", {{"name", "Kai"}, {"personality", "Sharp"}});
  ASSERT_EQ(answer["memberSkill"]["status"], "ready") << answer.dump();
  const store::AdvisorRecord record = world.stored(answer["id"].get<std::string>());
  EXPECT_EQ(record.member_skill_status, "ready");
  EXPECT_TRUE(record.member_skill_ref.has_value());

  // A blank personality is no persona; a youtubeChannel of null is.
  EXPECT_TRUE(world.value("advisors:create", {{"personality", "   "}})["memberSkill"].is_null());
  EXPECT_EQ(world.value("advisors:create", {{"youtubeChannel", nullptr}})["memberSkill"]["status"], "ready");
}

TEST(AdvisorRecords, SameMillisecondCreationsGetDistinctIds) {
  World world;
  ScopedClockPin pin(1'700'000'000'000);
  const std::string first = world.value("advisors:create")["id"];
  const std::string second = world.value("advisors:create")["id"];
  EXPECT_EQ(first, "advisor-1700000000000");
  EXPECT_EQ(second, "advisor-1700000000000-2");
  EXPECT_EQ(world.store().advisors.size(), 2u);
}

TEST(AdvisorRecords, UpdateAppliesPresentKeysAndRefusesUnknownIds) {
  World world({advisor("a1")});
  world.change([](store::AppStore& s) {
    s.advisors[0].knowledge_language = "English";
    s.advisors[0].kestrix_order = 4;
    s.advisors[0].kestrix_visible = true;
  });
  const Json answer = world.value("advisors:update", {{"id", "a1"},
                                                      {"name", ""},
                                                      {"avatar", " 🎯 "},
                                                      {"knowledgeLanguage", " "},
                                                      {"kestrixOrder", nullptr},
                                                      {"kestrixVisible", nullptr}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["advisor"]["name"], "Ada");
  EXPECT_EQ(answer["advisor"]["avatar"], "🎯");
  EXPECT_TRUE(answer["advisor"]["knowledgeLanguage"].is_null());
  EXPECT_TRUE(answer["advisor"]["kestrixOrder"].is_null());
  EXPECT_TRUE(answer["advisor"]["kestrixVisible"].is_null());
  EXPECT_EQ(answer["advisor"].size(), 24u);
  EXPECT_EQ(world.stored("a1").member_skill_status, "ready");  // knowledgeLanguage was present

  world.value("advisors:update", {{"id", "a1"}, {"kestrixOrder", 7}, {"kestrixVisible", false}});
  EXPECT_EQ(world.stored("a1").kestrix_order, 7);
  EXPECT_EQ(world.stored("a1").kestrix_visible, false);

  const Json unknown = world.value("advisors:update", {{"id", "nobody"}, {"name", "X"}});
  EXPECT_EQ(unknown, (Json{{"error", "成员不存在"}, {"success", false}}));
  ASSERT_EQ(world.changed().size(), 3u);
  EXPECT_EQ(world.changed().back(), (Json{{"advisorId", "nobody"}}));
}

TEST(AdvisorRecords, DeleteRemovesVideosAndRoomMembershipAndAnObjectPayloadDeletesNothing) {
  World world({advisor("a1"), advisor("a2")});
  world.change([](store::AppStore& s) {
    store::AdvisorVideoRecord video;
    video.id = "v1";
    video.advisor_id = "a1";
    s.advisor_videos.push_back(video);
    store::ChatRoomRecord room;
    room.advisor_ids = {"a1", "a2", "a1"};
    s.chat_rooms = {room, room};
  });
  // The id is the payload itself: an object names no advisor, so nothing is deleted.
  EXPECT_EQ(world.value("advisors:delete", {{"id", "a1"}}), (Json{{"success", true}}));
  EXPECT_EQ(world.store().advisors.size(), 2u);

  EXPECT_EQ(world.value("advisors:delete", " a1 "), (Json{{"success", true}}));
  const store::AppStore store = world.store();
  ASSERT_EQ(store.advisors.size(), 1u);
  EXPECT_EQ(store.advisors[0].id, "a2");
  EXPECT_TRUE(store.advisor_videos.empty());
  for (const auto& room : store.chat_rooms) EXPECT_EQ(room.advisor_ids, std::vector<std::string>{"a2"});
}

TEST(AdvisorRecords, ListIsNewestFirst) {
  World world({advisor("old", "100"), advisor("long", "1000"), advisor("new", "999")});
  const Json list = world.value("advisors:list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "new");
  EXPECT_EQ(list[1]["id"], "long");
  EXPECT_EQ(list[2]["id"], "old");
}

TEST(AdvisorRecords, ListLoadsTheWorkspaceOnlyIntoAnEmptyStore) {
  World empty;
  advisor_test_world::write_text(empty.workspace() / "advisors/disk/config.json",
                                 R"({"id":"disk","name":"Disk","avatar":"x","personality":"","systemPrompt":"",)"
                                 R"("knowledgeFiles":[],"createdAt":"1","updatedAt":"1"})");
  const Json loaded = empty.value("advisors:list");
  ASSERT_EQ(loaded.size(), 1u) << loaded.dump();
  EXPECT_EQ(loaded[0]["id"], "disk");

  World held({advisor("mem")});
  advisor_test_world::write_text(held.workspace() / "advisors/disk/config.json", R"({"id":"disk","name":"Disk"})");
  const Json list = held.value("advisors:list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "mem");
}

TEST(MemberSkillPublish, FlagAndFailureMarking) {
  {
    World world({advisor("a1")}, Json{{"memberSkillDistillation", false}});
    const store::AdvisorRecord before = world.stored("a1");
    EXPECT_EQ(publish_member_skill_if_enabled(world.state(), "a1", "advisor-update"),
              (Json{{"reason", "memberSkillDistillation disabled"}, {"skipped", true}, {"status", "fallback"}}));
    EXPECT_EQ(world.stored("a1"), before);
  }
  {
    World world({advisor("a1")}, Json{{"memberSkillDistillation", "false"}});
    EXPECT_EQ(publish_member_skill_if_enabled(world.state(), "a1", "advisor-update")["status"], "ready");
    EXPECT_EQ(publish_member_skill_if_enabled(world.state(), "ghost", "advisor-update"),
              (Json{{"error", "成员不存在"}, {"status", "failed"}}));
    mark_member_skill_failed(world.state(), "a1", "disk full");
    EXPECT_EQ(world.stored("a1").member_skill_status, "failed");
    EXPECT_EQ(world.stored("a1").member_skill_last_error, "disk full");
  }
}

TEST(MemberSkillChannels, RunsInspectsAndEmits) {
  World world({advisor("a1")});
  const Json run = world.value("members:distill-skill", {{"advisorId", " a1 "}});
  ASSERT_EQ(run["success"], true) << run.dump();
  EXPECT_EQ(run["memberSkill"]["status"], "ready");
  ASSERT_FALSE(world.changed().empty());
  EXPECT_EQ(world.changed().back(), (Json{{"advisorId", "a1"}}));

  const Json inspect = world.value("advisors:inspect-member-skill", {{"id", "a1"}});
  EXPECT_EQ(world.value("members:preview-distillation", {{"advisorId", "a1"}}), inspect);
  EXPECT_EQ(world.value("members:list-distillation-candidates", {{"advisorId", "a1"}}), inspect);

  const std::size_t events = world.changed().size();
  EXPECT_EQ(world.value("members:evaluate-skill", {{"advisorId", "a1"}})["success"], true);
  EXPECT_EQ(world.value("members:compile-skill-package", {{"advisorId", "a1"}, {"target", "Candidate"}})["target"],
            "current");
  EXPECT_EQ(world.value("members:compile-skill-package", {{"advisorId", "a1"}, {"candidate", false},
                                                          {"target", "candidate"}}),
            (Json{{"error", "没有可校验的成员技能候选版本"}, {"success", false}}));
  EXPECT_EQ(world.changed().size(), events);

  EXPECT_EQ(world.value("members:approve-distillation", {{"advisorId", "a1"}, {"candidateVersion", " "}}),
            (Json{{"error", "没有可发布的成员技能候选版本"}, {"success", false}}));
  EXPECT_EQ(world.value("members:rollback-skill-version", {{"advisorId", "a1"}}),
            (Json{{"error", "缺少要回滚的成员技能版本"}, {"success", false}}));
  EXPECT_EQ(world.value("advisors:discard-member-skill-candidate", {{"advisorId", "a1"}}), (Json{{"success", true}}));
  ASSERT_EQ(world.changed().size(), events + 3);

  const Json nobody = world.value("members:enqueue-distillation");
  EXPECT_EQ(nobody, (Json{{"error", "成员不存在"}, {"success", false}}));
  EXPECT_EQ(world.changed().back(), (Json{{"advisorId", ""}}));
}

TEST(MemberSkillChannels, DisabledRunStillEmits) {
  World world({advisor("a1")}, Json{{"member_skill_distillation", false}});
  EXPECT_EQ(world.value("members:distill-skill", {{"advisorId", "a1"}}),
            (Json{{"error", "memberSkillDistillation disabled"}, {"success", false}}));
  EXPECT_EQ(world.changed().size(), 1u);
  EXPECT_FALSE(world.stored("a1").member_skill_status.has_value());
}

}  // namespace
}  // namespace vantor::commands::advisor_ops
