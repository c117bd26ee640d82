/*
 * Drives the library's read and rebuild channels end to end: rows go straight into the catalog
 * database as SQL, a request passes through the channel handler, and the JSON answer is compared
 * field by field. A ViewsWorld holds the catalog state and event recorder shared by the calls of
 * one test. Document sources come from a sources.json file in the workspace rather than from the
 * catalog tables, so the tests that read a source's blocks write that file first. The rebuild test
 * replaces the job work with a recorder, which shows the job chosen without running it.
 */
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel.h"
#include "knowledge_index/catalog_fixture.h"
#include "knowledge_index/jobs.h"
#include "library/index_views.h"
#include "library/list_views.h"
#include "record_io/codec.h"
#include "support/event_recorder.h"
#include "workspace/workspace.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;
using knowledge_index::catalog::KnowledgeCatalogSummary;

// A workspace with a catalog, served through the library channel handler under a
// short-lived handle (index jobs then run on the calling thread).
struct ViewsWorld {
  knowledge_index::catalog_testing::CatalogWorld catalog;
  testing::EventRecorder app;

  Result<Json> call(std::string_view channel, const Json& payload) {
    commands::ChannelOutcome outcome = commands::library::handle_library_channel(app, catalog.state, channel, payload);
    // Must come before the move below, since into_result consumes the outcome. The expectation
    // does not stop the test, so an unclaimed channel name is reported together with whatever the
    // caller checks next.
    EXPECT_FALSE(outcome.is_not_mine()) << channel;
    // A refused request comes back as a failed Result, not as a test failure, so tests of error
    // texts can use the same helper.
    return std::move(outcome).into_result();
  }
};

// `count` items of `kind`, "<prefix>-<n>", updated at `base` + n.
void views_add_items(ViewsWorld& w, const std::string& prefix, const std::string& kind, int count, int base = 1000) {
  SQLite::Database db = w.catalog.db();
  // One transaction around the loop saves a separate commit for each row; other connections see
  // the rows only after COMMIT.
  db.exec("BEGIN");
  // Numbered parameters are reused: ?1 fills both item_id and title, ?3 both timestamps. An item's
  // title therefore equals its id, and its creation time equals its update time.
  SQLite::Statement insert(db, "INSERT INTO knowledge_items (item_id, workspace_id, kind, title, updated_at,"
                               " created_at) VALUES (?1, 'space-a', ?2, ?1, ?3, ?3)");
  for (int i = 0; i < count; ++i) {
    insert.bind(1, fmt::format("{}-{:03}", prefix, i));
    insert.bind(2, kind);
    // Padding to six digits makes the times sort correctly as text too: 000119 comes before
    // 001000, whereas a bare "119" would sort after "1000".
    insert.bind(3, fmt::format("{:06}", base + i));
    insert.exec();
    // SQLite refuses new bindings on a statement that has been stepped but not reset. The old
    // bindings survive the reset and are overwritten in the next round.
    insert.reset();
  }
  db.exec("COMMIT");
}

// Keeps the order of `items`, so callers can check sorting as well as content. Each item must hold
// `key` as a string: lookup on a const Json does not add a missing key, and get throws on another
// type.
std::vector<std::string> views_ids(const Json& items, const char* key) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item[key].get<std::string>());
  return ids;
}

