/*
 * Drives the knowledge maintenance channels against a workspace in a temporary home and compares
 * their answers with the exact JSON the front end receives. A test first seeds notes into the
 * store or writes video folders to disk, then sends a payload through the library channel handler,
 * and afterwards reads the store, the files or the recorded events to see what the call changed.
 * Two kinds of refusal are kept apart throughout: an answer holding "success": false, and a failed
 * Result that carries only an error message. Transcription and summaries talk to local stub
 * servers, whose addresses are put into the store's settings before the call that needs them.
 */
#include "library/knowledge_maintenance.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"
#include "support/stub_server.h"
#include "knowledge_index/query/knowledge_search.h"
#include "library/media_catalog.h"
#include "accounts/knowledge_access.h"
#include "agent/subagent_child_turn.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "runtime/warm_cache.h"

namespace vantor::commands::library {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class MaintenanceChannelsAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
    ::vantor::accounts::install_knowledge_account_access();
    ::vantor::agent::install_subagent_child_turn_runner();
    ::vantor::runtime::install_warm_context_builder([](::vantor::AppState& state, const std::string& mode) {
      // The builder takes an optional third argument, which warm-up leaves empty, and returns two
      // values that become the two members of the context.
      auto [prompt, summary] =
          ::vantor::interactive_runtime_shared::build_interactive_runtime_context_bundle(state, mode, std::nullopt);
      // Names from a structured binding are not moved implicitly, so without std::move both values
      // would be copied into the result.
      return ::vantor::runtime::WarmContext{std::move(prompt), std::move(summary)};
    });
  }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the pointer and deletes it, so nothing here may free it. The
// constant exists only for that side effect and is not read, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kMaintenanceChannelsAccesses =
    ::testing::AddGlobalTestEnvironment(new MaintenanceChannelsAccesses);
namespace {

namespace fs = std::filesystem;

// The knowledge world of a workspace in a temporary home, reached through the library
// channel handler as the front end reaches it.
struct MaintenanceWorld : knowledge::IngestAppWorld {
  // Sends one request and flattens the outcome to a Result, so a test can tell a failed call from
  // an answer that reports "success": false. Leaving the payload out sends JSON null.
  Result<Json> call(std::string_view channel, const Json& payload = nullptr) {
    ChannelOutcome outcome = handle_library_channel(*app, *state, channel, payload);
    // The expectation marks the test as failed but does not stop it, so the return below is still
    // needed to keep an unhandled outcome from being converted.
    EXPECT_FALSE(outcome.is_not_mine()) << channel;
    if (outcome.is_not_mine()) return fail("not handled");
    return std::move(outcome).into_result();
  }

