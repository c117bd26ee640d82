#include "accounts/http_api.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/catalog.h"
#include "accounts/knowledge_sync.h"
#include "accounts/learning.h"
#include "accounts/platform_accounts.h"
#include "accounts/prompt_section.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::accounts {
namespace {

namespace fs = std::filesystem;

std::string api_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void api_write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

Json api_read_json(const fs::path& file) { return Json::parse(api_file_text(file)); }

// A workspace without a chat model, driven through the account API as the listener
// would drive it.
struct ApiWorld {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path accounts = workspace / "accounts";
  std::unique_ptr<AppState> state;

  ApiWorld() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    store.spaces.push_back(store::SpaceRecord{.id = "default", .name = "主空间", .created_at = "1", .updated_at = "1"});
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  ~ApiWorld() {
    for (int wait = 0; wait < 1000 && state->store_save_pending->load(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Result<AccountsHttpAnswer> send(std::string_view method, std::string_view path, const std::string& body = "") {
    return handle_accounts_http_request(*state, AccountsHttpRequest{method, path, body});
  }
  // Opens a session and gives its id.
  std::string open(const std::string& platform, const std::string& user) {
    auto answer = send("POST", "/api/accounts/import-sessions/",
                       Json{{"platform", platform}, {"platformUserId", user}, {"username", "用户" + user}}.dump());
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? (*answer).body["session"]["id"].get<std::string>() : std::string();
  }
  Result<Json> posts(const std::string& account, Json posts) {
    auto answer = send("POST", "/api/accounts/" + account + "/posts/batch", Json{{"posts", std::move(posts)}}.dump());
    if (!answer) return fail(answer.error());
    return answer->body;
  }
  std::size_t memory_count() {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.memories.size(); });
  }
  std::vector<AccountSummary> catalog() { return load_catalog_for_state(*state).value().accounts; }
};

Json text_posts(int count, const std::string& prefix) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back(Json{{"platformPostId", prefix + std::to_string(i)}, {"title", "通勤穿搭"}, {"content", "今天的通勤穿搭"}});
  }
  return list;
}

TEST(AccountHttpApi, RoutesByMethodAndPath) {
  ApiWorld world;
  struct Case {
    const char* method;
    const char* path;
    std::uint16_t status;
    const char* not_found_path;  // the "path" of a 404 body
  };
  const Case cases[] = {
      {"GET", "/api/accounts", 200, nullptr},
      {"GET", "/api/accounts/", 200, nullptr},
      {"GET", "/api/accounts/health?x=1", 200, nullptr},
      {"GET", "/api/accounts//health//", 200, nullptr},
      {"GET", "/api/accounts/posts", 404, "/api/accounts/posts"},
      {"get", "/api/accounts/health", 404, "/api/accounts/health"},
      {"PUT", "/api/accounts/health?x=1", 404, "/api/accounts/health"},
      {"OPTIONS", "/api/accounts/anything", 204, nullptr},
      {"POST", "/api/accounts/import-sessions/abc/", 404, "/api/accounts/import-sessions/abc"},
      {"POST", "/api/accounts/x/posts", 404, "/api/accounts/x/posts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto answer = world.send(c.method, c.path);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->reason, "OK");
      EXPECT_EQ(answer->body["batchLimit"], 64);
      EXPECT_EQ(answer->body["accountCount"], 0);
      EXPECT_EQ(answer->body["routes"]["postsBatch"], "/api/accounts/{accountId}/posts/batch");
      EXPECT_EQ(answer->body["platformAccounts"]["douyin"]["bound"], false);
    } else if (c.status == 204) {
      EXPECT_EQ(answer->reason, "No Content");
      EXPECT_EQ(answer->body, Json::object());
    } else {
      EXPECT_EQ(answer->body,
                (Json{{"error", "Accounts API route not found"}, {"path", c.not_found_path}, {"success", false}}));
    }
  }
  EXPECT_TRUE(is_accounts_api_path("/api/accounts?x=1"));
  EXPECT_TRUE(is_accounts_api_path("/api/accounts/health"));
  EXPECT_FALSE(is_accounts_api_path("/api/accountsx"));
  EXPECT_EQ(error_answer("坏").body, (Json{{"error", "坏"}, {"success", false}}));
}

