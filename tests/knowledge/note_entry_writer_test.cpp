/*
 * Sends requests through ingest_entry and checks what each leaves behind: the note folder with its
 * meta.json, the author folder, the recorded events and the store's copy of the note. A loopback
 * stub serves pictures and web pages, and its two counters show whether a fetch took place. The
 * duplicate, update, failure and loader cases build on red_note(), whose fixed external id leads
 * to the same folder each time. The loader test reads such a folder back, together with a
 * hand-written one in an older layout.
 */
#include "knowledge/note_entry_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/note_assets.h"
#include "knowledge/zhihu_conversion.h"
#include "knowledge_world.h"
#include "persistence/store_access.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "workspace/loaders/knowledge_notes.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

// Ends in "picture" where the data URL below ends in "data", so the two images of red_note()
// differ in bytes and image-1.png can be traced to the stub.
const std::string kWriterPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
// "\x89PNG\r\n\x1a\n" + "data": a tiny PNG-signed payload as Base64.
const std::string kWriterPngDataUrl = "data:image/png;base64,iVBORw0KGgpkYXRh";

// Binary mode keeps the \r\n of the PNG signature intact on platforms that translate line ends. A
// file that can't be opened reads as an empty string, so it shows up as a failed comparison.
std::string read_writer_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parsing throws on empty or malformed text, so a missing meta.json ends the test here and not at
// some later key.
Json read_writer_json(const fs::path& file) { return Json::parse(read_writer_file(file)); }

class NoteEntryWriterTest : public ::testing::Test {
 protected:
  // httplib tries handlers in the order they were added, so the picture route has to come before
  // the catch-all. The other way round, pictures would be answered with HTML and counted as page
  // hits.
  void SetUp() override {
    stub.server().Get("/img/a.png", [&](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server's threads while the test thread reads the counters, hence the
      // atomics.
      ++image_hits;
      res.set_content(kWriterPng, "image/png");
    });
    stub.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      ++page_hits;
      // Captured by reference and read per request, so a test can fill page after SetUp, provided
      // it does so before anything is fetched.
      res.set_content(page, "text/html");
      (void)req;
    });
    stub.server().set_keep_alive_max_count(1);  // no idle connection delays the stub's stop
    stub.start();
  }
  // The mapping is set through a free function and outlives the fixture; clearing it keeps one
  // test's host redirect from reaching the next.
  void TearDown() override { set_note_transfer_connect_to({}); }

  // The blanks around kind, text and tag feed the trimming checks. One picture comes over HTTP and
  // one inline, so a first ingest costs a single image request, and the cover repeats the inline
  // picture.
  KnowledgeEntryIngestRequest red_note() const {
    KnowledgeEntryIngestRequest request;
    request.kind = " xhs-note ";
    request.source.external_id = "red-1";
    request.source.source_link = "https://www.xiaohongshu.com/explore/red-1";
    request.content.title = "周末去哪儿";
    request.content.author = "小红";
    request.content.text = "  海边 #旅行 #周末  ";
    request.content.tags = {" 出游 "};
    request.content.stats = KnowledgeEntryStatsInput{12, std::nullopt};
    request.assets.image_urls = {stub_url("/img/a.png"), kWriterPngDataUrl};
    request.assets.cover_url = kWriterPngDataUrl;
    return request;
  }

  std::string stub_url(const std::string& path) const { return stub.base_url() + path; }

  KnowledgeWorld world;
  testing::EventRecorder events;
  testing::StubServer stub;
  std::string page;
  std::atomic<int> image_hits{0};
  std::atomic<int> page_hits{0};
};