TEST(KnowledgeListViews, PagesFollowTheCursorAndTheLimitIsHeldInBounds) {
  ViewsWorld w;
  views_add_items(w, "note", "redbook-note", 130);
  // Videos get times 000000 to 000119 and notes 001000 to 001129, so an unfiltered list shows all
  // 130 notes before the first video.
  views_add_items(w, "video", "youtube-video", 120, 0);  // all older than the notes

  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  // A null cursor asks for the first page; afterwards the answer's nextCursor is passed back
  // unchanged, without the test relying on its format.
  Json cursor = nullptr;
  for (int round = 0; round < 3; ++round) {
    auto page = w.call("knowledge:list-page", Json{{"kind", "redbook-note"}, {"limit", 60}, {"cursor", cursor}});
    ASSERT_TRUE(page) << page.error();
    // The total covers the requested kind over all pages, not the page size. The kind counts on
    // the next line ignore the filter, so videos still show up while notes are being paged.
    EXPECT_EQ((*page)["total"], 130);
    EXPECT_EQ((*page)["kindCounts"], (Json{{"redbook-note", 130}, {"youtube-video", 120}}));
    sizes.push_back((*page)["items"].size());
    for (const std::string& id : views_ids((*page)["items"], "itemId")) seen.push_back(id);
    cursor = (*page)["nextCursor"];
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{60, 60, 10}));
  // The third page is the last, 130 - 60 - 60 = 10 items, and the end is signalled by a null
  // cursor rather than by an additional empty page.
  EXPECT_TRUE(cursor.is_null());
  // Asserted, not merely expected, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(seen.size(), 130u);
  EXPECT_EQ(seen.front(), "note-129");  // newest first, no item twice
  EXPECT_EQ(seen.back(), "note-000");

  struct Case {
    Json payload;
    std::size_t items;
  };
  // No limit gives 60 items, 0 is raised to 1 and 1000 is lowered to 200. The array form fills the
  // request's fields by position: cursor 40 with limit 200 ends at item 240 of 250, so that page
  // is still full. The total stays 250 throughout, so neither "all" nor the readyForWanderOnly
  // flag narrows these rows.
  for (const auto& [payload, items] : {Case{Json::object(), 60}, Case{Json{{"limit", 0}}, 1},
                                       Case{Json{{"limit", 1000}}, 200},
                                       Case{Json{{"limit", 5}, {"readyForWanderOnly", true}}, 5},
                                       Case{Json::array({" 40 ", 200, "all", nullptr, nullptr, false}), 200}}) {
    auto page = w.call("knowledge:list-page", payload);
    ASSERT_TRUE(page) << payload << page.error();
    EXPECT_EQ((*page)["items"].size(), items) << payload;
    EXPECT_EQ((*page)["total"], 250) << payload;
  }
  // The array form's cursor " 40 " starts at the 41st item.
  auto offset = w.call("knowledge:list-page", Json::array({" 40 ", 1, nullptr, nullptr, nullptr, nullptr}));
  // Position 0 is note-129, so position 40 is 129 - 40 = note-089. The spaces around the cursor
  // text do not prevent it from being read as a number.
  EXPECT_EQ((*offset)["items"][0]["itemId"], "note-089");  // 130 notes are newer than the 120 videos

  // The fixed lists: one kind each, as legacy records, newest first.
  auto notes = w.call("knowledge:list", nullptr);
  ASSERT_TRUE(notes) << notes.error();
  ASSERT_EQ(notes->size(), 130u);
  EXPECT_EQ((*notes)[0]["id"], "note-129");
  // The number of fields is checked so that adding or dropping a key in the legacy note record
  // shows up here.
  EXPECT_EQ((*notes)[0].size(), 23u);
  auto videos = w.call("knowledge:list-youtube", Json::object());
  ASSERT_EQ(videos->size(), 120u);
  EXPECT_EQ((*videos)[0]["videoId"], "video-119");
  // The string payload has no effect on this channel, and a workspace with no registered document
  // source gives an empty array, not an error or null.
  EXPECT_EQ(*w.call("knowledge:docs:list", "ignored"), Json::array());
}

TEST(KnowledgeListViews, TheFixedNoteListStopsAtTheTwoHundredNewest) {
  ViewsWorld w;
  views_add_items(w, "note", "redbook-note", 250);
  views_add_items(w, "article", "wechat-article", 3);  // listed in the page only
  auto notes = w.call("knowledge:list", nullptr);
  ASSERT_TRUE(notes) << notes.error();
  ASSERT_EQ(notes->size(), 200u);
  EXPECT_EQ((*notes)[0]["id"], "note-249");
  // The last of the 200 entries is 249 - 199 = note-050, which shows that the cut drops the oldest
  // notes rather than the newest.
  EXPECT_EQ((*notes)[199]["id"], "note-050");
}