TEST(AccountHttpApi, ImportsAnAccountFromSessionToCompletion) {
  ApiWorld world;
  const std::string session = world.open(" 小红书 ", "12345");
  const fs::path dir = world.accounts / "xiaohongshu" / "account-12345";
  ASSERT_TRUE(fs::exists(dir / "import-state.json"));

  auto too_many = world.posts("account-12345", text_posts(65, "p"));
  EXPECT_EQ(too_many.error().message(), "单次 posts batch 最多支持 64 条");
  EXPECT_EQ(world.posts("account-12345", Json::array()).error().message(), "posts 不能为空");
  // Doubled slashes around the account id still reach its posts batch.
  auto stored = world.send("POST", "/api/accounts//account-12345//posts/batch",
                           Json{{"sessionId", session}, {"posts", text_posts(64, "p")}}.dump());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->body["inserted"], 64);
  EXPECT_EQ(stored->body["postCount"], 64);
  EXPECT_EQ(stored->body["learningStatus"], "completed");

  auto comments = world.send("POST", "/api/accounts/account-12345/comments/batch",
                             Json{{"platform", "xhs"}, {"postId", "p1"}, {"comments", {{{"id", "c1"}, {"text", "好看"}}}}}
                                 .dump());
  ASSERT_TRUE(comments.has_value()) << comments.error();
  EXPECT_EQ(comments->body["commentCount"], 1);
  auto wrong_platform = world.send("POST", "/api/accounts/account-12345/media/batch",
                                   Json{{"platform", "douyin"}, {"media", {{{"id", "m"}}}}}.dump());
  EXPECT_EQ(wrong_platform.error().message(), "请求平台与账号档案平台不一致");

  auto completed = world.send("POST", "/api/accounts/import-sessions/" + session + "/complete", "{}");
  ASSERT_TRUE(completed.has_value()) << completed.error();
  EXPECT_EQ(completed->status, 200);
  EXPECT_EQ(completed->body["status"], "completed");
  EXPECT_EQ(completed->body["sessionId"], session);
  EXPECT_EQ(completed->body["learningStatus"], "completed");
  const Json record = api_read_json(dir / "import-state.json")["sessions"][0];
  EXPECT_EQ(record["status"], "completed");
  EXPECT_EQ(record["failedPostCount"], 0);
  EXPECT_TRUE(record["lastError"].is_null());
  EXPECT_EQ(record["importedPostCount"], 64);
  EXPECT_TRUE(record["completedAt"].is_string());
  EXPECT_TRUE(world.catalog()[0].last_learned_at.has_value());

  auto bad_body = world.send("POST", "/api/accounts/import-sessions/" + session + "/complete", R"({"status": 1})");
  ASSERT_FALSE(bad_body.has_value());
  EXPECT_TRUE(bad_body.error().message().starts_with("account import complete request 无法解析: ")) << bad_body.error();
}

