// The work items, archives and YouTube note channels read their requests once, through
// the real program: the shapes the app CLI and the archive callers send are still served,
// a field a channel does not take, or one of the wrong kind, is refused naming it, and a
// refused call leaves the saved store as it was.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The order of the two halves matters: accepted calls first build a known store, then a snapshot
// is taken and the refused calls run against it. Ids made in the first half are reused in the
// second, so those refusals come from the bad field and not from an unknown record.
TEST(WorkspaceDataRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_dir = home.config() / "Vantor";
  const fs::path state_file = state_dir / "vantor-state.json";
  fs::create_directories(state_dir);
  fs::create_directories(workspace);
  // The temporary stream is closed at the end of this statement, so the whole store is on disk
  // before the child is constructed below. The w1 seeded here is the item the work calls read and
  // change.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", workspace.string()}}},
                                    {"workItems", Json::array({Json{{"id", "w1"},
                                                                    {"title", "first"},
                                                                    {"description", "d"},
                                                                    {"status", "pending"},
                                                                    {"effectiveStatus", "ready"},
                                                                    {"type", "task"},
                                                                    {"priority", 0},
                                                                    {"blockedBy", Json::array()},
                                                                    {"refs", {{"projectIds", Json::array()},
                                                                              {"sessionIds", Json::array()},
                                                                              {"taskIds", Json::array()}}},
                                                                    {"schedule", {{"mode", "none"}}},
                                                                    {"createdAt", "1"},
                                                                    {"updatedAt", "1"}}})}}
                                   .dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  // `id` is captured by reference and raised before each request, so no two calls made through
  // here share a number. A reply carries its result under "ok" or its refusal text under "error".
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The app CLI's work calls, and the archive calls with every key they take.
  const Json work = invoke("work:get", {{"id", " w1 "}});
  // `work` is const, and brackets on a const JSON object require the key to exist, so its presence
  // is tested first and a failure ends the test before the reads below.
  ASSERT_TRUE(work.contains("ok") && work["ok"].is_object()) << work;
  EXPECT_EQ(work["ok"]["title"], "first");
  // Null is accepted for a text field: `description` here and `sampleDate` further down are sent
  // as null and the updates still succeed.
  const Json worked = invoke("work:update", {{"id", "w1"}, {"status", "done"}, {"title", "renamed"},
                                             {"description", nullptr}, {"summary", "all done"}});
  ASSERT_EQ(worked.value("ok", Json()).value("success", false), true) << worked;
  EXPECT_EQ(worked["ok"]["item"]["summary"], "all done");
  const Json profile = invoke("archives:create", {{"name", "kept profile"}, {"platform", "xhs"}, {"goal", "g"},
                                                  {"domain", "d"}, {"audience", "a"}, {"toneTags", {" warm "}}});
  ASSERT_TRUE(profile.contains("ok")) << profile;
  const std::string profile_id = profile["ok"]["id"];
  // With braces, Json{"warm"} is a list holding one text, not the text itself, so this checks both
  // the trimming and the list shape.
  EXPECT_EQ(profile["ok"]["toneTags"], Json{"warm"});
  const Json updated = invoke("archives:update", {{"id", profile_id}, {"name", "renamed profile"}, {"toneTags", nullptr}});
  ASSERT_EQ(updated.value("ok", Json()).value("success", false), true) << updated;
  const Json sample = invoke("archives:samples:create",
                             {{"profileId", profile_id}, {"title", "t"}, {"content", "body"}, {"tags", {" a "}},
                              {"platform", "xhs"}, {"sourceUrl", "https://x"}, {"sampleDate", "2026-01-01"},
                              {"isFeatured", true}});
  ASSERT_EQ(sample.value("ok", Json()).value("isFeatured", 0), 1) << sample;
  const std::string sample_id = sample["ok"]["id"];
  const Json sample_updated = invoke("archives:samples:update", {{"id", sample_id}, {"profileId", profile_id},
                                                                 {"title", "t2"}, {"content", "body 2"}, {"tags", {}},
                                                                 {"platform", "xhs"}, {"sampleDate", nullptr},
                                                                 {"isFeatured", false}});
  ASSERT_EQ(sample_updated.value("ok", Json()).value("success", false), true) << sample_updated;
  EXPECT_EQ(invoke("archives:samples:list", profile_id).value("ok", Json()).size(), 1u);
  // The second sample exists to be deleted by its bare id, which brings the profile back to one
  // sample, the count checked again at the end.
  const Json second = invoke("archives:samples:create", {{"profileId", profile_id}, {"content", "second"}});
  ASSERT_TRUE(second.contains("ok")) << second;
  EXPECT_EQ(invoke("archives:samples:delete", second["ok"]["id"])["ok"], (Json{{"success", true}}));
  EXPECT_EQ(invoke("archives:samples:list", nullptr)["ok"], Json::array());

  // `skip` returns true for what is left out, so the snapshot holds just the state file. It has to
  // come after the last accepted write, or that write would show up as a change made by the
  // refused calls.
  const auto store_before = testing::folder_snapshot(state_dir, {.skip = [](std::string_view relative) {
                                                                    return !relative.ends_with("vantor-state.json");
                                                                  }});
  // Without this check a filter that matched nothing would give two empty snapshots, and comparing
  // them would find no change whatever the calls had done.
  ASSERT_EQ(store_before.size(), 1u);
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // A bad list entry is named by its place counted from zero: {"warm", 2} is refused at
  // `toneTags[1]` and {1} at `tags[0]`. In the array form of the YouTube payload the third place
  // is the title, so the 3 there is reported as `title`.
  const std::vector<Case> refused = {
      {"work:get", {{"id", 1}}, "请求参数 `id` 应为文本"},
      {"work:update", {{"id", "w1"}, {"status", true}}, "请求参数 `status` 应为文本"},
      {"work:update", "w1", "请求参数应为 JSON 对象"},
      {"archives:create", {{"name", "refused"}, {"toneTags", "warm"}}, "请求参数 `toneTags` 应为列表"},
      {"archives:update", {{"id", profile_id}, {"name", 3}}, "请求参数 `name` 应为文本"},
      {"archives:update", {{"id", profile_id}, {"toneTags", {"warm", 2}}}, "请求参数 `toneTags[1]` 应为文本"},
      {"archives:samples:create", {{"profileId", profile_id}, {"isFeatured", "true"}}, "请求参数 `isFeatured` 应为布尔值"},
      {"archives:samples:update", {{"id", sample_id}, {"tags", {1}}}, "请求参数 `tags[0]` 应为文本"},
      {"youtube:save-note", {{"videoId", "v1"}, {"videoUrl", "https://www.youtube.com/watch?v=v1"}},
       "YouTube note payload 无效: 请求参数缺少 `title`"},
      {"youtube:save-note", Json::array({"v1", "https://www.youtube.com/watch?v=v1", 3, nullptr, nullptr}),
       "YouTube note payload 无效: 请求参数 `title` 应为文本"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    // A served call has no "error", so the default null differs from the expected text and the
    // whole answer is printed.
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(store_before, testing::folder_snapshot(state_dir, {.skip = [](std::string_view relative) {
                                                                               return !relative.ends_with("vantor-state.json");
                                                                             }})),
            std::vector<std::string>{});
  // The snapshots compare the file on disk, while these two reads ask the running program: the
  // title is still the one from the accepted update, and the refused create added no sample.
  EXPECT_EQ(invoke("work:get", {{"id", "w1"}})["ok"]["title"], "renamed");
  EXPECT_EQ(invoke("archives:samples:list", profile_id)["ok"].size(), 1u);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
