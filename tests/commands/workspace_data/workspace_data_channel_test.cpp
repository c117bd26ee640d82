/*
 * Sends requests by channel name to one handler over a small app store and checks the answers, the
 * stored results and the events for work items, archives and YouTube note payloads. The channel
 * tests each start from a fresh world with five seeded work items, and later calls in a test read
 * back what earlier ones stored, so the order of calls matters. An outcome is a JSON value, an
 * error text for a malformed request, or a mark that the name is not this handler's. An update of
 * an unknown id is a value with `success` false, not an error.
 */
#include "commands/workspace_data/workspace_data_channel.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::workspace_data {
namespace {

// `status` takes its copy before `effective` is moved from, and the title is built from `item.id`
// because `id` has already been moved from by then.
store::WorkItemRecord listed_work_item(std::string id, std::string effective, std::string updated) {
  store::WorkItemRecord item;
  item.id = std::move(id);
  item.title = "title of " + item.id;
  item.description = "desc";
  item.status = effective;
  item.effective_status = std::move(effective);
  item.type = "task";
  item.created_at = "100";
  item.updated_at = std::move(updated);
  return item;
}

// `home` is declared first, so it exists before the constructor body builds paths from it and is
// destroyed after `state`, whose file path lies inside it.
struct DataWorld {
  DataWorld() {
    store::AppStore store{};
    store.active_space_id = "default";
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    // The seeds pair equal times with near-miss statuses: w2 and w3 tie at 300, w1 and w4 at 200,
    // while "Ready" and " pending" differ from the plain words by a capital or a space.
    store.work_items = {listed_work_item("w1", "pending", "200"), listed_work_item("w2", "ready", "300"),
                        listed_work_item("w3", "Ready", "300"), listed_work_item("w4", " pending", "200"),
                        listed_work_item("w5", "done", "099")};
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // The channel's error text for a request it refuses.
  std::string refusal(std::string_view channel, const Json& payload) {
    ChannelOutcome outcome = handle_workspace_data_channel(events, *state, channel, payload);
    // A served request gives text starting with "answered ", so comparing it with an expected
    // refusal fails and shows the value that came back.
    return outcome.is_error() ? outcome.error_text() : "answered " + (outcome.is_value() ? outcome.json().dump() : "");
  }
  Json call(std::string_view channel, const Json& payload) {
    ChannelOutcome outcome = handle_workspace_data_channel(events, *state, channel, payload);
    // GoogleTest's fatal checks cannot be used in a method that returns a value, so a failure is
    // recorded, null is returned and the test carries on.
    EXPECT_TRUE(outcome.is_value()) << channel << (outcome.is_error() ? " " + outcome.error_text() : "");
    return outcome.is_value() ? outcome.json() : Json();
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> found;
    for (const Json& item : list) found.push_back(item.at("id").get<std::string>());
    return found;
  }

  testing::TempHome home;
  std::shared_ptr<AppState> state;
  testing::EventRecorder events;
};

TEST(WorkItemsChannel, ListsNewestFirstAndReadyOnlyByExactStatus) {
  DataWorld world;
  EXPECT_EQ(DataWorld::ids(world.call("work:list", nullptr)),
            (std::vector<std::string>{"w2", "w3", "w1", "w4", "w5"}));
  // Both "ready" and "pending" count as ready, compared without trimming or case folding, so w3
  // and w4 drop out although the full list shows them.
  EXPECT_EQ(DataWorld::ids(world.call("work:ready", nullptr)), (std::vector<std::string>{"w2", "w1"}));
  // The id is trimmed before the lookup, and a request without an id answers null rather than an
  // error.
  EXPECT_EQ(world.call("work:get", Json{{"id", " w3 "}})["effectiveStatus"], "Ready");
  EXPECT_EQ(world.call("work:get", Json::object()), Json(nullptr));
  // Long-term memory answers its own names through this handler.
  EXPECT_TRUE(world.call("memory:list", nullptr).is_array());
  // Names match exactly: a capital, a trailing space or a bare prefix such as "archives" is enough
  // for the handler to pass the request on.
  for (std::string_view name : {"work:List", "work:list ", "work:create", "archives", "memory:nothing"}) {
    EXPECT_TRUE(handle_workspace_data_channel(world.events, *world.state, name, nullptr).is_not_mine()) << name;
  }
}

TEST(WorkItemsChannel, UpdateFollowsTheStatusTableAndRefusesUnknownIds) {
  DataWorld world;
  EXPECT_EQ(world.call("work:update", Json{{"id", "nope"}, {"title", "x"}}),
            (Json{{"error", "工作项不存在"}, {"success", false}}));

  // Text is trimmed and a blank description counts as not sent, so "desc" stays; the status is
  // absent here and stays "done".
  Json answer = world.call("work:update", Json{{"id", "w5"}, {"title", " New "}, {"description", "  "}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["item"]["title"], "New");
  EXPECT_EQ(answer["item"]["description"], "desc");
  EXPECT_EQ(answer["item"]["status"], "done");
  EXPECT_NE(answer["item"]["updatedAt"], "99");

  struct Case {
    std::string status;
    std::string effective;
    bool completed;
  };
  // The rows run in turn on the same w1, so the last one also shows that moving from "done" to
  // "blocked" takes the completion time away again.
  for (const Case& c : std::vector<Case>{{"pending", "ready", false}, {"done", "done", true}, {"blocked", "blocked", false}}) {
    const Json item = world.call("work:update", Json{{"id", "w1"}, {"status", c.status}})["item"];
    EXPECT_EQ(item["status"], c.status);
    EXPECT_EQ(item["effectiveStatus"], c.effective) << c.status;
    EXPECT_EQ(item["completedAt"].is_string(), c.completed) << c.status;
  }
}

TEST(YoutubeSavePayloadReader, ReadsObjectsAndFiveValueArrays) {
  const auto object = read_youtube_save_payload(
      Json{{"videoId", "v"}, {"videoUrl", "u"}, {"title", "t"}, {"description", nullptr}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->title, "t");
  EXPECT_FALSE(object->description);
  // In the array form the place decides the field: the third value is the title and the fourth the
  // description, and a null in the fifth place is accepted.
  const auto array = read_youtube_save_payload(Json{"v", "u", "t", "d", nullptr});
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->description, "d");
  EXPECT_TRUE(read_youtube_save_payload(Json{{"videoId", "v"}, {"videoUrl", "u"}, {"title", "t"}, {"extra", 1}}));
  // A missing title, a number as `videoId`, an array of three, a bare string and a number as
  // `thumbnailUrl` fail the read, whereas the unknown key `extra` above did not.
  for (const Json& bad : {Json{{"videoId", "v"}, {"videoUrl", "u"}}, Json{{"videoId", 1}, {"videoUrl", "u"}, {"title", "t"}},
                          Json{"v", "u", "t"}, Json("v"), Json{{"videoId", "v"}, {"videoUrl", "u"}, {"title", "t"}, {"thumbnailUrl", 3}}}) {
    EXPECT_FALSE(read_youtube_save_payload(bad)) << bad.dump();
  }
  DataWorld world;
  ChannelOutcome outcome =
      handle_workspace_data_channel(world.events, *world.state, "youtube:save-note", Json{{"videoId", "v"}, {"videoUrl", "u"}});
  ASSERT_TRUE(outcome.is_error());
  EXPECT_EQ(outcome.error_text(), "YouTube note payload 无效: 请求参数缺少 `title`");
}

TEST(ArchivesChannel, ProfilesKeepDefaultsAndUpdatesRewriteEveryField) {
  DataWorld world;
  const Json blank = world.call("archives:create", nullptr);
  EXPECT_EQ(blank["name"], "未命名档案");
  EXPECT_EQ(blank["platform"], nullptr);
  EXPECT_EQ(blank["toneTags"], Json::array());
  EXPECT_TRUE(blank["createdAt"].is_number_integer());

  const Json made = world.call("archives:create", Json{{"name", " 小红书 "},
                                                       {"platform", "xhs"},
                                                       {"toneTags", {" warm ", "", "warm", "warm"}}});
  // Tone tags are trimmed and blanks dropped, but repeats stay: " warm ", "", "warm", "warm" gives
  // three.
  EXPECT_EQ(made["toneTags"], (Json{"warm", "warm", "warm"}));
  EXPECT_EQ(world.refusal("archives:create", Json{{"toneTags", {"warm", 3}}}), "请求参数 `toneTags[1]` 应为文本");
  // Two profiles made within the same millisecond still get different ids.
  EXPECT_NE(made["id"], blank["id"]);
  EXPECT_TRUE(made["id"].get<std::string>().starts_with("archive-profile-"));

  // `platform` and `toneTags` had values at creation but are left out here, so they fall back to
  // null and an empty list instead of being kept.
  const Json updated = world.call("archives:update", Json{{"id", made["id"]}, {"name", "新名"}});
  EXPECT_EQ(updated["success"], true);
  EXPECT_EQ(updated["profile"]["name"], "新名");
  EXPECT_EQ(updated["profile"]["platform"], nullptr);
  EXPECT_EQ(updated["profile"]["toneTags"], Json::array());
  EXPECT_EQ(updated["profile"]["createdAt"], made["createdAt"]);
  EXPECT_EQ(world.call("archives:update", Json{{"id", "nope"}}), (Json{{"error", "档案不存在"}, {"success", false}}));
  // The two are `blank` and `made`: neither the refused create nor the update of an unknown id
  // stored a profile.
  EXPECT_EQ(world.call("archives:list", nullptr).size(), 2u);
}

TEST(ArchivesChannel, SamplesKeepTagsAsSentCutExcerptsAndAnnounceCreation) {
  DataWorld world;
  std::string long_content;
  // This character takes three bytes in UTF-8, so the content is 600 bytes and the expected
  // excerpt 480. A cut counted in bytes would end after 53 whole characters, not 160.
  for (int i = 0; i < 200; ++i) long_content += "字";
  std::string first_160;
  for (int i = 0; i < 160; ++i) first_160 += "字";

  const Json sample = world.call("archives:samples:create", Json{{"profileId", "p1"},
                                                                 {"content", long_content},
                                                                 {"tags", {" a ", ""}},
                                                                 {"sourceUrl", "https://x"},
                                                                 {"isFeatured", true}});
  EXPECT_EQ(sample["excerpt"], first_160);
  // Unlike a profile's tone tags, sample tags keep their spaces and blanks. `isFeatured` is sent
  // as a boolean but answered as 1 or 0.
  EXPECT_EQ(sample["tags"], (Json{" a ", ""}));
  EXPECT_EQ(sample["isFeatured"], 1);
  EXPECT_EQ(sample["images"], Json::array());
  EXPECT_EQ(world.events.payloads_of("archives:sample-created"), std::vector<Json>{(Json{{"profileId", "p1"}})});

  EXPECT_EQ(world.refusal("archives:samples:create", Json{{"content", "x"}, {"isFeatured", "true"}}),
            "请求参数 `isFeatured` 应为布尔值");
  EXPECT_EQ(world.refusal("archives:samples:create", Json{{"tags", {"a", 1}}}), "请求参数 `tags[1]` 应为文本");
  // Blank content is stored as empty text with no excerpt, and a sample without a profile is still
  // announced, with an empty `profileId`.
  const Json orphan = world.call("archives:samples:create", Json{{"content", "  "}, {"isFeatured", false}});
  EXPECT_EQ(orphan["content"], "");
  EXPECT_EQ(orphan["excerpt"], nullptr);
  EXPECT_EQ(orphan["isFeatured"], 0);
  EXPECT_NE(orphan["id"], sample["id"]);
  EXPECT_EQ(world.events.payloads_of("archives:sample-created").back(), (Json{{"profileId", ""}}));

  // The source of a sample is set once, when it is made.
  const Json updated = world.call("archives:samples:update", Json{{"id", sample["id"]}});
  EXPECT_EQ(updated["sample"]["content"], "");
  EXPECT_EQ(updated["sample"]["excerpt"], nullptr);
  EXPECT_EQ(updated["sample"]["sourceUrl"], "https://x");
  EXPECT_EQ(updated["sample"]["profileId"], "p1");
  EXPECT_EQ(world.call("archives:samples:update", Json{{"id", "nope"}}), (Json{{"error", "样本不存在"}, {"success", false}}));

  EXPECT_EQ(world.call("archives:samples:list", Json("p1")).size(), 1u);
  // A null payload selects the samples that have no profile, not all samples, so the one under p1
  // is missing here.
  EXPECT_EQ(DataWorld::ids(world.call("archives:samples:list", nullptr)),
            std::vector<std::string>{orphan["id"].get<std::string>()});
  // The id is the payload itself: an object names none, as null does, and deletes nothing.
  EXPECT_EQ(DataWorld::ids(world.call("archives:samples:list", Json{{"profileId", "p1"}})),
            std::vector<std::string>{orphan["id"].get<std::string>()});
  // The answer is a success even though nothing was deleted; the list on the next line is what
  // shows the orphan is still there.
  EXPECT_EQ(world.call("archives:samples:delete", Json{{"id", orphan["id"]}}), (Json{{"success", true}}));
  EXPECT_EQ(world.call("archives:samples:list", nullptr).size(), 1u);
  // Deleting a profile id removes the samples filed under it, and it answers success although this
  // test made no profile called p1.
  EXPECT_EQ(world.call("archives:delete", Json("p1")), (Json{{"success", true}}));
  EXPECT_EQ(world.call("archives:samples:list", Json("p1")), Json::array());
  EXPECT_EQ(world.call("archives:samples:delete", Json(orphan["id"])), (Json{{"success", true}}));
  EXPECT_EQ(world.call("archives:samples:list", Json("")), Json::array());
}

}  // namespace
}  // namespace vantor::commands::workspace_data