// The session is the one whose id equals a stored session id; a text that merely occurs
// in some account's import state (the empty one occurs in all) names no session.
TEST(AccountHttpApi, CompletionMatchesTheExactSessionId) {
  ApiWorld world;
  const std::string first = world.open("douyin", "one");
  const std::string second = world.open("douyin", "two");
  const fs::path second_state = world.accounts / "douyin" / "account-two" / "import-state.json";
  const fs::path first_state = world.accounts / "douyin" / "account-one" / "import-state.json";
  const std::string first_before = api_file_text(first_state);

  for (const std::string& path :
       {std::string("/api/accounts/import-sessions//complete"), std::string("/api/accounts/import-sessions/nope/complete"),
        "/api/accounts/import-sessions/" + second.substr(0, second.size() - 2) + "/complete",
        std::string("/api/accounts/import-sessions/account-two/complete")}) {
    SCOPED_TRACE(path);
    auto answer = world.send("POST", path, "{}");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "导入会话不存在");
  }
  EXPECT_EQ(api_file_text(first_state), first_before);

  auto closed = world.send("POST", "/api/accounts/import-sessions/" + second + "/complete",
                           R"({"status": "partial", "failedPostCount": 2, "lastError": "超时"})");
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_EQ(api_file_text(first_state), first_before);
  const Json record = api_read_json(second_state)["sessions"][0];
  EXPECT_EQ(record["status"], "partial");
  EXPECT_EQ(record["failedPostCount"], 2);
  EXPECT_EQ(record["lastError"], "超时");
  (void)first;
}

TEST(AccountImportState, CountUpdatesTargetSessionsAndKeepUnreadableFiles) {
  testing::TempHome home;
  const fs::path dir = home.root() / "account";
  const fs::path file = dir / "import-state.json";
  EXPECT_TRUE(update_import_state_counts(dir, std::nullopt, 3, "9", std::nullopt).has_value());
  EXPECT_FALSE(fs::exists(file));

  api_write_file(file, R"({"keep": 1, "sessions": [{"id": "a"}, {"id": "b", "status": "running"}, 5]})");
  ASSERT_TRUE(update_import_state_counts(dir, std::nullopt, 3, "9", std::nullopt).has_value());
  Json stored = api_read_json(file);
  EXPECT_EQ(stored["sessions"][0]["importedPostCount"], 3);
  EXPECT_EQ(stored["sessions"][1]["updatedAt"], "9");
  EXPECT_EQ(stored["sessions"][2], 5);
  EXPECT_EQ(stored["keep"], 1);

  ASSERT_TRUE(update_import_state_counts(dir, "b", 7, "10", Json{{"status", "completed"}, {"lastError", nullptr}}));
  stored = api_read_json(file);
  EXPECT_EQ(stored["sessions"][0]["importedPostCount"], 3);
  EXPECT_EQ(stored["sessions"][1]["importedPostCount"], 7);
  EXPECT_EQ(stored["sessions"][1]["status"], "completed");

  const std::string damaged = R"({"sessions": [{"id": "a"})";
  api_write_file(file, damaged);
  EXPECT_FALSE(update_import_state_counts(dir, "a", 1, "11", std::nullopt).has_value());
  EXPECT_EQ(api_file_text(file), damaged);
}