  // Notes kept in the store only (no folder of their own). Every knowledge collection
  // gets a record, so the store counts as loaded and is not re-read from the files.
  void seed_store(const std::vector<store::KnowledgeNoteRecord>& notes) {
    // A failing ASSERT returns from this helper only, and the calling test goes on. Notes are
    // replaced, while authors, videos and document sources are appended, so a second call on the
    // same world would add those a second time.
    ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) {
      store.knowledge_notes = notes;
      store.knowledge_authors.emplace_back().id = "author-1";
      store.youtube_videos.emplace_back().id = "youtube-legacy";
      store.youtube_videos.emplace_back().id = "youtube-keep";
      store.document_sources.emplace_back().id = "doc-source-legacy";
    }));
  }

  // Ids come back in store order, so comparing them with a literal list checks the order as well
  // as what is left.
  std::vector<std::string> note_ids() const {
    return persistence::with_store(*state, [](const store::AppStore& store) {
             std::vector<std::string> ids;
             for (const store::KnowledgeNoteRecord& note : store.knowledge_notes) ids.push_back(note.id);
             return ids;
           }).value();
  }

  // A saved video folder written by hand, as the video loader reads it.
  void write_video(const std::string& id, const Json& fields) {
    // The video id is what follows the first dash: "youtube-a" gives "a". An id without a dash is
    // used whole, because npos + 1 wraps to 0.
    Json meta = {{"id", id},           {"videoId", id.substr(id.find('-') + 1)},
                 {"videoUrl", "https://www.youtube.com/watch?v=" + id},
                 {"title", "Talk " + id}, {"description", ""},
                 {"thumbnailUrl", ""},    {"hasSubtitle", true},
                 {"createdAt", "1"}};
    // The caller's fields win over the defaults, which is how a test blanks "videoId" or sets its
    // own "createdAt". This has to come before the subtitle step, since "subtitleContent" arrives
    // among these fields.
    meta.update(fields);
    // A subtitle lives in its own file of the video folder, named by "subtitleFile".
    if (auto inline_subtitle = meta.find("subtitleContent"); inline_subtitle != meta.end()) {
      // The text is written out before the key is erased, because the iterator points into meta
      // and is no longer valid after the erase.
      write(knowledge() / "youtube" / id / "subtitle.txt", inline_subtitle->get<std::string>());
      meta["subtitleFile"] = "subtitle.txt";
      meta.erase("subtitleContent");
    }
    // Written last, so the stored document names the subtitle file and no longer holds the inline
    // text.
    write(knowledge() / "youtube" / id / "meta.json", meta.dump());
  }

  // Reads the file from disk again on each call, so it shows what an operation saved and not what
  // it answered.
  Json video_meta(const std::string& id) const { return read_json(knowledge() / "youtube" / id / "meta.json"); }
};

// Fills in only the id and the two possible video sources; an argument left out stays an empty
// optional, which differs from a blank string.
store::KnowledgeNoteRecord maintenance_note(std::string id, std::optional<std::string> video = std::nullopt,
                                     std::optional<std::string> video_url = std::nullopt) {
  store::KnowledgeNoteRecord note;
  note.id = std::move(id);
  note.video = std::move(video);
  note.video_url = std::move(video_url);
  return note;
}

// Sends eight items that mix good and bad ones and checks that a bad item neither stops the batch
// nor undoes its neighbours.
TEST(MaintenanceDeleteBatch, EachItemAnswersForItselfAndTheRestAreDone) {
  MaintenanceWorld world;
  world.seed_store({maintenance_note("n1"), maintenance_note("n2"), maintenance_note("n3")});
  // Id and kind are trimmed, but the kind is case-sensitive: " redbook-note " is accepted and
  // "Redbook-note" is not. That refusal leaves n2 in the store, so the later item naming it as
  // "zhihu-answer" can still delete it. The bare string "n3" is not an object and therefore counts
  // as an item with neither id nor kind.
  const Json payload = {{"items",
                         {{{"id", " n1 "}, {"kind", " redbook-note "}},
                          {{"id", "n2"}, {"kind", "Redbook-note"}},
                          {{"kind", "wechat-article"}},
                          "n3",
                          {{"id", "youtube-legacy"}, {"kind", "youtube-video"}},
                          {{"id", "doc-unknown"}, {"kind", "document-source"}},
                          {{"id", "n2"}, {"kind", "zhihu-answer"}},
                          {{"id", "n9"}, {"kind", "link-article"}}}}};
  auto answer = world.call("knowledge:delete-batch", payload);
  ASSERT_TRUE(answer) << answer.error();

  auto item = [](std::string id, std::string kind, bool success, Json error) {
    return Json{{"error", std::move(error)}, {"id", std::move(id)}, {"kind", std::move(kind)}, {"success", success}};
  };
  // Results keep the order of the request and echo the trimmed id and kind. The bare "n3" lacks
  // both and is answered with the id message, so the id is checked before the kind.
  const Json expected_results = {item("n1", "redbook-note", true, nullptr),
                                 item("n2", "Redbook-note", false, "不支持的知识库条目类型"),
                                 item("", "wechat-article", false, "缺少知识库条目 ID"),
                                 item("", "", false, "缺少知识库条目 ID"),
                                 item("youtube-legacy", "youtube-video", true, nullptr),
                                 item("doc-unknown", "document-source", false, "文档源不存在"),
                                 item("n2", "zhihu-answer", true, nullptr),
                                 item("n9", "link-article", false, "笔记不存在")};
  // The sizes must agree before the loop indexes both lists; a fatal assertion stops here instead
  // of comparing entries that do not exist.
  ASSERT_EQ((*answer)["results"].size(), expected_results.size()) << answer->dump(2);
  for (std::size_t i = 0; i < expected_results.size(); ++i) {
    EXPECT_EQ((*answer)["results"][i], expected_results[i]) << i;
  }
  // Three deletions (n1, youtube-legacy and n2 on its second try) and five refusals make up the
  // eight items. One refusal is enough to turn the overall "success" false.
  EXPECT_EQ((*answer)["deleted"], 3);
  EXPECT_EQ((*answer)["failed"], 5);
  EXPECT_EQ((*answer)["success"], false);
  // Exactly four members: results, deleted, failed and success. A new member in the answer has to
  // be added here too.
  EXPECT_EQ(answer->size(), 4u);
  EXPECT_EQ(world.note_ids(), (std::vector<std::string>{"n3"}));
  // Each deleted note is announced once, in batch order. Deleting the video raises no note event,
  // and neither do the refused items.
  EXPECT_EQ(world.events->payloads_of("knowledge:note-updated"),
            (std::vector<Json>{Json{{"noteId", "n1"}}, Json{{"noteId", "n2"}}}));
}