TEST(KnowledgeListViews, LegacyRecordsKeepTheirFixedShapes) {
  // One summary feeds all three converters. Optional fields left unset here show up in the records
  // as null or as fixed defaults.
  KnowledgeCatalogSummary s;
  s.item_id = "i1";
  s.title = "T";
  s.preview_text = "P";
  s.created_at = "5";
  s.updated_at = "6";
  s.tags = {"a"};
  s.sample_files = {"x.md"};
  s.file_count = 3;

  struct NoteCase {
    bool has_video;
    std::optional<std::string> cover;
    Json video;
  };
  // The "video" field carries the cover's value, and only when the item has a video and a cover.
  // With has_video false the cover "c.jpg" is still reported, but "video" is null.
  for (const auto& [has_video, cover, video] : {NoteCase{true, "c.jpg", "c.jpg"}, NoteCase{true, std::nullopt, nullptr},
                                                NoteCase{false, "c.jpg", nullptr}}) {
    KnowledgeCatalogSummary note = s;
    note.has_video = has_video;
    note.cover_url = cover;
    Json record = summary_to_legacy_note(note);
    EXPECT_EQ(record["video"], video);
    EXPECT_EQ(record["cover"], cover ? Json(*cover) : Json(nullptr));
    EXPECT_EQ(record.size(), 23u);
    // Content is an empty string while the preview text goes to "excerpt", so a list record does
    // not carry the body of the note.
    EXPECT_EQ(record["content"], "");
    EXPECT_EQ(record["excerpt"], "P");
    EXPECT_EQ(record["images"], Json::array());
    EXPECT_EQ(record["stats"], (Json{{"collects", nullptr}, {"likes", 0}}));
    for (const char* key : {"htmlFile", "htmlFileUrl", "videoUrl", "transcript", "type", "transcriptionStatus"}) {
      EXPECT_TRUE(record[key].is_null()) << key;
    }
  }

  Json video = summary_to_legacy_video(s);
  EXPECT_EQ(video.size(), 13u);
  EXPECT_EQ(video["videoId"], "i1");
  EXPECT_EQ(video["summary"], video["description"]);
  EXPECT_EQ(video["hasSubtitle"], false);

  // The status is compared exactly: "indexing" sets the flag, while "Indexing", another status or
  // no status at all leaves it false.
  for (const auto& [status, indexing] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"indexing", true}, {"Indexing", false}, {"ready", false}, {std::nullopt, false}}) {
    KnowledgeCatalogSummary doc = s;
    doc.status = status;
    Json record = summary_to_legacy_doc(doc);
    EXPECT_EQ(record["indexing"], indexing) << status.value_or("none");
    EXPECT_EQ(record.size(), 11u);
    EXPECT_EQ(record["kind"], "tracked-folder");
    EXPECT_EQ(record["locked"], false);
    EXPECT_EQ(record["fileCount"], 3);
    EXPECT_EQ(record["sampleFiles"], Json::array({"x.md"}));
  }
}

// A document source "d1" registered in the workspace.
void views_write_source(ViewsWorld& w) {
  store::DocumentKnowledgeSourceRecord source;
  source.id = "d1";
  source.kind = "tracked-folder";
  source.name = "Scans";
  OrderedJson sources;
  sources["sources"] = OrderedJson::array({record_io::to_ordered(source)});
  // The knowledge root is derived from the state's workspace, so the file lands where the handler
  // under test looks up sources.
  const fs::path file = *workspace::knowledge_root(w.catalog.state) / "docs" / "sources.json";
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before any later request reads it.
  std::ofstream(file) << dump_pretty(sources);
}