TEST(AccountLearningState, VideoTranscriptionStateOfAPost) {
  struct Case {
    Json post;
    std::optional<std::string_view> state;
  };
  const Case cases[] = {
      {Json{{"title", "无视频"}, {"transcriptionStatus", "failed"}}, std::nullopt},
      {Json{{"videoUrl", "v"}, {"transcriptionStatus", "  FAILED "}}, "failed"},
      {Json{{"videoUrl", "v"}, {"transcriptionStatus", "failed"}, {"subtitle", "字幕"}}, "ready"},
      {Json{{"videoUrl", "v"}, {"transcript", "  "}}, "pending"},
      {Json{{"videoUrl", "v"}, {"transcriptionStatus", "waiting"}}, "pending"},
      {Json{{"media", {{{"src", "x.M3U8"}}}}}, "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.post.dump());
    EXPECT_EQ(video_transcription_state(c.post), c.state);
  }
}

// The counts follow every change of the post files, also an edit in place that keeps
// the file's size.
TEST(AccountLearningState, WaitsForTranscriptsWithoutLearning) {
  ApiWorld world;
  world.open("douyin", "video");
  const fs::path dir = world.accounts / "douyin" / "account-video";
  const std::size_t memories = world.memory_count();
  auto stored = world.posts("account-video", Json::array({
                                                 Json{{"platformPostId", "v1"}, {"videoUrl", "https://v/1.mp4"}},
                                                 Json{{"platformPostId", "v2"}, {"videoUrl", "https://v/2.mp4"}},
                                                 Json{{"platformPostId", "v3"}, {"videoUrl", "https://v/3.mp4"},
                                                      {"transcriptionStatus", "failed"}},
                                                 Json{{"platformPostId", "t"}, {"title", "图文"}},
                                             }));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ((*stored)["learningStatus"], "waiting_transcription");
  EXPECT_EQ((*stored)["pendingVideoTranscriptions"], 2);
  EXPECT_EQ((*stored)["failedVideoTranscriptions"], 1);
  EXPECT_EQ((*stored)["syncedMemoryCount"], 0);
  // Profile learning last ran when the session opened, over no posts.
  EXPECT_EQ(api_read_json(dir / "distillation" / "stats.json")["postCount"], 0);
  EXPECT_FALSE(world.catalog()[0].last_learned_at.has_value());
  EXPECT_EQ(world.memory_count(), memories);
  const Json learning = api_read_json(dir / "learning-state.json");
  EXPECT_EQ(learning.size(), 5u);
  EXPECT_EQ(learning["pendingVideoTranscriptions"], 2);
  EXPECT_EQ(learning["schemaVersion"], 1);

  EXPECT_EQ(video_transcription_count(dir, "pending"), 2);
  for (const char* id : {"v1", "v2"}) {
    const fs::path file = dir / "posts" / (std::string("note-") + id + ".json");
    std::string text = api_file_text(file);
    const auto at = text.find("\"waiting\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, "\"failed \"");
    api_write_file(file, text);
  }
  EXPECT_EQ(video_transcription_count(dir, "pending"), 0);
  EXPECT_EQ(video_transcription_count(dir, "failed"), 3);
  std::vector<AccountSummary> entries = world.catalog();
  auto refresh = refresh_account_learning_if_ready(*world.state, dir, entries, "", "77");
  ASSERT_TRUE(refresh.has_value()) << refresh.error();
  EXPECT_EQ(refresh->status, "transcription_failed");
  EXPECT_EQ(refresh->pending_video_transcriptions, 0);
  EXPECT_EQ(refresh->failed_video_transcriptions, 3);
  EXPECT_FALSE(entries[0].last_learned_at.has_value());
  EXPECT_EQ(api_read_json(dir / "distillation" / "stats.json")["postCount"], 0);
}

struct CandidateFolder {
  fs::path dir;
  explicit CandidateFolder(const fs::path& root, const Json& profile) : dir(root / "xiaohongshu" / "acc") {
    api_write_file(dir / "profile.json", profile.dump());
  }
  void candidates(const Json& list) {
    api_write_file(dir / "memory-candidates.json", Json{{"schemaVersion", 1}, {"candidates", list}}.dump());
  }
  Json stored() const { return api_read_json(dir / "memory-candidates.json"); }
};

TEST(AccountMemoryCandidates, AddsEachCandidateOnceAndAgainAfterArchiving) {
  ApiWorld world;
  CandidateFolder folder(world.accounts, Json{{"id", "acc"}, {"platform", "xiaohongshu"}});
  folder.candidates(Json::array({
      Json{{"kind", "tone"}, {"text", " 语气轻松 "}, {"confidence", 1}, {"evidencePostIds", {"p1"}}},
      Json{{"text", "只写穿搭"}, {"confidence", "高"}},
      Json{{"kind", "tone"}, {"text", "语气轻松"}},
      Json{{"text", "  "}, {"kind", "blank"}},
  }));
  auto first = sync_account_memory_candidates(*world.state, folder.dir);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, 2);
  Json stored = folder.stored()["candidates"];
  EXPECT_EQ(stored[0]["status"], "synced");
  EXPECT_EQ(stored[0]["memoryId"], stored[2]["memoryId"]);
  EXPECT_EQ(stored[0]["candidateHash"], short_hash("acc:tone:语气轻松"));
  EXPECT_EQ(stored[1]["candidateHash"], short_hash("acc:account_profile:只写穿搭"));
  EXPECT_FALSE(stored[3].contains("status"));

  const auto memory_of = [&](const Json& candidate) {
    return *persistence::with_store(*world.state, [&](const store::AppStore& store) {
      for (const store::UserMemoryRecord& memory : store.memories) {
        if (memory.id == candidate["memoryId"]) return memory;
      }
      return store::UserMemoryRecord{};
    });
  };
  const store::UserMemoryRecord tone = memory_of(stored[0]);
  EXPECT_EQ(tone.content, "账号 @未命名账号（xiaohongshu）的长期偏好：语气轻松");
  EXPECT_EQ(tone.type, "account_profile");
  EXPECT_EQ(tone.tags, (std::vector<std::string>{"account-profile", "xiaohongshu", "tone"}));
  EXPECT_EQ(tone.entities, (std::vector<std::string>{"未命名账号", "acc"}));
  EXPECT_EQ(tone.scope, "space");
  EXPECT_EQ(tone.confidence, 1.0);
  EXPECT_EQ((*tone.source)["kind"], "account_profile_import");
  EXPECT_EQ((*tone.source)["evidencePostIds"], Json::array({"p1"}));
  EXPECT_EQ(memory_of(stored[1]).confidence, 0.7);

  auto second = sync_account_memory_candidates(*world.state, folder.dir);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(folder.stored()["candidates"][1]["memoryId"], stored[1]["memoryId"]);

  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    for (store::UserMemoryRecord& memory : store.memories) {
      if (memory.id == stored[1]["memoryId"]) memory.status = "archived";
    }
  }));
  auto third = sync_account_memory_candidates(*world.state, folder.dir);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, 1);
  const Json after = folder.stored()["candidates"];
  EXPECT_NE(after[1]["memoryId"], stored[1]["memoryId"]);
  EXPECT_EQ(after[0]["memoryId"], stored[0]["memoryId"]);
}