// An empty array is a valid request that does nothing, while a payload without an "items" array is
// a failed call and not an answer with "success": false.
TEST(MaintenanceDeleteBatch, EmptyListSucceedsAndAnythingButAnArrayIsRefused) {
  MaintenanceWorld world;
  auto empty = world.call("knowledge:delete-batch", Json{{"items", Json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::parse(R"({"deleted": 0, "failed": 0, "results": [], "success": true})"));
  // Covers "items" of the wrong kind, a null payload, a payload that is itself an array, and an
  // object without the key; all of them get the same message.
  for (const Json& payload : {Json{{"items", Json::object()}}, Json{{"items", "x"}}, Json(nullptr),
                              Json::array({Json::array()}), Json::object()}) {
    auto refused = world.call("knowledge:delete-batch", payload);
    ASSERT_FALSE(refused) << payload.dump();
    EXPECT_EQ(refused.error().message(), "knowledge delete batch requires `items`") << payload.dump();
  }
}

// The single-item channels take the id as the payload itself, unlike the batch, which takes
// objects.
TEST(MaintenanceDeleteOne, IdsAreBareTrimmedStrings) {
  MaintenanceWorld world;
  world.seed_store({maintenance_note("n1"), maintenance_note("n2")});
  // An object holding the id is not a bare id: nothing is deleted.
  EXPECT_EQ(*world.call("knowledge:delete", Json{{"id", "n1"}}), Json::parse(R"({"error": "笔记不存在", "success": false})"));
  // Success here also shows that the refused call above left n1 in place.
  EXPECT_EQ(*world.call("knowledge:delete", " n1 "), Json::parse(R"({"legacyFallback": true, "success": true})"));
  EXPECT_EQ(world.note_ids(), (std::vector<std::string>{"n2"}));
  // This id comes from seed_store, which adds two video records besides the notes it is given.
  EXPECT_EQ((*world.call("knowledge:delete-youtube", "youtube-legacy"))["success"], true);
  EXPECT_EQ(*world.call("knowledge:retry-youtube-subtitle", "nobody"),
            Json::parse(R"({"error": "视频记录不存在", "success": false})"));
}

// Walks from the refusals to the unconfigured service and then to a real upload, all in one world,
// so the order of the steps matters: the settings must still be absent for the middle one.
TEST(MaintenanceTranscribe, TakesTheFirstSourceAndStoresTheTranscript) {
  MaintenanceWorld world;
  testing::StubServer service;
  // Atomic because the stub handles requests on a thread of its own while the test reads the
  // count.
  std::atomic<int> uploads = 0;
  service.server().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
    ++uploads;
    res.set_content(R"({"text":"转写结果"})", "application/json");
  });
  service.server().set_keep_alive_max_count(1);  // no idle connection delays the stub's stop
  service.start();
  const fs::path clip = world.home.root() / "clip.mp4";
  // The text starts with NUL bytes, so its length of 12 is passed explicitly; otherwise the string
  // would end up empty. The literal is split because a hex escape takes in following hex digits,
  // and the "f" would become part of it. With the padding the file is 76 bytes long.
  knowledge::IngestAppWorld::write(clip, std::string("\0\0\0\x18" "ftypisom", 12) + std::string(64, '\0'));
  // The first note has both a local clip and a remote address. Names under .invalid never resolve,
  // so a transcript for this note means the clip was used. The second note's video is blank but
  // present.
  world.seed_store({maintenance_note("with-video", clip.string(), "https://example.invalid/x.mp4"),
                    maintenance_note("blank-video", "  ", "https://example.invalid/x.mp4"),
                    maintenance_note("no-source")});

  struct Case {
    Json payload;
    Json answer;
  };
  // These answers arrive although no transcription service is set up yet, so the note and its
  // source are checked before the configuration. A blank video is refused even though that note
  // has a video_url: the address does not stand in for it.
  for (const auto& [payload, answer] : std::vector<Case>{
           {"nobody", Json::parse(R"({"error": "笔记不存在", "success": false})")},
           {Json(nullptr), Json::parse(R"({"error": "笔记不存在", "success": false})")},
           {"blank-video", Json::parse(R"({"error": "这条知识库记录没有可转录的视频来源", "success": false})")},
           {"no-source", Json::parse(R"({"error": "这条知识库记录没有可转录的视频来源", "success": false})")}}) {
    auto refused = world.call("knowledge:transcribe", payload);
    ASSERT_TRUE(refused) << payload.dump() << ": " << refused.error();
    EXPECT_EQ(*refused, answer) << payload.dump();
  }

  // Without a configured service the service's own error text is the answer.
  auto unconfigured = world.call("knowledge:transcribe", "with-video");
  // Here the call itself fails, in contrast to the refusals above, which are ordinary answers.
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().message(), "未配置音频转写接口，请先在设置中填写 transcription endpoint/model");
  // None of the five calls so far may have announced a change.
  EXPECT_TRUE(world.events->events().empty());

  // Only now does the service become reachable; the calls above depend on these two settings being
  // empty.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    store.settings["transcription_endpoint"] = service.base_url() + "/v1";
    store.settings["transcription_model"] = "whisper-1";
  }));
  auto transcribed = world.call("knowledge:transcribe", " with-video ");
  ASSERT_TRUE(transcribed) << transcribed.error();
  EXPECT_EQ(*transcribed, (Json{{"legacyFallback", true}, {"success", true}, {"transcript", "转写结果"}}));
  // One transcription means one upload, which also confirms that the earlier calls never reached
  // the stub.
  EXPECT_EQ(uploads, 1);
  EXPECT_FALSE(world.events->payloads_of("knowledge:note-updated").empty());
}