// `page` and `unit` are pasted in as raw SQL, so callers pass NULL, a number or a text with its
// own quotes, such as 'u-plain'. The other texts are placed between quotes here and must not
// contain a single quote themselves. The block's text is "text " plus its id.
std::string views_block_sql(const std::string& id, const std::string& path, const std::string& page, int index,
                            const std::string& type, const std::string& origin, const std::string& unit,
                            const std::string& refs, const std::string& source = "d1") {
  return "INSERT INTO knowledge_document_blocks (own_block_id, own_document_id, source_id, root_path, own_absolute_path,"
         " relative_path, block_index, line_start, line_end, text, normalized_text, content_origin, visual_unit_id,"
         " page, block_type, evidence_refs_json) VALUES ('" + id + "', 'doc', '" + source + "', '/r', '/r/" + path +
         "', '" + path + "', " + std::to_string(index) + ", 1, 1, 'text " + id + "', '', '" + origin + "', " + unit +
         ", " + page + ", '" + type + "', '" + refs + "');";
}

// `manifest` goes in unparsed between single quotes, so it may be broken JSON on purpose but must
// not contain a single quote. Each unit belongs to source d1 and has the kind image_file.
std::string views_unit_sql(const std::string& id, const std::string& manifest) {
  return "INSERT INTO knowledge_visual_units (unit_id, document_id, source_document_id, source_id, relative_path,"
         " absolute_path, unit_kind, manifest_json) VALUES ('" + id + "', 'doc', 'doc', 'd1', 'p.png', '/r/p.png',"
         " 'image_file', '" + manifest + "');";
}