TEST(AccountMemoryCandidates, ProfileWithoutIdDoesNothingAndOverlappingRunsAddOnce) {
  ApiWorld world;
  CandidateFolder nameless(world.accounts / "other", Json{{"id", "  "}});
  auto none = sync_account_memory_candidates(*world.state, nameless.dir);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(fs::exists(nameless.dir / "memory-candidates.json"));

  CandidateFolder folder(world.accounts, Json{{"id", "acc"}, {"platform", "xiaohongshu"}, {"username", "小王"}});
  Json list = Json::array();
  for (int i = 0; i < 5; ++i) list.push_back(Json{{"text", "偏好 " + std::to_string(i)}});
  folder.candidates(list);
  std::vector<std::thread> runs;
  std::vector<std::int64_t> added(6, -1);
  for (std::size_t i = 0; i < added.size(); ++i) {
    runs.emplace_back([&, i] { added[i] = sync_account_memory_candidates(*world.state, folder.dir).value_or(-1); });
  }
  for (std::thread& run : runs) run.join();
  std::int64_t total = 0;
  for (std::int64_t count : added) total += count;
  EXPECT_EQ(total, 5);
  EXPECT_EQ(world.memory_count(), 5u);
}

struct PromptAccount {
  std::string id;
  std::optional<std::string> bound;
  std::string updated;
};

void put_prompt_accounts(ApiWorld& world, const std::vector<PromptAccount>& list) {
  AccountCatalog catalog{.schema_version = 1, .accounts = {}};
  for (const PromptAccount& account : list) {
    catalog.accounts.push_back(AccountSummary{.id = account.id,
                                              .platform = "douyin",
                                              .platform_user_id = {},
                                              .username = "名" + account.id,
                                              .homepage_url = {},
                                              .avatar_url = {},
                                              .bound_space_id = account.bound,
                                              .post_count = 12,
                                              .last_imported_at = {},
                                              .last_learned_at = {},
                                              .created_at = "1",
                                              .updated_at = account.updated});
  }
  ASSERT_TRUE(save_catalog_for_state(*world.state, catalog).has_value());
}