// The lookup accepts the full id or the bare video id, both trimmed, and answers with an empty
// string when there is nothing to show.
TEST(MaintenanceYoutube, SubtitleIsFoundByIdOrVideoIdAndAnEmptyIdFindsNothing) {
  MaintenanceWorld world;
  world.write_video("youtube-a", {{"subtitleContent", "字幕A"}});
  // The blank video id is the trap for the empty payload below: a plain comparison would match
  // this record and return its subtitle.
  world.write_video("youtube-b", {{"videoId", ""}, {"subtitleContent", "字幕B"}});
  world.write_video("youtube-c", {{"hasSubtitle", false}});
  struct Case {
    Json payload;
    std::string subtitle;
  };
  // " a " is trimmed and matches the video id of "youtube-a". Unknown, empty and null ids give ""
  // as a normal answer, the same as a video without a subtitle.
  for (const auto& [payload, subtitle] : std::vector<Case>{{"youtube-a", "字幕A"},
                                                           {" a ", "字幕A"},
                                                           {"youtube-b", "字幕B"},
                                                           {"youtube-c", ""},
                                                           {"nobody", ""},
                                                           {"", ""},
                                                           {Json(nullptr), ""}}) {
    auto answer = world.call("knowledge:read-youtube-subtitle", payload);
    ASSERT_TRUE(answer) << payload.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, Json(subtitle)) << payload.dump();
  }
}