TEST_F(NoteEntryWriterTest, WritesTheNoteFolderAuthorAndEventsThenAnswersTheDuplicate) {
  auto answer = ingest_entry(&events, *world.state, red_note());
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = (*answer)["entryId"].get<std::string>();
  // The id is "knowledge-" plus the external id; the kind below comes back trimmed.
  EXPECT_EQ(id, "knowledge-red-1");
  EXPECT_EQ((*answer)["kind"], "xhs-note");
  EXPECT_EQ((*answer)["duplicate"], false);
  EXPECT_TRUE((*answer)["authorId"].is_string());

  const fs::path folder = world.knowledge() / "redbook" / id;
  const Json meta = read_writer_json(folder / "meta.json");
  ASSERT_EQ(meta.size(), 32u);
  std::string previous;
  for (const auto& [key, value] : meta.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
  // Pictures are numbered from 1 in request order. The cover is the same data URL as the second
  // picture, so the metadata points at image-2.png and no cover.png is written.
  EXPECT_EQ(meta["images"], Json({"images/image-1.png", "images/image-2.png"}));
  EXPECT_EQ(meta["cover"], "images/image-2.png");
  EXPECT_FALSE(fs::exists(folder / "images" / "cover.png"));
  EXPECT_EQ(read_writer_file(folder / "images" / "image-1.png"), kWriterPng);
  EXPECT_EQ(read_writer_file(folder / "content.md"), "海边 #旅行 #周末");
  // The request's own tag comes first, trimmed, followed by the hashtags in text order.
  EXPECT_EQ(meta["tags"], Json({"出游", "旅行", "周末"}));
  // The request left collects out, and it stays null so that unknown is not mistaken for zero.
  EXPECT_EQ(meta["stats"], Json({{"collects", nullptr}, {"likes", 12}}));
  EXPECT_EQ(meta["sourceUrl"], meta["sourceLink"]);
  EXPECT_EQ(meta["captureKind"], "xhs-note");
  EXPECT_EQ(meta["transcriptionStatus"], nullptr);
  EXPECT_EQ(meta["authorId"], (*answer)["authorId"]);
  EXPECT_EQ(image_hits.load(), 1);
  EXPECT_EQ(page_hits.load(), 0);  // the note brought its pictures: no page fetch

  const fs::path author = world.knowledge() / "authors" / meta["authorId"].get<std::string>();
  EXPECT_EQ(read_writer_json(author / "meta.json")["linkedNoteIds"], Json({id}));
  const std::string profile = read_writer_file(author / "profile.md");
  EXPECT_EQ(profile, "# 小红\n平台: xiaohongshu\n已关联笔记: 1");

  const auto recorded = events.events();
  // Guards the next line: with fewer than two events, size() - 2 would wrap around. Just the last
  // two events are pinned, so earlier ones are free to change.
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded[recorded.size() - 2].name, "knowledge:changed");
  EXPECT_EQ(recorded.back().name, "knowledge:note-updated");
  EXPECT_EQ(recorded.back().payload, Json({{"hasTranscript", false}, {"kind", "xhs-note"}, {"noteId", id}}));

  // The note is in the store's projection, read back from its folder.
  auto stored = persistence::with_store(*world.state, [&](const store::AppStore& store) {
    for (const auto& note : store.knowledge_notes) {
      // Copies the record out, so it can be checked after the store access has ended. Both returns
      // must have the same optional type, or the lambda's return type can't be deduced.
      if (note.id == id) return std::optional(note);
    }
    return std::optional<store::KnowledgeNoteRecord>();
  });
  // Two layers: the outer result says the store could be read, the inner optional that the note
  // was found in it.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->content, "海边 #旅行 #周末");
  EXPECT_EQ((*stored)->folder_path, folder.string());

  KnowledgeEntryIngestRequest again = red_note();
  again.options.allow_update = false;
  const std::string before = read_writer_file(folder / "meta.json");
  auto duplicate = ingest_entry(&events, *world.state, again);
  ASSERT_TRUE(duplicate) << duplicate.error();
  // A refused update still counts as success. Here the kind is echoed with its blanks, unlike the
  // trimmed one in the first answer, and the file comparison below shows that meta.json kept its
  // bytes.
  EXPECT_EQ(*duplicate, Json({{"duplicate", true}, {"duplicateBy", "externalId"}, {"entryId", id},
                              {"kind", " xhs-note "}, {"success", true}, {"updated", false}}));
  EXPECT_EQ(read_writer_file(folder / "meta.json"), before);

  // Allowed to update (the default): rewritten under the same id.
  auto updated = ingest_entry(nullptr, *world.state, red_note());
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["updated"], true);
  EXPECT_EQ((*updated)["duplicateBy"], "externalId");
  EXPECT_EQ((*updated)["entryId"], id);
}