TEST(AccountPromptSection, ChoosesTheAccountAndCutsEachFile) {
  ApiWorld world;
  EXPECT_EQ(build_account_prompt_section(*world.state), std::nullopt);

  put_prompt_accounts(world, {{"a", std::nullopt, "9"}, {"b", "default", "5"}, {"c", std::nullopt, "3"}});
  const fs::path a = world.accounts / "douyin" / "a";
  const fs::path b = world.accounts / "douyin" / "b";
  api_write_file(a / "CreatorProfile.md", "A 的画像");
  api_write_file(b / "CreatorProfile.md", "\n  \n");
  api_write_file(b / "memory-candidates.json", R"({"candidates": []})");
  // The bound account wins over a later one; blank profile and no skill: no section.
  EXPECT_EQ(build_account_prompt_section(*world.state), std::nullopt);

  api_write_file(b / "CreatorProfile.md", std::string(8999, 'x') + "语");
  api_write_file(b / "writing-style-skill" / "SKILL.md", std::string(8001, 's'));
  auto section = build_account_prompt_section(*world.state);
  ASSERT_TRUE(section.has_value());
  const std::string expected =
      "## 当前空间运营账号上下文\n- 平台: douyin\n- 账号: 名b\n- 账号 ID: \n- 已导入历史内容: 12 条\n使用规则：\n"
      "- 当前空间绑定该账号时，选题、写稿、改稿、视频脚本和 Kestrix 运营默认遵守账号写作风格。\n"
      "- 不要把账号历史内容全文塞进回答；只引用与当前任务有关的风格、禁区和证据。\n"
      "- 长期记忆只代表从账号历史中抽取的稳定偏好；如果用户现场表达了更新要求，以用户最新要求为准。\n"
      "<account_creator_profile_md>\n" +
      std::string(8999, 'x') + "语\n</account_creator_profile_md>\n<account_writing_style_skill_md>\n" +
      std::string(8000, 's') + "\n...[truncated]\n</account_writing_style_skill_md>\n<account_memory_candidates_json>\n" +
      R"({"candidates": []})" + "\n</account_memory_candidates_json>";
  EXPECT_EQ(*section, expected);

  // Without any bound account the latest updatedAt wins, the later one on a tie.
  put_prompt_accounts(world, {{"a", std::nullopt, "9"}, {"b", std::nullopt, "5"}, {"c", std::nullopt, "9"}});
  api_write_file(world.accounts / "douyin" / "c" / "writing-style-skill" / "SKILL.md", "C 的风格");
  section = build_account_prompt_section(*world.state);
  ASSERT_TRUE(section.has_value());
  EXPECT_NE(section->find("- 账号: 名c\n"), std::string::npos);
  EXPECT_EQ(section->find("<account_creator_profile_md>"), std::string::npos);
}