// Runs the same operation three times over five videos: once with a model that fails midway, once
// with a working one, and once with nothing left to do.
TEST(MaintenanceYoutube, SummariesAreMadeForMissingOnesAndAFailedCallSavesNothing) {
  MaintenanceWorld world;
  testing::CloudServiceStub model;
  std::mutex guard;
  std::vector<std::string> prompts;
  bool fail_after_first = true;
  // The handler runs on the stub's side, so the prompt list and the failure switch are used under
  // the lock.
  model.on("/v1/chat/completions", [&](const testing::CloudRequest& request) {
    std::lock_guard hold(guard);
    prompts.push_back(Json::parse(request.body)["messages"][0]["content"].get<std::string>());
    // The prompt is recorded before this check, so the first request succeeds and the second gets
    // status 400.
    if (fail_after_first && prompts.size() > 1) return testing::CloudReply{400, R"({"error":"quota"})"};
    // The number in the reply is the count of prompts so far, which ties each saved summary to the
    // request that made it.
    return testing::CloudReply{
        200, Json{{"choices", {{{"message", {{"content", "摘要" + std::to_string(prompts.size())}}}}}}}.dump()};
  });
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    store.settings["api_endpoint"] = model.base_url() + "/v1";
    store.settings["model_name"] = "m1";
  }));
  // Store order is newest first.
  world.write_video("youtube-a", {{"createdAt", "5"}, {"title", " 标题A "}, {"subtitleContent", "字幕A\n"}});
  // Of the five, only a and e qualify. This one already has a summary, c has a blank subtitle, and
  // d is marked as having none although its file exists. The blank summary of e counts as no
  // summary.
  world.write_video("youtube-b", {{"createdAt", "4"}, {"summary", "已有摘要"}, {"subtitleContent", "字幕B"}});
  world.write_video("youtube-c", {{"createdAt", "3"}, {"summary", " "}, {"subtitleContent", "  "}});
  world.write_video("youtube-d", {{"createdAt", "2"}, {"hasSubtitle", false}, {"subtitleContent", "字幕D"}});
  world.write_video("youtube-e", {{"createdAt", "1"}, {"summary", "  "}, {"subtitleContent", "字幕E"}});

  auto failed = world.call("knowledge:youtube-regenerate-summaries");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("400"), std::string::npos) << failed.error();
  // The request for a had already succeeded when the one for e failed, yet its summary is not on
  // disk: results are saved only once the whole run has gone through.
  EXPECT_FALSE(world.video_meta("youtube-a").contains("summary"));

  {
    std::lock_guard hold(guard);
    fail_after_first = false;
    // Clearing the list also restarts the numbering, so the next run produces summaries 1 and 2.
    prompts.clear();
  }
  auto made = world.call("knowledge:youtube-regenerate-summaries");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (Json{{"success", true}, {"updated", 2}}));
  // Title and subtitle go into the prompt untrimmed: the spaces around the title of a and the
  // newline ending its subtitle are kept. The blank checks therefore do not alter the text that is
  // sent.
  EXPECT_EQ(prompts, (std::vector<std::string>{
                         "请基于下面的视频字幕，输出一段中文摘要，控制在 120 字以内。\n\n标题： 标题A \n\n字幕：\n字幕A\n",
                         "请基于下面的视频字幕，输出一段中文摘要，控制在 120 字以内。\n\n标题：Talk youtube-e\n\n字幕：\n字幕E"}));
  EXPECT_EQ(world.video_meta("youtube-a")["summary"], "摘要1");
  EXPECT_EQ(world.video_meta("youtube-e")["summary"], "摘要2");
  EXPECT_EQ(world.video_meta("youtube-b")["summary"], "已有摘要");
  // A skipped video keeps even its blank summary exactly as it was.
  EXPECT_EQ(world.video_meta("youtube-c")["summary"], " ");

  // Nothing is missing any more: no model call at all.
  auto nothing = world.call("knowledge:youtube-regenerate-summaries");
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, (Json{{"success", true}, {"updated", 0}}));
  // Still the two prompts of the second run.
  EXPECT_EQ(prompts.size(), 2u);
}

