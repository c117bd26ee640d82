// The subject library and brand workspace channels read their requests once, through
// the real program: the shapes the app CLI and the asset tool send are still served, a
// field a channel does not take, or one of the wrong kind, is refused naming it, and a
// refused call writes nothing.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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

// One child program serves the whole test, so the order matters: ids returned by the early creates
// feed later payloads, and the before pictures are taken after the last permitted write. A write
// added below those pictures would make the closing comparisons fail.
TEST(SubjectRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child is started on the same home.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  // Incremented before use, so the first request carries 1 and no two requests share a number.
  int id = 0;
  // Wraps channel and payload into one ipc_invoke request and hands back the reply. A served call
  // has its result under "ok", a refused request has its text under "error".
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The app CLI's and the asset tool's shapes.
  const Json category = invoke("subjects:categories:create", {{"name", "角色"}});
  // Reading a missing key from a const Json is undefined behaviour, so the test has to stop here
  // when "ok" is absent.
  ASSERT_TRUE(category.contains("ok")) << category;
  const std::string category_id = category["ok"]["category"]["id"];
  const Json subject = invoke("subjects:create", {{"name", "Ann"},
                                                  {"kind", "character"},
                                                  {"categoryName", "角色"},
                                                  {"categoryId", category_id},
                                                  {"tags", {"x"}},
                                                  {"attributes", {{{"key", "发色"}, {"value", "黑"}}}}});
  ASSERT_TRUE(subject.contains("ok")) << subject;
  // "ok" says that the request was read. The library can still decline inside it with success
  // false, so both levels are checked.
  ASSERT_EQ(subject["ok"]["success"], true) << subject;
  const std::string subject_id = subject["ok"]["subject"]["id"];
  const Json renamed = invoke("subjects:update", {{"id", subject_id}, {"name", "Bea"}});
  ASSERT_EQ(renamed["ok"]["subject"]["name"], "Bea") << renamed;
  // An id that names nothing is the library's own refusal, not the request's.
  EXPECT_EQ(invoke("subjects:delete", {{"id", "nobody"}})["ok"],
            Json::parse(R"({"error": "资产不存在", "success": false})"));
  const Json brand = invoke("brand-workspace:brand:upsert", {{"name", "Acme"}});
  ASSERT_TRUE(brand.contains("ok")) << brand;
  // The reads, as the app CLI and the asset tool send them.
  EXPECT_EQ(invoke("subjects:get", {{"id", " " + subject_id + " "}})["ok"]["subject"]["name"], "Bea");
  // The lower-case query finds the subject now named Bea, and a null categoryId filters nothing
  // out.
  const Json found = invoke("subjects:search", {{"query", "bea"}, {"categoryId", nullptr}});
  ASSERT_EQ(found.value("ok", Json()).value("subjects", Json()).size(), 1u) << found;
  // The one subject sits in the category made above, so another category id leaves an empty array,
  // not null and not an error.
  EXPECT_EQ(invoke("subjects:search", {{"query", ""}, {"categoryId", "elsewhere"}})["ok"]["subjects"], Json::array());
  EXPECT_EQ(invoke("subjects:generate-character-card", {{"id", "nobody"}})["ok"],
            Json::parse(R"({"error": "角色不存在", "success": false})"));
  const std::string brand_id = brand["ok"]["brand"]["id"];
  const Json bundle = invoke("brand-workspace:get", {{"id", " " + brand_id + " "}});
  EXPECT_EQ(bundle.value("ok", Json()).value("success", false), true) << bundle;
  EXPECT_NE(bundle.dump().find("Acme"), std::string::npos) << bundle;

  // An empty snapshot would make the later comparison pass without proving anything, hence the
  // check that files exist by now.
  const auto files_before = testing::folder_snapshot(workspace / "assets");
  ASSERT_FALSE(files_before.empty());
  // The snapshot covers only the assets folder, so brands get their own before picture through the
  // list channel.
  const Json brands_before = invoke("brand-workspace:list", nullptr);
  ASSERT_TRUE(brands_before.contains("ok")) << brands_before;
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // Several rows pair the bad field with a good one that would leave a trace if applied. The
  // update row with categoryId 3 also carries the name Cy, so a half-done update would show up
  // when the subject is read again at the end.
  const std::vector<Case> refused = {
      {"subjects:create", {{"name", 7}}, "资产参数无效: invalid type: integer `7`, expected a string"},
      {"subjects:create", {{"name", "Cy"}, {"tags", "x"}}, "资产参数无效: invalid type: string \"x\", expected a sequence"},
      {"subjects:update", {{"id", subject_id}, {"name", "Cy"}, {"categoryId", 3}},
       "资产参数无效: invalid type: integer `3`, expected a string"},
      {"subjects:delete", {{"id", 5}}, "请求参数 `id` 应为文本"},
      {"subjects:categories:update", {{"id", category_id}, {"name", true}},
       "分类参数无效: invalid type: boolean `true`, expected a string"},
      {"brand-workspace:brand:upsert", {{"name", "Acme2"}, {"images", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {"brand-workspace:product:upsert", {{"name", "Cup"}}, "missing field `brandId`"},
      {"brand-workspace:sku:upsert", {{"name", 1}}, "invalid type: integer `1`, expected a string"},
      {"brand-workspace:get", {{"id", 3}}, "缺少品牌 id"},
  };
  for (const Case& c : refused) {
    // A call that was served by mistake has no "error" key, so the null default fails the
    // comparison and prints the whole answer.
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  // The reads take their texts as the payload accessors do: a value of another kind is
  // missing.
  EXPECT_EQ(invoke("subjects:get", {{"id", 1}})["ok"], (Json{{"error", "缺少主体 id"}, {"success", false}}));
  // A number as categoryId counts as no filter here, while the same kind of value in
  // subjects:update is refused.
  EXPECT_EQ(invoke("subjects:search", {{"categoryId", 3}})["ok"]["success"], true);
  // The array holds a real id, yet it is not unwrapped: the id counts as missing.
  EXPECT_EQ(invoke("subjects:generate-character-card", {{"id", Json::array({subject_id})}})["ok"],
            (Json{{"error", "缺少角色 id"}, {"success", false}}));
  EXPECT_EQ(testing::changed_paths(files_before, testing::folder_snapshot(workspace / "assets")), std::vector<std::string>{});
  EXPECT_EQ(invoke("brand-workspace:list", nullptr)["ok"], brands_before["ok"]);
  // The name is still Bea, so the refused update did not put Cy in the program's memory either.
  EXPECT_EQ(invoke("subjects:get", {{"id", subject_id}})["ok"]["subject"]["name"], "Bea");
  // Stays last, since the checks above still need a running child.
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