TEST_F(NoteEntryWriterTest, TitlesIdsAndEmptyNotes) {
  KnowledgeEntryIngestRequest bare;
  bare.kind = "text";
  bare.content.html = "<p>x</p>";
  auto answer = ingest_entry(nullptr, *world.state, bare);
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = (*answer)["entryId"].get<std::string>();
  // Without an external id, a generated part that itself starts with "knowledge-" takes its place,
  // which doubles the prefix.
  EXPECT_TRUE(id.starts_with("knowledge-knowledge-")) << id;
  const Json meta = read_writer_json(world.knowledge() / "redbook" / id / "meta.json");
  // HTML alone yields no title, so the placeholder for text notes is used. The author is a
  // placeholder too, and authorId stays null because no real author was named.
  EXPECT_EQ(meta["title"], "未命名文本摘录");
  EXPECT_EQ(meta["type"], "text");
  EXPECT_EQ(meta["author"], "文本摘录");
  EXPECT_EQ(meta["htmlFile"], "content.html");
  EXPECT_EQ(meta["images"], Json::array());
  EXPECT_EQ(meta["cover"], nullptr);
  EXPECT_EQ(meta["authorId"], nullptr);

  KnowledgeEntryIngestRequest linked;
  linked.kind = "webpage";
  // With neither title nor text, the title comes from the link's last path segment, without query
  // and extension: "/a/note-123.html?x=1" gives "note-123".
  linked.source.source_url = "https://example.com/a/note-123.html?x=1";
  auto by_link = ingest_entry(nullptr, *world.state, linked);
  ASSERT_TRUE(by_link);
  EXPECT_EQ(read_writer_json(world.knowledge() / "redbook" / (*by_link)["entryId"].get<std::string>() / "meta.json")["title"],
            "note-123");

  KnowledgeEntryIngestRequest long_excerpt;
  long_excerpt.kind = "webpage";
  // An excerpt serves as title as well, cut to 48 characters plus "...": 60 x's become 48 and the
  // dots.
  long_excerpt.content.excerpt = std::string(60, 'x');
  auto by_excerpt = ingest_entry(nullptr, *world.state, long_excerpt);
  ASSERT_TRUE(by_excerpt);
  EXPECT_EQ(read_writer_json(world.knowledge() / "redbook" / (*by_excerpt)["entryId"].get<std::string>() /
                      "meta.json")["title"],
            std::string(48, 'x') + "...");
}

