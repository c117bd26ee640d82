/*
 * Runs account imports from JSON request text down to the files they leave on disk, and back up
 * through the account views. ImportWorld supplies a temporary home, one space and a live AppState;
 * its helpers pass JSON bodies through the request parsers before calling the batch functions. A
 * session must be started first, because batches refuse an account id they do not know. The tests
 * then compare places that have to agree: the returned JSON, the catalog, and the files under the
 * platform and account folders. Some tests send batches from several threads to one shared state,
 * to catch lost updates.
 */
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/catalog.h"
#include "accounts/import_session.h"
#include "accounts/views.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/loaders/memory.h"

namespace vantor::accounts {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so results can be compared exactly. A file that
// cannot be opened reads as an empty string, which import_read_json then rejects by throwing.
std::string import_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void import_write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

Json import_read_json(const fs::path& file) { return Json::parse(import_file_text(file)); }

// A workspace with no chat model: the learning run writes its files without asking one.
struct ImportWorld {
  // Initialisation follows this order, as workspace is built from home and accounts from
  // workspace. Destruction runs the other way, so state goes before the temporary home its files
  // live in.
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path accounts = workspace / "accounts";
  std::unique_ptr<AppState> state;

  ImportWorld() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    store.spaces.push_back(store::SpaceRecord{.id = "default", .name = "主空间", .created_at = "1", .updated_at = {}});
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // Waits for a pending store save before the home is removed beneath it. The wait gives up after
  // 1000 rounds of 5 ms, about 5 seconds, even if the flag is still set.
  ~ImportWorld() {
    for (int wait = 0; wait < 1000 && state->store_save_pending->load(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Takes raw text so that callers can send odd values. A refused session is recorded as a test
  // failure and returned as null JSON.
  Json start(const std::string& body) {
    auto request = parse_import_session_request(body);
    EXPECT_TRUE(request.has_value()) << request.error();
    auto result = create_import_session(*state, *request);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(Json());
  }
  // Parses the dumped body as a request would arrive, and returns a parse error in the same Result
  // as a batch error, so callers check both through error(). The media and comments helpers work
  // the same way.
  Result<Json> posts(const std::string& account, const Json& body) {
    auto request = parse_post_batch_request(body.dump());
    if (!request) return fail(request.error());
    return upsert_posts_batch(*state, account, *request);
  }
  Result<Json> media(const std::string& account, const Json& body) {
    auto request = parse_media_batch_request(body.dump());
    if (!request) return fail(request.error());
    return upsert_media_batch(*state, account, *request);
  }
  Result<Json> comments(const std::string& account, const Json& body) {
    auto request = parse_comment_batch_request(body.dump());
    if (!request) return fail(request.error());
    return upsert_comments_batch(*state, account, *request);
  }
};

TEST(AccountIdentifiers, NormalizePlatformTable) {
  // A null second value means the name must be refused. Outer spaces and case are ignored, so "
  // XHS " gives xiaohongshu, but inner spaces count: "red note" is refused here, while "RedNote"
  // is accepted in the media test below.
  const std::pair<const char*, const char*> cases[] = {
      {" XHS ", "xiaohongshu"}, {" 小红书 ", "xiaohongshu"}, {"Twitter", "x"},      {"B站", "bilibili"},
      {"公众号", "wechat"},     {"weibo", "weibo"},          {"快手", "kuaishou"},   {"YouTube", "youtube"},
      {"", nullptr},            {"   ", nullptr},            {"red note", nullptr}, {"新浪", nullptr},
  };
  for (const auto& [input, expected] : cases) {
    auto platform = normalize_platform(input);
    if (expected) {
      ASSERT_TRUE(platform.has_value()) << input;
      EXPECT_EQ(*platform, expected) << input;
    } else {
      ASSERT_FALSE(platform.has_value()) << input;
      EXPECT_EQ(platform.error().message(), "平台标识无效") << input;
    }
  }
}

TEST(AccountIdentifiers, ShortHashAndItemIds) {
  // Fixed digests pin the hash because account and comment ids are built from it; a changed result
  // would give the same homepage link a different account id.
  EXPECT_EQ(short_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(short_hash(""), "30406ea523c53def");
  // A field that is blank after trimming is passed over, so noteId is used and returned as n1. A
  // number or a non-object yields an empty id, which a post batch reports as missing.
  EXPECT_EQ(post_identifier(Json{{"platformPostId", "  "}, {"noteId", "  n1 "}}), "n1");
  EXPECT_EQ(post_identifier(Json{{"id", 42}}), "");
  EXPECT_EQ(post_identifier(Json::array({"x"})), "");
  EXPECT_EQ(media_identifier(Json{{"localPath", "/a.jpg"}}), "/a.jpg");
  EXPECT_EQ(media_identifier(Json{{"id", "m"}, {"url", "u"}}), "m");
  EXPECT_EQ(comment_identifier(Json{{"platformCommentId", "c"}, {"url", "u"}}), "c");
  EXPECT_EQ(item_file_stem("abc"), "abc");
}

TEST(AccountCatalogFile, ReadsStrictlyAndKeepsDamagedFileAside) {
  struct Case {
    const char* text;
    std::int64_t schema;
    std::size_t accounts;
    bool set_aside;
  };
  // The first three texts load: a missing or negative schemaVersion becomes 1, 7 is kept, and a
  // null optional or an unknown key does no harm. The other five are damaged, by a count given as
  // a string or fraction, a repeated key, a null id, or text after the closing brace. One such
  // entry sets the whole file aside and leaves an empty catalog.
  const Case cases[] = {
      {"{}", 1, 0, false},
      {R"({"schemaVersion": 7, "accounts": [{"id": "a", "platformUserId": null, "extra": 1}]})", 7, 1, false},
      {R"({"schemaVersion": -3})", 1, 0, false},
      {R"({"schemaVersion": 1, "accounts": [{"id": "a", "postCount": "3"}]})", 1, 0, true},
      {R"({"schemaVersion": 1, "schemaVersion": 2})", 1, 0, true},
      {R"({"accounts": [{"id": "a", "postCount": 1.5}]})", 1, 0, true},
      {R"({"accounts": [{"id": null}]})", 1, 0, true},
      {R"({} x)", 1, 0, true},
  };
  for (const Case& c : cases) {
    // A new world for each case, so a file set aside earlier is not counted again.
    ImportWorld world;
    import_write_file(world.accounts / "catalog.json", c.text);
    auto catalog = load_catalog_for_state(*world.state);
    ASSERT_TRUE(catalog.has_value()) << c.text;
    EXPECT_EQ(catalog->schema_version, c.schema) << c.text;
    EXPECT_EQ(catalog->accounts.size(), c.accounts) << c.text;
    std::vector<fs::path> broken;
    for (const auto& entry : fs::directory_iterator(world.accounts)) {
      if (entry.path().filename().string().starts_with("catalog.json.broken-")) broken.push_back(entry.path());
    }
    ASSERT_EQ(broken.size(), c.set_aside ? 1u : 0u) << c.text;
    if (c.set_aside) {
      EXPECT_EQ(import_file_text(broken.front()), c.text);
    }
  }
  // Without an accounts folder the loader still answers with an empty catalog, not an error.
  ImportWorld empty;
  auto none = load_catalog_for_state(*empty.state);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->schema_version, 1);
  EXPECT_TRUE(none->accounts.empty());
}

TEST(AccountCatalogFile, UpsertKeepsPositionAndFirstCreatedAt) {
  AccountCatalog catalog;
  const auto summary = [](std::string id, std::string created_at) {
    AccountSummary made{};
    made.id = std::move(id);
    made.created_at = std::move(created_at);
    return made;
  };
  upsert_catalog_account(catalog, summary("a", "1"));
  upsert_catalog_account(catalog, summary("b", "2"));
  // Same id again: the entry keeps index 0 and created_at "1" although the new one says "9", while
  // username and post_count are replaced.
  AccountSummary renamed = summary("a", "9");
  renamed.username = "new";
  renamed.post_count = 5;
  upsert_catalog_account(catalog, renamed);
  EXPECT_EQ(catalog.schema_version, 1);
  ASSERT_EQ(catalog.accounts.size(), 2u);
  EXPECT_EQ(catalog.accounts[0].id, "a");
  EXPECT_EQ(catalog.accounts[0].username, "new");
  EXPECT_EQ(catalog.accounts[0].post_count, 5);
  EXPECT_EQ(catalog.accounts[0].created_at, "1");
  // Written in the declared member order, absent optionals as null.
  const std::string text = dump_pretty(account_catalog_json(catalog));
  // find returns npos, the largest size, for missing text, so losing the first key fails the check
  // just as a wrong order does.
  EXPECT_LT(text.find("\"platformUserId\": null"), text.find("\"username\""));
  EXPECT_LT(text.find("\"schemaVersion\""), text.find("\"accounts\""));
}

TEST(AccountCatalogFile, JsonFilesInDirIsExactAboutTheExtension) {
  testing::TempHome home;
  EXPECT_TRUE(json_files_in_dir(home.root() / "missing").empty());
  import_write_file(home.root() / "d" / "a.json", "{}");
  import_write_file(home.root() / "d" / "b.JSON", "{}");
  fs::create_directories(home.root() / "d" / "sub.json");
  // Three entries exist and two are returned, a.json and the folder sub.json. The match goes by
  // name, so b.JSON is left out and a folder is not.
  EXPECT_EQ(json_files_in_dir(home.root() / "d").size(), 2u);
}

TEST(AccountImportSession, CreatesFolderProfileStateAndCatalogEntry) {
  ImportWorld world;
  const Json first = world.start(
      R"({"platform": " 小红书 ", "platformUserId": "12345", "username": "  ", "profile": {"stats": null},)"
      R"( "options": {"postLimit": "50"}})");
  // The path uses the normalised platform and then "account-" plus the platformUserId, so other
  // spellings of the platform lead to the same folder.
  const fs::path dir = world.accounts / "xiaohongshu" / "account-12345";
  for (const char* sub : {"posts", "comments", "media"}) EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  EXPECT_EQ(first["account"], (Json{{"id", "account-12345"}, {"platform", "xiaohongshu"}, {"username", "未命名账号"}}));
  EXPECT_EQ(first["workspace"], (Json{{"id", "default"}, {"name", "主空间"}}));
  EXPECT_EQ(first["session"]["status"], "running");

  const Json profile = import_read_json(dir / "profile.json");
  EXPECT_EQ(profile["displayName"], "未命名账号");
  // A null sent by the caller stays null, and the limit "50" likewise stays a string in the
  // session record.
  EXPECT_TRUE(profile["stats"].is_null());
  const Json state = import_read_json(dir / "import-state.json");
  EXPECT_EQ(state["activeSessionId"], first["session"]["id"]);
  EXPECT_EQ(state["sessions"][0]["requestedPostLimit"], "50");

  // Lets the clock move on, since the last check needs updated_at to be strictly greater than
  // created_at.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // The alias xhs and the same user id lead back to account-12345. The catalog therefore keeps one
  // entry, which takes the new name, while the session gets its own id.
  const Json second = world.start(R"({"platform": "xhs", "platformUserId": "12345", "username": "小明"})");
  EXPECT_NE(second["session"]["id"], first["session"]["id"]);
  auto catalog = load_catalog_for_state(*world.state);
  ASSERT_TRUE(catalog.has_value());
  ASSERT_EQ(catalog->accounts.size(), 1u);
  EXPECT_EQ(catalog->accounts[0].username, "小明");
  EXPECT_EQ(catalog->accounts[0].bound_space_id, "default");
  EXPECT_LT(catalog->accounts[0].created_at, catalog->accounts[0].updated_at);
}

TEST(AccountImportSession, RefusesBadRequestsAndKeepsAnUnreadableCatalog) {
  ImportWorld world;
  // An empty object passes the parser; the missing platform is refused when the session is
  // created, before a catalog is written.
  auto missing = parse_import_session_request("{}");
  ASSERT_TRUE(missing.has_value());
  auto refused = create_import_session(*world.state, *missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "平台标识无效");
  EXPECT_FALSE(fs::exists(world.accounts / "catalog.json"));

  auto bad = parse_import_session_request(R"({"platform": 3})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("account import session request 无法解析: "));

  // A catalog that is not UTF-8 cannot be read; the session keeps it aside and
  // saves a new catalog with its own entry.
  import_write_file(world.accounts / "catalog.json", "{\"accounts\": [\"\xff\"]}");
  // There is no platformUserId, so the account id is built from the hash of the homepage link.
  world.start(R"({"platform": "douyin", "homepageUrl": "https://example.com/u"})");
  int broken = 0;
  for (const auto& entry : fs::directory_iterator(world.accounts)) {
    if (entry.path().filename().string().starts_with("catalog.json.broken-")) ++broken;
  }
  EXPECT_EQ(broken, 1);
  auto catalog = load_catalog_for_state(*world.state);
  ASSERT_TRUE(catalog.has_value());
  ASSERT_EQ(catalog->accounts.size(), 1u);
  EXPECT_EQ(catalog->accounts[0].id, "account-" + short_hash("https://example.com/u"));
}

// Makes the ids n0 to n(count - 1). With 65 entries it also serves to exceed the comment limit
// further down.
Json import_posts(int count) {
  Json posts = Json::array();
  for (int i = 0; i < count; ++i) posts.push_back(Json{{"noteId", "n" + std::to_string(i)}, {"title", "t"}});
  return posts;
}

TEST(AccountPostBatches, LimitsAndCounts) {
  ImportWorld world;
  world.start(R"({"platform": "xhs", "platformUserId": "u1"})");
  const fs::path posts = world.accounts / "xiaohongshu" / "account-u1" / "posts";

  // The limit applies to the batch as a whole: 65 posts store nothing, not the first 64.
  auto too_many = world.posts("account-u1", Json{{"posts", import_posts(65)}});
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message(), "单次 posts batch 最多支持 64 条");
  EXPECT_TRUE(fs::is_empty(posts));
  EXPECT_EQ(world.posts("account-u1", Json::object()).error().message(), "posts 不能为空");
  EXPECT_EQ(world.posts(" ", Json{{"posts", import_posts(1)}}).error().message(), "accountId 不能为空");
  EXPECT_EQ(world.posts("account-none", Json{{"posts", import_posts(1)}}).error().message(), "账号档案不存在");

  // Entry 1 has a numeric id and fails, entry 2 has a blank noteId and falls back to its url, and
  // entry 3 repeats n0 and counts as an update. That leaves n0, the url and n4 to n63: 62
  // inserted, 1 updated, 1 failed.
  Json batch = import_posts(64);
  batch[1] = Json{{"id", 42}};
  batch[2] = Json{{"noteId", " "}, {"url", "https://x.test/p/1"}};
  batch[3] = Json{{"noteId", "n0"}, {"capturedAt", nullptr}};
  // postCount is taken from the files in the folder, not from the batch, so a file put there by
  // hand is included.
  import_write_file(posts / "by-hand.json", "{}");
  import_write_file(posts / "upper.JSON", "{}");
  // The batch names douyin, yet the stored post carries the platform of its account. A media batch
  // naming another platform is refused instead.
  auto stored = world.posts("account-u1", Json{{"posts", batch}, {"platform", "douyin"}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ((*stored)["inserted"], 62);
  EXPECT_EQ((*stored)["updated"], 1);
  EXPECT_EQ((*stored)["failed"], Json::array({Json{{"error", "missing post id"}}}));
  // 62 distinct posts plus the file placed by hand; the upper-case JSON is not counted.
  EXPECT_EQ((*stored)["postCount"], 63);
  const Json n0 = import_read_json(posts / "note-n0.json");
  // The second n0 in the batch sent this null, and it is kept as null in the file.
  EXPECT_TRUE(n0["capturedAt"].is_null());
  EXPECT_EQ(n0["platform"], "xiaohongshu");
  EXPECT_EQ(n0["accountId"], "account-u1");
  EXPECT_FALSE(n0.contains("requiresTranscript"));
  EXPECT_TRUE(fs::exists(posts / ("note-" + item_file_stem("https://x.test/p/1") + ".json")));

  // The total of 63 must reach the catalog and the session record as well as the answer.
  auto catalog = load_catalog_for_state(*world.state);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->accounts[0].post_count, 63);
  const Json state = import_read_json(posts.parent_path() / "import-state.json");
  EXPECT_EQ(state["sessions"][0]["importedPostCount"], 63);
}

TEST(AccountPostBatches, VideoPostsWaitForTranscripts) {
  ImportWorld world;
  world.start(R"({"platform": "douyin", "platformUserId": "v"})");
  const fs::path posts = world.accounts / "douyin" / "account-v" / "posts";
  // Post a has a video without a transcript, so it waits. Post b brings its transcript and needs
  // no status, though it is still marked as requiring one. Post c calls its item an Image, but the
  // trimmed link ends in .MP4, matched without regard to case, so it counts as a video and keeps
  // its failed status.
  const Json batch = Json::array({
      Json{{"id", "a"}, {"videoUrl", "https://v.test/a"}},
      Json{{"id", "b"}, {"videoUrl", "https://v.test/b"}, {"transcriptText", "字幕"}},
      Json{{"id", "c"}, {"media", Json::array({Json{{"kind", "Image"}, {"src", " HTTPS://V.TEST/C.MP4 "}}})},
           {"transcriptionStatus", "failed"}},
  });
  auto stored = world.posts("account-v", Json{{"posts", batch}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // While a is waiting, learning is held back for the account, so no memories are synced even
  // though b is ready.
  EXPECT_EQ((*stored)["learningStatus"], "waiting_transcription");
  EXPECT_EQ((*stored)["pendingVideoTranscriptions"], 1);
  EXPECT_EQ((*stored)["failedVideoTranscriptions"], 1);
  EXPECT_EQ((*stored)["syncedMemoryCount"], 0);
  EXPECT_EQ(import_read_json(posts / "note-a.json")["transcriptionStatus"], "waiting");
  EXPECT_FALSE(import_read_json(posts / "note-b.json").contains("transcriptionStatus"));
  EXPECT_EQ(import_read_json(posts / "note-b.json")["requiresTranscript"], true);
  EXPECT_EQ(import_read_json(posts / "note-c.json")["transcriptionStatus"], "failed");
  EXPECT_EQ(import_read_json(posts.parent_path() / "learning-state.json")["status"], "waiting_transcription");
}

// Without video posts the learning runs at once; its memory candidates become memories
// once, however often the account is learned again.
TEST(AccountPostBatches, LearningCompletesAndSyncsCandidatesOnce) {
  ImportWorld world;
  world.start(R"({"platform": "xhs", "platformUserId": "learn"})");
  Json batch = Json::array();
  for (int i = 0; i < 3; ++i) {
    batch.push_back(Json{{"noteId", "p" + std::to_string(i)}, {"title", "通勤穿搭分享"}, {"content", "今天的通勤穿搭"}});
  }
  const auto memories = [&] {
    return *persistence::with_store(*world.state, [](const store::AppStore& store) { return store.memories.size(); });
  };
  // Counted first, so the checks use the difference and do not depend on what a new state holds.
  const std::size_t before = memories();
  auto first = world.posts("account-learn", Json{{"posts", batch}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["learningStatus"], "completed");
  const std::size_t after_first = memories();
  EXPECT_GT(after_first, before);
  EXPECT_EQ((*first)["syncedMemoryCount"], static_cast<std::int64_t>(after_first - before));
  // The same ids and texts again: the posts are learned a second time, but the candidates are not
  // added twice, so the total stays as it was.
  auto second = world.posts("account-learn", Json{{"posts", batch}});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)["syncedMemoryCount"], 0);
  EXPECT_EQ(memories(), after_first);
  auto catalog = load_catalog_for_state(*world.state);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_TRUE(catalog->accounts[0].last_learned_at.has_value());
  const fs::path dir = world.accounts / "xiaohongshu" / "account-learn";
  EXPECT_EQ(import_read_json(dir / "learning-state.json")["status"], "completed");
  // The memories reach the memory files like any other added memory (the catalog with
  // the journal its adds append to, as the workspace loaders read them).
  EXPECT_EQ(workspace::loaders::load_memories_from_fs(world.workspace / "memory").size(), after_first);
}

TEST(AccountPostBatches, LongIdsSharingAStemKeepSeparateFiles) {
  ImportWorld world;
  world.start(R"({"platform": "xhs", "platformUserId": "long"})");
  // The ids share their first 130 characters and differ in the last one. File names cut from the
  // front alone would collide and give one insert and one update; two inserts and a count of 2
  // show separate files.
  const std::string prefix(130, 'p');
  const Json batch = Json::array({Json{{"id", prefix + "1"}}, Json{{"id", prefix + "2"}}});
  auto stored = world.media("account-long", Json{{"media", batch}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ((*stored)["inserted"], 2);
  EXPECT_EQ((*stored)["mediaCount"], 2);
}

TEST(AccountMediaBatches, CheckPlatformAndEchoSession) {
  ImportWorld world;
  world.start(R"({"platform": "xhs", "platformUserId": "m"})");
  const Json batch = Json::array({Json{{"url", "https://i.test/1.jpg"}}});
  // A recognised but different platform is a mismatch. A blank one is not treated as left out: it
  // gives the invalid platform message.
  EXPECT_EQ(world.media("account-m", Json{{"media", batch}, {"platform", "抖音"}}).error().message(),
            "请求平台与账号档案平台不一致");
  EXPECT_EQ(world.media("account-m", Json{{"media", batch}, {"platform", " "}}).error().message(), "平台标识无效");
  auto stored = world.media("account-m", Json{{"media", batch}, {"platform", "RedNote"}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_TRUE((*stored)["sessionId"].is_null());
  EXPECT_EQ((*stored)["mediaCount"], 1);
  auto bad = parse_media_batch_request(R"({"media": {}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("account media batch request 无法解析: "));
}

TEST(AccountCommentBatches, MergeIntoOneFilePerPost) {
  ImportWorld world;
  world.start(R"({"platform": "bilibili", "platformUserId": "c"})");
  const fs::path dir = world.accounts / "bilibili" / "account-c" / "comments";
  // The batch postId, trimmed to p1, serves comments that name no post. The first two go to p1,
  // the second without an id of its own; the third has a blank postId and uses its noteId, p2; the
  // fourth repeats c1 with new text. That makes 3 inserted and 1 updated.
  auto first = world.comments("account-c", Json{{"sessionId", "s1"},
                                                {"postId", " p1 "},
                                                {"comments", Json::array({
                                                                 Json{{"commentId", "c1"}, {"text", "一"}},
                                                                 Json{{"text", "no id"}},
                                                                 Json{{"postId", " "}, {"noteId", "p2"}, {"id", "c2"}},
                                                                 Json{{"commentId", "c1"}, {"text", "改"}},
                                                             })}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["sessionId"], "s1");
  EXPECT_EQ((*first)["inserted"], 3);
  EXPECT_EQ((*first)["updated"], 1);
  // The count spans the comment files of the account: two comments in p1 and one in p2. The update
  // changed c1 in place, so it is still first.
  EXPECT_EQ((*first)["commentCount"], 3);
  const Json p1 = import_read_json(dir / "note-p1.comments.json");
  ASSERT_EQ(p1["comments"].size(), 2u);
  EXPECT_EQ(p1["comments"][0]["text"], "改");
  EXPECT_EQ(import_read_json(dir / "note-p2.comments.json")["comments"][0]["postId"], "p2");

  // With no post id on the batch or the comment, the file for "unknown" is used. This is a fourth
  // comment, although the same text is already stored under p1.
  auto again = world.comments("account-c", Json{{"comments", Json::array({Json{{"text", "no id"}}})}});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(fs::exists(dir / "note-unknown.comments.json"));
  EXPECT_EQ((*again)["commentCount"], 4);

  // A file whose comments are not a list is reported as an error, not taken as empty.
  import_write_file(dir / "note-bad.comments.json", R"({"comments": {}})");
  auto broken = world.comments("account-c", Json{{"postId", "bad"}, {"comments", Json::array({Json::object()})}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("comments 文件结构无效: ")) << broken.error();
  EXPECT_EQ(world.comments("account-c", Json{{"comments", import_posts(65)}}).error().message(),
            "单次 comments batch 最多支持 64 条");
}

// Concurrent batches each load, change and save the catalog and the comments file; none
// of them may lose another's change.
TEST(AccountCommentBatches, ParallelBatchesLoseNothing) {
  ImportWorld world;
  constexpr int kAccounts = 8;
  // Sessions are opened one after another, so account-par0 is the first catalog entry, as the
  // comment count below requires.
  for (int i = 0; i < kAccounts; ++i) {
    world.start(R"({"platform": "xhs", "platformUserId": "par)" + std::to_string(i) + R"("})");
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kAccounts; ++i) {
    // i is captured by value because the loop changes it while threads run. Each thread sends
    // media to its own account, sharing the catalog, and a comment to account-par0, sharing the
    // file of post p too.
    threads.emplace_back([&world, i] {
      const std::string account = "account-par" + std::to_string(i);
      EXPECT_TRUE(world.media(account, Json{{"media", Json::array({Json{{"id", "m"}}})}}).has_value());
      EXPECT_TRUE(world
                      .comments("account-par0",
                                Json{{"postId", "p"},
                                     {"comments", Json::array({Json{{"commentId", "c" + std::to_string(i)}}})}})
                      .has_value());
    });
  }
  // The results may be read only after the joins; destroying a thread that is still joinable would
  // also end the program.
  for (std::thread& thread : threads) thread.join();
  auto catalog = load_catalog_for_state(*world.state);
  ASSERT_TRUE(catalog.has_value());
  ASSERT_EQ(catalog->accounts.size(), static_cast<std::size_t>(kAccounts));
  // A catalog saved from a stale load would undo another account's change and leave its
  // media_count at 0.
  for (const AccountSummary& entry : catalog->accounts) EXPECT_EQ(entry.media_count, 1) << entry.id;
  EXPECT_EQ(catalog->accounts[0].comment_count, kAccounts);
  const Json file = import_read_json(world.accounts / "xiaohongshu" / "account-par0" / "comments" / "note-p.comments.json");
  EXPECT_EQ(file["comments"].size(), static_cast<std::size_t>(kAccounts));
}

TEST(AccountPostBatches, ParallelBatchesOfOneAccountCountEveryPost) {
  ImportWorld world;
  world.start(R"({"platform": "xhs", "platformUserId": "busy"})");
  constexpr int kBatches = 6;
  std::vector<std::thread> threads;
  for (int i = 0; i < kBatches; ++i) {
    // Each batch adds one post to the same account. A batch that counted the files early but saved
    // late could put back a smaller total, so both records must end at 6.
    threads.emplace_back([&world, i] {
      auto stored = world.posts("account-busy", Json{{"posts", Json::array({Json{{"id", "p" + std::to_string(i)}}})}});
      EXPECT_TRUE(stored.has_value()) << stored.error();
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto catalog = load_catalog_for_state(*world.state);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->accounts[0].post_count, kBatches);
  const fs::path dir = world.accounts / "xiaohongshu" / "account-busy";
  EXPECT_EQ(import_read_json(dir / "import-state.json")["sessions"][0]["importedPostCount"], kBatches);
}

TEST(AccountViews, DetailListsEverythingNewestFirst) {
  ImportWorld world;
  world.start(R"({"platform": "xhs", "platformUserId": "d"})");
  const fs::path dir = world.accounts / "xiaohongshu" / "account-d";
  import_write_file(dir / "posts" / "note-a.json", R"({"id": "a", "updatedAt": "100", "title": " "})");
  import_write_file(dir / "posts" / "note-b.json", R"({"id": "b", "updatedAt": "100"})");
  import_write_file(dir / "posts" / "note-c.json", R"({"id": "c", "updatedAt": "200"})");
  import_write_file(dir / "posts" / "note-nothing.json", R"({"title": "x"})");
  import_write_file(dir / "posts" / "broken.json", "{");
  import_write_file(dir / "comments" / "note-p.comments.json",
                    R"({"postId": "p", "platform": "xiaohongshu", "comments": [{"text": "hi", "likes": "3"}, 5]})");

  // accountId wins even when it is unusable: the number 5 is refused, and the valid id beside it
  // is not tried.
  EXPECT_EQ(account_detail(*world.state, Json{{"accountId", 5}, {"id", "account-d"}}).error().message(), "accountId 不能为空");
  EXPECT_EQ(account_detail(*world.state, Json{{"id", "account-x"}}).error().message(), "账号档案不存在");
  auto detail = account_detail(*world.state, Json{{"accountId", " account-d "}});
  ASSERT_TRUE(detail.has_value()) << detail.error();
  std::vector<std::string> ids;
  for (const Json& post : (*detail)["posts"]) ids.push_back(post["id"]);
  // c leads with 200. b and a tie at 100 and come in descending order. note-nothing has neither id
  // nor time, so it is named after its file and goes last. broken.json is skipped without failing
  // the view.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a", "note-nothing"}));
  EXPECT_EQ((*detail)["posts"][2]["title"], "未命名内容");
  // The bare 5 in the file is listed as an entry too, hence two.
  ASSERT_EQ((*detail)["comments"].size(), 2u);
  const Json& hi = (*detail)["comments"][0];
  EXPECT_EQ(hi["likes"], "3");
  EXPECT_EQ(hi["postId"], "p");
  // The comment had no id, so one is made by hashing the item as it stood in the file, without the
  // postId filled in from the top level.
  EXPECT_EQ(hi["id"], short_hash(dump_compact(Json{{"text", "hi"}, {"likes", "3"}})));
  EXPECT_EQ((*detail)["account"]["homepageUrl"], nullptr);
  EXPECT_EQ((*detail)["artifactPaths"]["root"], dir.string());
  EXPECT_TRUE((*detail)["learningState"].is_object());

  auto health = accounts_health(*world.state);
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ((*health)["accountCount"], 1);
  EXPECT_EQ((*health)["batchLimit"], 64);
  // profileId is the catalog id and id is the user id on the platform. A platform with no account,
  // such as douyin, is still listed, with bound set to false.
  EXPECT_EQ((*health)["platformAccounts"]["xiaohongshu"]["profileId"], "account-d");
  EXPECT_EQ((*health)["platformAccounts"]["xiaohongshu"]["id"], "d");
  EXPECT_EQ((*health)["platformAccounts"]["douyin"]["bound"], false);
  EXPECT_EQ((*health)["routes"]["postsBatch"], "/api/accounts/{accountId}/posts/batch");
}

TEST(AccountViews, TextHelpersAndMemoryLookup) {
  // The limit counts characters, not bytes: these ten take 30 bytes in UTF-8 and still fit 10.
  // With 9 the text is cut after nine, and the marker comes on top of the limit.
  EXPECT_EQ(truncate_for_prompt("一二三四五六七八九十", 10), "一二三四五六七八九十");
  EXPECT_EQ(truncate_for_prompt("一二三四五六七八九十", 9), "一二三四五六七八九\n...[truncated]");
  ImportWorld world;
  // Both memories carry hash h and the archived one comes first, so taking the first match would
  // return m1. m2 leaves its status at the default, which counts as active.
  auto seeded = persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store::UserMemoryRecord archived{};
    archived.id = "m1";
    archived.source = Json{{"candidateHash", "h"}};
    archived.status = "archived";
    store::UserMemoryRecord open{};
    open.id = "m2";
    open.source = Json{{"candidateHash", "h"}};
    store.memories = {archived, open};
  });
  ASSERT_TRUE(seeded.has_value());
  auto found = find_active_memory_by_candidate_hash(*world.state, "h");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "m2");
  // The star opens the Result; the optional inside tells whether a memory matched. The hash is
  // compared exactly, so a trailing space finds nothing.
  EXPECT_EQ(*find_active_memory_by_candidate_hash(*world.state, "h "), std::nullopt);
}

}  // namespace
}  // namespace vantor::accounts