// Compares each channel with a direct call of its operation, so the test holds whatever the search
// itself returns.
TEST(MaintenanceTools, KnowledgeToolsAndHealthAnswerAsTheirOperations) {
  MaintenanceWorld world;
  const Json arguments = {{"pattern", "**/*.md"}, {"sourceId", "doc-source-1"}};
  struct Case {
    std::string_view channel;
    Result<Json> (*operation)(AppState&, std::optional<std::string_view>,
                              const knowledge_index::query::KnowledgeSearchRequest&);
  };
  // All three get the same arguments, though they may not suit each operation. A failure is
  // acceptable as long as both routes fail with the same error.
  for (const auto& [channel, operation] : {Case{"knowledge:glob", &knowledge_index::query::execute_glob},
                                           Case{"knowledge:grep", &knowledge_index::query::execute_grep},
                                           Case{"knowledge:read", &knowledge_index::query::execute_read}}) {
    auto through_channel = world.call(channel, arguments);
    auto direct = operation(*world.state, std::nullopt,
                            knowledge_index::query::read_knowledge_search_request(arguments));
    ASSERT_EQ(through_channel.has_value(), direct.has_value()) << channel;
    if (direct) {
      EXPECT_EQ(*through_channel, *direct) << channel;
    } else {
      EXPECT_EQ(through_channel.error(), direct.error()) << channel;
    }
  }

  auto health = world.call("knowledge:health");
  ASSERT_TRUE(health) << health.error();
  // The body limit is 16 × 1024 × 1024 bytes.
  EXPECT_EQ((*health)["limits"], (Json{{"batchItems", 64}, {"bodyBytes", 16777216}}));
  EXPECT_EQ((*health)["success"], true);
}

TEST(MaintenanceOpenRoots, IndexAndElementFoldersAreCreatedAndOpened) {
  MaintenanceWorld world;
  const fs::path bin = world.home.root() / "bin";
  const fs::path log = world.home.root() / "opened.txt";
  knowledge::IngestAppWorld::write(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
  // Without the execute permission the search through PATH would pass over the script.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Copied into a string before setenv, which may invalidate the pointer returned by getenv.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  auto index = world.call("knowledge:open-index-root", "ignored");
  auto elements = world.call("animation-elements:open-root");
  // Restored before the first assertion: a fatal one returns from the test at once and would leave
  // the changed PATH to the tests that run after it in this process.
  setenv("PATH", old_path.c_str(), 1);

  const fs::path index_folder = world.workspace / ".vantor" / "index";
  const fs::path elements_folder = world.workspace / "remotion-elements";
  ASSERT_TRUE(index) << index.error();
  ASSERT_TRUE(elements) << elements.error();
  EXPECT_EQ(*index, (Json{{"path", index_folder.string()}, {"success", true}}));
  EXPECT_EQ(*elements, (Json{{"path", elements_folder.string()}, {"success", true}}));
  EXPECT_TRUE(fs::is_directory(index_folder));
  std::ifstream in(log);
  const std::string opened((std::istreambuf_iterator<char>(in)), {});
  // One line per call, in the order of the calls; an extra or repeated opening would show up here.
  EXPECT_EQ(opened, index_folder.string() + "\n" + elements_folder.string() + "\n");
}

}  // namespace
}  // namespace vantor::commands::library