TEST(AccountTranscriptSync, NoteTranscriptFillsMatchingPostsAndRefreshesTheAccount) {
  ApiWorld world;
  world.open("douyin", "sync");
  world.open("xhs", "other");
  const fs::path dir = world.accounts / "douyin" / "account-sync";
  ASSERT_TRUE(world.posts("account-sync", Json::array({
                                              Json{{"platformPostId", "7421"}, {"videoUrl", "https://v/1.mp4"}},
                                              Json{{"platformPostId", "a/b"}, {"videoUrl", "https://v/2.mp4"}},
                                              Json{{"platformPostId", "p"}, {"noteId", "n-9"}, {"url", "https://d/x"}},
                                          }))
                  .has_value());
  const fs::path video = dir / "posts" / "note-7421.json";

  // No match anywhere: nothing is written.
  const std::string catalog_before = api_file_text(world.accounts / "catalog.json");
  auto none = sync_knowledge_transcription_to_accounts(*world.state, "n-9", Json::object(), "文字", std::nullopt);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, (Json{{"accountsUpdated", 0}, {"postsUpdated", 0}, {"refreshedAccounts", Json::array()},
                         {"success", true}}));
  EXPECT_EQ(api_file_text(world.accounts / "catalog.json"), catalog_before);

  // A failure first: the post is marked failed and the account waits no more.
  auto failed = sync_knowledge_transcription_to_accounts(*world.state, "knowledge-7421", Json::object(), std::nullopt,
                                                         "转录失败");
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ((*failed)["postsUpdated"], 1);
  EXPECT_EQ((*failed)["refreshedAccounts"], Json::array());
  EXPECT_EQ(api_read_json(video)["transcriptionStatus"], "failed");
  EXPECT_EQ(api_read_json(dir / "learning-state.json")["status"], "transcription_failed");

  // The "a-b" note and the "a/b" post share their storage-safe stem; a source URL with
  // blanks around it matches the post's url.
  const Json meta = {{"sourceUrl", "  https://d/x "}, {"externalId", "a-b"}};
  auto done = sync_knowledge_transcription_to_accounts(*world.state, "knowledge-7421", meta, "全文", std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ((*done)["accountsUpdated"], 1);
  EXPECT_EQ((*done)["postsUpdated"], 3);
  ASSERT_EQ((*done)["refreshedAccounts"].size(), 1u);
  const Json refreshed = (*done)["refreshedAccounts"][0];
  EXPECT_EQ(refreshed["accountId"], "account-sync");
  EXPECT_EQ(refreshed["platform"], "douyin");
  EXPECT_EQ(refreshed["learningStatus"], "completed");
  EXPECT_EQ(refreshed["pendingVideoTranscriptions"], 0);
  const Json post = api_read_json(video);
  EXPECT_EQ(post["transcript"], "全文");
  EXPECT_EQ(post["transcriptionStatus"], "completed");
  EXPECT_TRUE(post["transcriptionError"].is_null());
  EXPECT_EQ(post["transcriptionSourceNoteId"], "knowledge-7421");
  EXPECT_EQ(post["requiresTranscript"], true);
  EXPECT_EQ(api_read_json(dir / "learning-state.json")["status"], "completed");
  EXPECT_TRUE(world.catalog()[0].last_learned_at.has_value());

  // A later failure keeps the transcript; the post stays linked through the note id.
  auto later = sync_knowledge_transcription_to_accounts(*world.state, "knowledge-7421", Json::object(), std::nullopt,
                                                        "再次失败");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*later)["postsUpdated"], 3);
  EXPECT_EQ(api_read_json(video)["transcript"], "全文");
  EXPECT_EQ(api_read_json(video)["transcriptionError"], "再次失败");
}

TEST(AccountTranscriptSync, MatchKeys) {
  std::set<std::string> keys;
  push_transcription_candidate(keys, "   ");
  EXPECT_TRUE(keys.empty());
  push_transcription_candidate(keys, " a/b ");
  EXPECT_EQ(keys, (std::set<std::string>{"a/b", "a-b"}));
}

TEST(AccountPlatformMap, BindsTheLatestAccountOfEachPlatform) {
  ApiWorld world;
  EXPECT_EQ(platform_accounts_for_active_space(*world.state)["xiaohongshu"]["bound"], false);
  put_prompt_accounts(world, {{"old", std::nullopt, "5"}, {"new", std::nullopt, "6"}, {"tie", std::nullopt, "6"}});
  const Json map = platform_accounts_for_active_space(*world.state);
  EXPECT_EQ(map["douyin"]["profileId"], "tie");
  EXPECT_EQ(map["douyin"]["source"], "account_profile");
  EXPECT_TRUE(map["douyin"]["id"].is_null());
  EXPECT_EQ(map["bilibili"], (Json{{"bound", false}, {"id", nullptr}, {"platform", "bilibili"}, {"profileId", nullptr},
                                   {"source", nullptr}, {"username", nullptr}}));
}

}  // namespace
}  // namespace vantor::accounts