TEST(KnowledgeItemDetail, ADocumentSourceCarriesAtMostFortyVisualBlocksInFileOrder) {
  ViewsWorld w;
  views_write_source(w);
  // Asked before any block exists: a registered source without blocks still answers, with its name
  // and an empty array.
  auto empty = w.call("knowledge:get-item-detail", Json{{"itemId", "d1"}, {"kind", "document-source"}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["name"], "Scans");
  EXPECT_EQ((*empty)["visualBlocks"], Json::array());

  // 55 qualifying blocks over three files, written out of order, and blocks that do not
  // qualify (plain text, or another source).
  std::string sql;
  // Each block qualifies by one trait alone, chosen by i % 3: a visual_llm origin for 0, an
  // image.caption type for 1, a linked visual unit for 2. Counting down makes insertion order the
  // reverse of the expected order.
  for (int i = 54; i >= 0; --i) {
    const std::string file = i < 20 ? "a.pdf" : i < 40 ? "b.png" : "c.pdf";
    const std::string origin = i % 3 == 0 ? "visual_llm" : "native";
    const std::string type = i % 3 == 1 ? "image.caption" : "paragraph";
    const std::string unit = i % 3 == 2 ? "'u-plain'" : "NULL";
    // Page i / 5 and index i % 5 make the order by file, page and index equal to the id order. For
    // example, q07 is page 1, index 2 and q04 is page 0, index 4, so sorting by index before page
    // would swap them.
    sql += views_block_sql(fmt::format("q{:02}", i), file, std::to_string(i / 5), i % 5, type, origin, unit, "[]");
  }
  // This block and the next sit at the very start of a.pdf, so either one would displace expected
  // ids if it were wrongly let in.
  sql += views_block_sql("text-only", "a.pdf", "0", 0, "paragraph", "native", "NULL", "[]");
  sql += views_block_sql("other-source", "a.pdf", "0", 0, "image.figure", "visual_llm", "NULL", "[]", "d2");
  sql += views_unit_sql("u-plain", "{}");
  w.catalog.db().exec(sql);

  auto detail = w.call("knowledge:get-item-detail", Json{{"itemId", "d1"}, {"kind", "document-source"}});
  ASSERT_TRUE(detail) << detail.error();
  const Json& blocks = (*detail)["visualBlocks"];
  ASSERT_EQ(blocks.size(), 40u);
  std::vector<std::string> expected;
  // The cap of 40 keeps q00 to q19 from a.pdf and q20 to q39 from b.png; the 15 blocks of c.pdf
  // fall off the end.
  for (int i = 0; i < 40; ++i) expected.push_back(fmt::format("q{:02}", i));
  EXPECT_EQ(views_ids(blocks, "blockId"), expected);
  // The whole object is compared, so the set of keys is fixed as well. q00 has no visual unit,
  // which leaves the unit fields and summary null, while page 0 stays a number and is not taken
  // for a missing page.
  EXPECT_EQ(blocks[0], (Json{{"absolutePath", "/r/a.pdf"}, {"blockId", "q00"}, {"blockType", "paragraph"},
                             {"evidenceRefs", Json::array()}, {"page", 0}, {"path", "a.pdf"}, {"summary", nullptr},
                             {"text", "text q00"}, {"unitKind", nullptr}, {"visualEvidence", Json::array()},
                             {"visualUnitId", nullptr}}));
  EXPECT_EQ(blocks[2]["unitKind"], "image_file");
  EXPECT_EQ(blocks[2]["visualUnitId"], "u-plain");
}

TEST(KnowledgeItemDetail, VisualEvidenceIsFilteredByTheBlocksReferences) {
  ViewsWorld w;
  views_write_source(w);
  // Three facts: f1 is complete, f2 lacks bbox, kind and title, and the third has a numeric id and
  // nothing else.
  const std::string facts =
      R"({"summary": {"short": "Short", "title": "Title"}, "factBlocks": [{"id": "f1", "kind": "visible_text",)"
      R"( "title": "One", "text": "first", "bbox": [1, 2, 3, 4]}, {"id": "f2", "text": "second"}, {"id": 7}]})";
  // The other units vary one part of the manifest each: a null short summary, a title without a
  // short one and an object where the fact array belongs, and text that is not JSON.
  std::string sql = views_unit_sql("u-facts", facts) +
                    views_unit_sql("u-null-short", R"({"summary": {"short": null, "title": "Title"}})") +
                    views_unit_sql("u-title", R"({"summary": {"title": "Only title"}, "factBlocks": {}})") +
                    views_unit_sql("u-broken", "not json");
  sql += views_block_sql("b1", "a.png", "1", 0, "image.ocr", "native", "'u-facts'", R"(["f1"])");
  sql += views_block_sql("b2", "a.png", "1", 1, "image.ocr", "native", "'u-facts'", "[]");
  sql += views_block_sql("b3", "a.png", "1", 2, "image.ocr", "native", "'u-facts'", "not json");
  sql += views_block_sql("b4", "a.png", "1", 3, "image.ocr", "native", "'u-null-short'", R"(["f1", 2])");
  sql += views_block_sql("b5", "a.png", "1", 4, "image.ocr", "native", "'u-title'", "[]");
  sql += views_block_sql("b6", "a.png", "1", 5, "image.ocr", "native", "'u-broken'", "[]");
  sql += views_block_sql("b7", "a.png", "NULL", 6, "image.ocr", "native", "'u-missing'", "[]");
  w.catalog.db().exec(sql);

  // Calls the view function directly with a typed request, so reading the payload plays no part
  // here.
  auto detail = knowledge_get_item_detail_value(w.catalog.state, {"d1", "document-source"});
  ASSERT_TRUE(detail) << detail.error();
  std::map<std::string, Json> by_id;
  for (const Json& block : (*detail)["visualBlocks"]) by_id[block["blockId"]] = block;
  // Looking up an absent id in the map would quietly insert a null value, so the count is settled
  // first. It also shows that b7 is listed although its unit does not exist.
  ASSERT_EQ(by_id.size(), 7u);

  const Json first_fact{{"bbox", {1, 2, 3, 4}}, {"id", "f1"}, {"kind", "visible_text"}, {"text", "first"},
                        {"title", "One"}};
  EXPECT_EQ(by_id["b1"]["evidenceRefs"], Json::array({"f1"}));
  EXPECT_EQ(by_id["b1"]["visualEvidence"], Json::array({first_fact}));
  EXPECT_EQ(by_id["b1"]["summary"], "Short");
  // No references: every fact, a numeric id shown as null.
  ASSERT_EQ(by_id["b2"]["visualEvidence"].size(), 3u);
  // A fact is returned with a fixed set of five keys, and those missing from the manifest are
  // filled with null.
  EXPECT_EQ(by_id["b2"]["visualEvidence"][1],
            (Json{{"bbox", nullptr}, {"id", "f2"}, {"kind", nullptr}, {"text", "second"}, {"title", nullptr}}));
  EXPECT_TRUE(by_id["b2"]["visualEvidence"][2]["id"].is_null());
  // Unreadable references count as none.
  EXPECT_EQ(by_id["b3"]["evidenceRefs"], Json::array());
  EXPECT_EQ(by_id["b3"]["visualEvidence"].size(), 3u);
  // One entry that is not a text voids the whole list, so the valid "f1" beside it is dropped too.
  EXPECT_EQ(by_id["b4"]["evidenceRefs"], Json::array());  // a number among them
  EXPECT_TRUE(by_id["b4"]["summary"].is_null());           // "short" present but not a text
  // The title stands in when "short" is absent, unlike b4, where a null "short" blocks that
  // fallback.
  EXPECT_EQ(by_id["b5"]["summary"], "Only title");
  EXPECT_EQ(by_id["b5"]["visualEvidence"], Json::array());
  EXPECT_TRUE(by_id["b6"]["summary"].is_null());
  // The unit kind comes from its own column, so an unreadable manifest costs the summary but not
  // the kind.
  EXPECT_EQ(by_id["b6"]["unitKind"], "image_file");
  EXPECT_TRUE(by_id["b7"]["page"].is_null());
  EXPECT_TRUE(by_id["b7"]["unitKind"].is_null());  // the unit it names is gone
  EXPECT_EQ(by_id["b7"]["visualUnitId"], "u-missing");
}

TEST(KnowledgeItemDetail, KindsAreExactAndPayloadsAreTyped) {
  ViewsWorld w;
  struct Case {
    Json payload;
    std::string error;
  };
  // The kind is matched with its case, so "Redbook-note" is unknown while "redbook-note" gets as
  // far as the lookup and fails for want of the item. The key "item_id" is not accepted for
  // "itemId", and the array form needs both elements.
  for (const auto& [payload, error] : {
           Case{Json{{"itemId", "n1"}, {"kind", "Redbook-note"}}, "未知知识项类型: Redbook-note"},
           Case{Json{{"itemId", "n1"}, {"kind", "redbook-note"}}, "未找到知识笔记"},
           Case{Json{{"itemId", "d1"}, {"kind", "document-source"}}, "未找到文档源"},
           Case{Json{{"item_id", "n1"}, {"kind", "redbook-note"}}, "knowledge detail payload 无效: missing field `itemId`"},
           Case{Json::array({"n1"}),
                "knowledge detail payload 无效: invalid length 1, expected struct KnowledgeItemDetailRequest with 2 "
                "elements"},
       }) {
    auto answer = w.call("knowledge:get-item-detail", payload);
    ASSERT_FALSE(answer) << payload;
    EXPECT_EQ(answer.error().message(), error);
  }
}

// Records the index jobs that run (on the calling thread under a short-lived handle).
struct ViewsJobRecorder {
  std::mutex mutex;
  std::vector<std::string> jobs;
  ViewsJobRecorder() {
    // The installed function captures `this`, so the recorder must outlive any job that runs while
    // it is set. It notes the job as "name:source", with "-" for no source, and reports success
    // without doing the work.
    knowledge_index::jobs::set_job_work_for_tests(
        [this](const state::AppHandle&, AppState&, const knowledge_index::jobs::RebuildJobKind& kind) -> Result<void> {
          std::lock_guard lock(mutex);
          jobs.push_back(std::string(kind.name()) + ":" + kind.source_id.value_or("-"));
          return {};
        });
  }
  // Clears the hook so that jobs started by later tests do not call into a destroyed recorder.
  ~ViewsJobRecorder() { knowledge_index::jobs::set_job_work_for_tests(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Hands over the list and leaves it empty, so each case sees just the jobs since the previous
    // call.
    return std::exchange(jobs, {});
  }
};

TEST(KnowledgeRebuild, ConsentGuardsTheVisualModesAndTheModeChoosesTheJob) {
  ViewsWorld w;
  views_add_items(w, "note", "redbook-note", 1);
  ViewsJobRecorder recorder;
  // The first readiness check of a new catalog plans its own rebuild; afterwards, with
  // items in the catalog, it asks for none.
  ASSERT_TRUE(knowledge_index::jobs::ensure_catalog_ready_async(w.app, w.catalog.state));
  // Throws away what the readiness check recorded, so the first case below starts from an empty
  // list.
  recorder.take();

  const std::string full_refusal =
      "full rebuild may call the visual index model; pass includeVisualIndex=true after user confirmation";
  struct Case {
    Json payload;
    Result<Json> answer;
    std::vector<std::string> jobs;
  };
  // A null payload counts as a request without fields, hence a full rebuild without consent. Modes
  // are trimmed and lowercased before matching, so " Vectors " is reported as "vectors", and an
  // empty mode is refused instead of meaning full. A blank source id becomes null. "catalog" is
  // another name for full and drops the source: "s1" goes in, but the job is "full_rebuild:-".
  for (const auto& [payload, answer, jobs] : std::vector<Case>{
           {nullptr, fail(full_refusal), {}},
           {Json{{"includeVisualIndex", false}}, fail(full_refusal), {}},
           {Json{{"mode", "canonical_reparse"}},
            fail("canonical reparse may call the visual index model; pass includeVisualIndex=true after user "
                 "confirmation"),
            {}},
           {Json{{"mode", ""}}, fail("不支持的重建模式: ，可用值: full / fts / canonicalBlocks"), {}},
           {Json{{"mode", " Vectors "}}, fail("不支持的重建模式: vectors，可用值: full / fts / canonicalBlocks"), {}},
           {"full", fail("knowledge rebuild payload 无效: invalid type: string \"full\", expected struct "
                         "KnowledgeRebuildCatalogRequest"),
            {}},
           {Json{{"mode", "FTS"}, {"sourceId", "  "}},
            Json{{"mode", "fts"}, {"sourceId", nullptr}, {"success", true}, {"visualIndexIncluded", false}},
            {"fts_rebuild:-"}},
           {Json{{"mode", "canonicalBlocks"}, {"sourceId", "s1"}},
            Json{{"mode", "canonicalBlocks"}, {"sourceId", "s1"}, {"success", true}, {"visualIndexIncluded", false}},
            {"block_anchor_rebuild:s1"}},
           {Json{{"mode", "catalog"}, {"sourceId", "s1"}, {"includeVisualIndex", true}},
            Json{{"mode", "full"}, {"sourceId", nullptr}, {"success", true}, {"visualIndexIncluded", true},
                 {"visualIndexPolicy",
                  "uses the configured multimodal visual index model for images and scanned PDF pages"}},
            {"full_rebuild:-"}},
           {Json::array({"Canonical_Reparse", nullptr, true}),
            Json{{"mode", "canonicalReparse"}, {"sourceId", nullptr}, {"success", true},
                 {"visualIndexIncluded", true},
                 {"visualIndexPolicy",
                  "uses the configured multimodal visual index model for images and scanned PDF pages"}},
            {"canonical_reparse:-"}},
       }) {
    auto got = w.call("knowledge:rebuild-catalog", payload);
    if (answer) {
      ASSERT_TRUE(got) << payload << got.error();
      EXPECT_EQ(*got, *answer) << payload;
    } else {
      ASSERT_FALSE(got) << payload;
      EXPECT_EQ(got.error(), answer.error()) << payload;
    }
    // Checked for refusals too: a request turned down for consent, mode or type must not have
    // started a job.
    EXPECT_EQ(recorder.take(), jobs) << payload;
  }
  auto status = w.call("knowledge:get-index-status", "anything");
  ASSERT_TRUE(status) << status.error();
  // The jobs have already run on the calling thread, so none is pending. The count of 1 is the
  // note added at the start.
  EXPECT_EQ((*status)["isBuilding"], false);
  EXPECT_EQ((*status)["indexedCount"], 1);
}

}  // namespace
}  // namespace vantor::library