TEST_F(NoteEntryWriterTest, FillsMissingPicturesFromThePlatformPageOnlyOnItsOwnHost) {
  // The doubled braces are fmt escapes, so the page holds {"urlDefault":"<stub
  // address>/img/a.png"}. The picture it names is served by the other route and doesn't raise
  // page_hits.
  page = fmt::format(R"(<script>{{"urlDefault":"{}"}}</script>)", stub_url("/img/a.png"));
  // The platform's host is served by the loopback stub, so the host check itself runs.
  set_note_transfer_connect_to({fmt::format("www.xiaohongshu.com:{}:127.0.0.1:{}", stub.port(), stub.port())});

  KnowledgeEntryIngestRequest request;
  request.kind = "xhs-note";
  request.source.source_link = fmt::format("http://www.xiaohongshu.com:{}/explore/abc", stub.port());
  request.content.title = "无图笔记";
  auto answer = ingest_entry(nullptr, *world.state, request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(page_hits.load(), 1);
  const Json meta = read_writer_json(world.knowledge() / "redbook" / (*answer)["entryId"].get<std::string>() / "meta.json");
  EXPECT_EQ(meta["images"], Json({"images/image-1.png"}));
  // No cover was requested, so the first downloaded picture becomes the cover.
  EXPECT_EQ(meta["cover"], "images/image-1.png");

  // The platform's domain only in the query of another host: nothing is fetched.
  for (const std::string& link : {fmt::format("http://127.0.0.1:{}/?x=www.xiaohongshu.com/", stub.port()),
                                  fmt::format("http://xiaohongshu.com.127.0.0.1.nip.io:{}/", stub.port())}) {
    // source_domain claims the platform, yet the decision rests on the host of the link. The first
    // link leads to the stub itself, so a fetch would show in page_hits.
    KnowledgeEntryIngestRequest spoof;
    spoof.kind = "xhs-note";
    spoof.source.source_link = link;
    spoof.source.source_domain = "xiaohongshu.com";
    spoof.content.title = "伪装 " + link;
    ASSERT_TRUE(ingest_entry(nullptr, *world.state, spoof));
  }
  EXPECT_EQ(page_hits.load(), 1);

  // A web page kind on the platform's host is not enriched either.
  request.kind = "webpage";
  request.source.source_link = fmt::format("http://www.xiaohongshu.com:{}/explore/def", stub.port());
  ASSERT_TRUE(ingest_entry(nullptr, *world.state, request));
  EXPECT_EQ(page_hits.load(), 1);

  // The host is compared without regard to case, and a name that merely ends in the platform's
  // domain, with no dot before it, is another host.
  EXPECT_TRUE(is_xiaohongshu_page_link("https://XiaoHongShu.com/x"));
  EXPECT_FALSE(is_xiaohongshu_page_link("https://evilxiaohongshu.com/x"));
}

TEST_F(NoteEntryWriterTest, AFailingPictureKeepsTheEarlierMeta) {
  KnowledgeEntryIngestRequest request = red_note();
  ASSERT_TRUE(ingest_entry(nullptr, *world.state, request));
  const fs::path meta_file = world.knowledge() / "redbook" / "knowledge-red-1" / "meta.json";
  const std::string before = read_writer_file(meta_file);
  // The external id is unchanged, so this would update the existing note. One unusable picture
  // fails the whole ingest even beside a good one, and meta.json must not have been rewritten by
  // then.
  request.assets.image_urls = {kWriterPngDataUrl, "/no/such/file.png"};
  auto failed = ingest_entry(nullptr, *world.state, request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "未找到可用的图片源: /no/such/file.png");
  EXPECT_EQ(read_writer_file(meta_file), before);
}

TEST_F(NoteEntryWriterTest, TheLoaderReadsWhatTheWriterWrote) {
  KnowledgeEntryIngestRequest request = red_note();
  // Drops the pictures first; the video set below has to come after this reset or it would be lost
  // too.
  request.assets = {};
  request.content.transcript = " 口播文字 ";
  request.assets.video_url = "data:video/mp4;base64,AAAAGGZ0eXBpc29t";  // "\0\0\0\x18ftypisom"
  ASSERT_TRUE(ingest_entry(nullptr, *world.state, request));
  const fs::path folder = world.knowledge() / "redbook" / "knowledge-red-1";
  auto note = workspace::loaders::load_knowledge_note_folder(folder);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->id, "knowledge-red-1");
  EXPECT_EQ(note->content, "海边 #旅行 #周末");
  EXPECT_EQ(note->transcript, "口播文字");
  EXPECT_EQ(note->transcription_status, "completed");
  // The loader answers a file URL for the video, not the bare name inside the folder.
  EXPECT_EQ(note->video, helpers::file_url_for_path(folder / "video.mp4"));
  EXPECT_EQ(note->stats.likes, 12);
  EXPECT_EQ(note->source_url, "https://www.xiaohongshu.com/explore/red-1");
  EXPECT_EQ(note->folder_path, folder.string());

  // Older folders: snake_case keys, top-level counters, a stray video file, no id.
  const fs::path old = world.knowledge() / "wechat" / "old-note";
  fs::create_directories(old);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loader opens it.
  std::ofstream(old / "meta.json") << R"({"title":"旧","author":"甲","source_url":"https://w/1","likes":3,
    "transcription_status":"failed","created_at":"5"})";
  std::ofstream(old / "content.md") << "旧正文";
  std::ofstream(old / "video.webm") << "x";
  auto loaded = workspace::loaders::load_knowledge_note_folder(old);
  ASSERT_TRUE(loaded);
  // With no id in meta.json, the folder's name stands in for it.
  EXPECT_EQ(loaded->id, "old-note");
  EXPECT_EQ(loaded->source_link, "https://w/1");
  EXPECT_EQ(loaded->stats.likes, 3);
  EXPECT_EQ(loaded->transcription_status, "failed");
  EXPECT_EQ(loaded->content, "旧正文");
  EXPECT_EQ(loaded->video, helpers::file_url_for_path(old / "video.webm"));
  EXPECT_EQ(loaded->created_at, "5");
  // One note under redbook and one under wechat. The author folder that the ingest also creates
  // below this root must not be counted as a note.
  EXPECT_EQ(workspace::loaders::load_knowledge_notes_from_fs(world.knowledge()).size(), 2u);
}

}  // namespace
}  // namespace vantor::knowledge
