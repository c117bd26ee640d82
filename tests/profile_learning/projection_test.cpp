/*
 * Checks how learned posts are turned into knowledge entries. The first test looks at the request
 * built from a post and a platform name; the others send posts into a real AppState and compare
 * the number of stored notes with the record file of projected ids. Two things prevent duplicates:
 * the record skips posts already sent, and the dedupe key makes a repeated send update the
 * existing note.
 */
#include "profile_learning/projection.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::profile_learning {
namespace {

namespace fs = std::filesystem;

std::string projection_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three counts differ so that a swapped field shows. Url and content can be passed as empty to
// test the optional parts of a request.
NormalizedPost projection_post(std::string id, std::string url = "", std::string content = "正文") {
  NormalizedPost post;
  post.id = std::move(id);
  post.title = "标题" + post.id;
  post.content = std::move(content);
  post.url = std::move(url);
  post.tags = {"通勤"};
  post.stats.likes = 12;
  post.stats.collects = 3;
  post.stats.comments = 9;
  return post;
}

TEST(ProfileProjectionRequest, ChoosesKindDomainAndKeyFromThePlatform) {
  struct Case {
    std::string platform, kind, domain;
  };
  // Platform names match whatever their case, and Chinese names work as well. An unknown platform
  // becomes a text-note whose domain is the lower-cased name plus .com, so Medium gives medium.com
  // and an empty name gives just .com.
  const Case cases[] = {
      {"RED", "xhs-note", "xiaohongshu.com"},        {"小红书", "xhs-note", "xiaohongshu.com"},
      {"Zhihu", "article", "zhihu.com"},             {"微博", "x-post", "weibo.com"},
      {"TikTok", "douyin-video", "douyin.com"},      {"快手", "kuaishou-video", "kuaishou.com"},
      {"wechat", "wechat-article", "weixin.qq.com"}, {"B站", "bilibili-video", "bilibili.com"},
      {"Medium", "text-note", "medium.com"},         {"", "text-note", ".com"},
  };
  for (const Case& c : cases) {
    auto request = post_knowledge_request(projection_post("n1", "http://127.0.0.1:9/n1"), c.platform);
    EXPECT_EQ(request.kind, c.kind) << c.platform;
    EXPECT_EQ(request.source.source_domain, c.domain) << c.platform;
    // The key keeps the platform as it was spelled, so RED gives platform:RED:n1. Changing the
    // spelling would give stored posts new keys.
    EXPECT_EQ(request.options.dedupe_key, "platform:" + c.platform + ":n1") << c.platform;
  }

  auto full = post_knowledge_request(projection_post("n1", "http://127.0.0.1:9/n1"), "RED");
  EXPECT_EQ(full.source.external_id, "n1");
  EXPECT_EQ(full.source.source_link, "http://127.0.0.1:9/n1");
  EXPECT_EQ(full.source.source_url, "http://127.0.0.1:9/n1");
  EXPECT_EQ(full.content.text, "正文");
  EXPECT_EQ(full.content.tags, std::vector<std::string>{"通勤"});
  // Only likes and collects go into the entry; the 9 comments of the test post are left behind.
  EXPECT_EQ(full.content.stats, (knowledge::KnowledgeEntryStatsInput{12, 3}));
  EXPECT_FALSE(full.space_id);
  EXPECT_TRUE(full.options.allow_update);
  EXPECT_FALSE(full.options.summarize || full.options.transcribe);

  // An empty url or text must arrive as an absent value, not as an empty string.
  auto bare = post_knowledge_request(projection_post("n2", "", ""), "");
  EXPECT_FALSE(bare.source.source_link || bare.source.source_url || bare.content.text);
  EXPECT_EQ(bare.content.title, "标题n2");
}

// An application state and an account folder under one temporary root. Member order matters: the
// paths are built from home, and state is destroyed before home.
struct ProjectionWorld {
  testing::TempHome home;
  fs::path account = home.root() / "account";
  fs::path record = account / "distillation" / "knowledge-projection.json";
  std::unique_ptr<AppState> state;

  ProjectionWorld() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // Waits up to five seconds (1000 waits of 5 ms) for a pending store save, so the background
  // write does not meet a temporary folder that is being removed. The body runs before the members
  // are destroyed, so state is still valid here.
  ~ProjectionWorld() {
    for (int wait = 0; wait < 1000 && state->store_save_pending->load(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::size_t note_count() {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.knowledge_notes.size(); });
  }
};

TEST(ProfileProjection, IngestsNewPostsOnceAndRemembersTheirIds) {
  ProjectionWorld world;
  const Json profile = {{"platform", " RED "}};
  // Four posts but two notes: the post without an id is skipped, and the second a is a repeat
  // within the same call.
  std::vector<NormalizedPost> posts = {projection_post("a"), projection_post(""), projection_post("b"),
                                       projection_post("a")};
  project_posts_to_knowledge(*world.state, world.account, profile, posts);
  EXPECT_EQ(world.note_count(), 2u);
  EXPECT_EQ(projection_file_text(world.record), "{\n  \"projectedPostIds\": [\n    \"a\",\n    \"b\"\n  ]\n}");

  // Nothing new: no ingest and the file is not touched.
  fs::last_write_time(world.record, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back instead of using the computed time, since the file system may round what it stores.
  const auto stamp = fs::last_write_time(world.record);
  project_posts_to_knowledge(*world.state, world.account, profile, posts);
  EXPECT_EQ(fs::last_write_time(world.record), stamp);

  // Only c is new, yet the record must keep a and b beside it, or the next run would send them
  // again.
  posts.push_back(projection_post("c"));
  project_posts_to_knowledge(*world.state, world.account, profile, posts);
  EXPECT_EQ(Json::parse(projection_file_text(world.record)), Json::parse(R"({"projectedPostIds":["a","b","c"]})"));
  EXPECT_EQ(world.note_count(), 3u);
}

TEST(ProfileProjection, ADamagedRecordSendsEveryPostAgainUnderTheSameKeys) {
  ProjectionWorld world;
  fs::create_directories(world.record.parent_path());
  // The number 3 among the ids makes the whole record unusable, so even the valid a is not taken
  // from it. The rewritten file holds just the new ids, and the other key is gone.
  std::ofstream(world.record) << R"({"projectedPostIds":["a",3],"other":true})";
  project_posts_to_knowledge(*world.state, world.account, Json{{"platform", "zhihu"}},
                             {projection_post("a"), projection_post("b")});
  EXPECT_EQ(Json::parse(projection_file_text(world.record)), Json::parse(R"({"projectedPostIds":["a","b"]})"));
  EXPECT_EQ(world.note_count(), 2u);

  // Without a record both posts count as new and are sent again. Their keys, such as
  // platform:zhihu:a, are unchanged, so the store finds the notes it already has.
  fs::remove(world.record);
  project_posts_to_knowledge(*world.state, world.account, Json{{"platform", "zhihu"}},
                             {projection_post("a"), projection_post("b")});
  EXPECT_EQ(world.note_count(), 2u);  // updated in place, not added twice
}

}  // namespace
}  // namespace vantor::profile_learning
