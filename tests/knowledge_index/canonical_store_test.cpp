/*
 * Checks how parsed documents are written to and read from the canonical document table, and how
 * the visual units and evidence in their manifests follow along. A test builds a document with
 * make_document, turns it into a row with make_row, writes it with upsert_documents, then reads it
 * back through the load functions or by plain SQL over a separate connection. Each CatalogWorld
 * has its own temporary home, so no rows pass from one to another. The strict lookup,
 * load_cached_document, finds nothing until migration::mark_schema_current has run; the lenient
 * one, load_unchanged_cached_document, works without it.
 */
#include "knowledge_index/canonical_store.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "catalog_fixture.h"
#include "knowledge_index/migration.h"

namespace vantor::knowledge_index::canonical_store {
namespace {

using catalog_testing::CatalogWorld;
using document_parse::CanonicalDocument;

// The id joins source and relative path, so "s" and "a.md" give "s:a.md"; the SQL and the delete
// calls in the tests spell such ids out. The absolute path leaves the source out, so the same
// relative path in two sources gives the same absolute path.
CanonicalDocument make_document(const std::string& source, const std::string& relative,
                                std::optional<Json> manifest = std::nullopt) {
  CanonicalDocument document;
  document.document_id = source + ":" + relative;
  document.source_id = source;
  document.absolute_path = "/abs/" + relative;
  document.relative_path = relative;
  document.source_type = "markdown";
  document.title = relative;
  document.content_origin = "native";
  document.parser_info.strategy = "builtin";
  document.blocks.push_back({"paragraph", {"A"}, std::nullopt, 1, 1, "text of " + relative, "en", "native",
                             std::nullopt});
  document.visual_manifest = std::move(manifest);
  return document;
}

// Takes identity and parser fields from the document, so a strict lookup can match the row and
// give back an equal document. The confidence, authority and superseded values are there for the
// whole-row comparisons, which show a column that is lost or changed on the way. Times are text,
// and `updated` also turns up as the indexed_at of a visual unit.
CanonicalDocumentRow make_row(const CanonicalDocument& document, const std::string& hash = "h1",
                              const std::string& updated = "100") {
  CanonicalDocumentRow row;
  row.document_id = document.document_id;
  row.source_id = document.source_id;
  row.absolute_path = document.absolute_path;
  row.relative_path = document.relative_path;
  row.file_extension = "md";
  row.source_type = document.source_type;
  row.content_hash = hash;
  row.parser_name = document.parser_info.parser_name;
  row.parser_version = document.parser_info.parser_version;
  row.title = document.title;
  row.content_origin = document.content_origin;
  row.ocr_average_confidence = 0.5;
  row.authority_level = 3;
  row.is_superseded = true;
  row.canonical_json = document_parse::canonical_document_json_text(document);
  row.updated_at = updated;
  return row;
}

// An image manifest with one unit; `analysis` decides its status.
Json image_manifest(const std::string& unit, const Json& analysis, const Json& extra_source = Json::object()) {
  Json source = {{"unitId", unit}, {"unitKind", "image_file"}, {"contentHash", "c-" + unit}};
  // Keys in extra_source overwrite the defaults: passing unitKind "pdf_page" replaces
  // "image_file", and passing contentHash replaces the "c-" value made from the unit id.
  source.update(extra_source);
  return Json{{"schemaVersion", "vantor.visual_manifest.v1"}, {"source", source}, {"analysis", analysis}};
}

// The warning is what makes this a failure: the same mode with the warning "visual index is
// disabled" ends as metadata_only. The whole warning text, including the part after the colon, is
// stored as last_error.
Json failed_analysis() {
  return Json{{"processingMode", "metadata_only"}, {"warnings", {"visual model request failed: timeout"}}};
}

// Looks only at the file path, because world.db() would itself make the catalog ready and so
// create the file whose absence is checked.
TEST(CanonicalStore, EmptyWritesTouchNoDatabase) {
  CatalogWorld world;
  ASSERT_TRUE(upsert_documents(world.state, {}));
  ASSERT_TRUE(delete_documents_by_ids(world.state, {}));
  EXPECT_FALSE(std::filesystem::exists(world.catalog_file()));
}

TEST(CanonicalStore, UpsertReplacesByIdAndRowsReadBackUnchanged) {
  CatalogWorld world;
  auto first = make_row(make_document("s2", "b.md"));
  auto second = make_row(make_document("s1", "z.md"));
  auto third = make_row(make_document("s1", "a.md"));
  // The write order s2:b.md, s1:z.md, s1:a.md is the reverse of the order expected on reading, so
  // the load has to sort the rows.
  ASSERT_TRUE(upsert_documents(world.state, {first, second, third}));
  auto replaced = make_row(make_document("s1", "z.md"), "h2", "200");
  // Clearing the optional fields checks that a replacement also overwrites earlier values with
  // nothing, rather than keeping "md" and 0.5 from the first write.
  replaced.file_extension.reset();
  replaced.ocr_average_confidence.reset();
  replaced.is_superseded = false;
  ASSERT_TRUE(upsert_documents(world.state, {replaced}));

  auto all = load_document_rows(world.state, std::nullopt);
  ASSERT_TRUE(all) << all.error();
  // Four rows were written but `replaced` has the id s1:z.md, the same as `second`, so three
  // remain.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], third);
  EXPECT_EQ((*all)[1], replaced);
  EXPECT_EQ((*all)[2], first);
  // An unknown source is a success with an empty list, not an error.
  auto none = load_document_rows(world.state, std::string("missing"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto one = load_document_rows(world.state, std::string("s2"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);

  // An integer confidence reads back as a number; a text in it is a conversion error.
  world.db().exec("UPDATE knowledge_canonical_documents SET ocr_average_confidence = 2 WHERE source_id = 's2'");
  EXPECT_EQ(load_document_rows(world.state, std::string("s2"))->front().ocr_average_confidence, 2.0);
  world.db().exec("UPDATE knowledge_canonical_documents SET ocr_average_confidence = 'x' WHERE source_id = 's2'");
  // One unreadable row fails the whole load, even though the two rows of s1 can still be read.
  EXPECT_FALSE(load_document_rows(world.state, std::nullopt));
}

TEST(CanonicalStore, StrictLookupNeedsCurrentMarkersAndParserIdentity) {
  CatalogWorld world;
  auto document = make_document("s", "a.md");
  auto row = make_row(document);
  ASSERT_TRUE(upsert_documents(world.state, {row}));

  // A miss is a success that holds an empty optional, while a failed result means the lookup
  // itself went wrong. That is why both levels are checked here and a hit is unwrapped twice with
  // **.
  auto before = load_cached_document(world.state, row.absolute_path, "h1");
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->has_value());  // no version markers yet

  // Only the markers change here; the stored row stays as it was, and the same call now finds it.
  ASSERT_TRUE(migration::mark_schema_current(world.state));
  auto hit = load_cached_document(world.state, row.absolute_path, "h1");
  ASSERT_TRUE(hit) << hit.error();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ(**hit, document);
  EXPECT_FALSE(load_cached_document(world.state, row.absolute_path, "other")->has_value());

  // Changes the column but not the parser version inside canonical_json, so the strict lookup must
  // be judging by the column. The lenient lookup ignores the difference and still returns the
  // document.
  world.db().exec("UPDATE knowledge_canonical_documents SET parser_version = 'stage7'");
  EXPECT_FALSE(load_cached_document(world.state, row.absolute_path, "h1")->has_value());
  auto lenient = load_unchanged_cached_document(world.state, row.absolute_path, "h1");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_TRUE(lenient->has_value());
}

TEST(CanonicalStore, LenientLookupTakesLatestAndUnreadableJsonFailsBoth) {
  CatalogWorld world;
  auto older = make_document("s", "a.md");
  auto newer = make_document("s", "a.md");
  // A second id lets two rows with the same path and content hash exist side by side; with equal
  // ids one would replace the other.
  newer.document_id = "s:copy";
  newer.title = "newer";
  // The row with the later time, 300 against 200, is written first, so it can win only by its
  // updated_at and not by being the last one inserted.
  ASSERT_TRUE(upsert_documents(world.state, {make_row(newer, "h1", "300"), make_row(older, "h1", "200")}));
  auto latest = load_unchanged_cached_document(world.state, "/abs/a.md", "h1");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ((*latest)->title, "newer");

  // Without the markers the strict lookup would report a plain miss, and the broken JSON would not
  // show as an error below.
  ASSERT_TRUE(migration::mark_schema_current(world.state));
  world.db().exec("UPDATE knowledge_canonical_documents SET canonical_json = '{\"broken\"'");
  EXPECT_FALSE(load_unchanged_cached_document(world.state, "/abs/a.md", "h1"));
  EXPECT_FALSE(load_cached_document(world.state, "/abs/a.md", "h1"));
}

// A parsed document is stored compressed and reads back as written; one with a visual
// manifest stays text (the visual index's maintenance finds those by a text match), and
// so does the plain text an older build stored, which reads back all the same.
TEST(CanonicalStore, ParsedDocumentsAreStoredCompressedAndReadBackAsWritten) {
  CatalogWorld world;
  auto plain = make_document("s", "long.md");
  // A long run of one letter compresses well, which leaves plenty of room under the limit of a
  // quarter of the text size checked below.
  plain.blocks.front().text = std::string(4000, 'w') + " of a long paragraph";
  auto with_manifest = make_document("s", "photo.png", image_manifest("u1", failed_analysis()));
  const auto plain_row = make_row(plain);
  const auto manifest_row = make_row(with_manifest);
  ASSERT_TRUE(upsert_documents(world.state, {plain_row, manifest_row}));
  // SQLite keeps a storage type for each value rather than for the column, so one column can hold
  // a compressed blob in one row and text in the next.
  EXPECT_EQ(world.text("SELECT typeof(canonical_json) FROM knowledge_canonical_documents WHERE document_id = 's:long.md'"),
            "blob");
  EXPECT_LT(world.count("SELECT length(canonical_json) FROM knowledge_canonical_documents WHERE document_id = "
                        "'s:long.md'"),
            static_cast<std::int64_t>(plain_row.canonical_json.size() / 4));
  EXPECT_EQ(world.text("SELECT typeof(canonical_json) FROM knowledge_canonical_documents WHERE document_id = "
                       "'s:photo.png'"),
            "text");
  ASSERT_TRUE(migration::mark_schema_current(world.state));
  auto read = load_cached_document(world.state, plain.absolute_path, "h1");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, plain);
  auto rows = load_document_rows(world.state, std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  // The loaded canonical_json must equal the text that was written, so the compression stays
  // hidden from callers that compare or parse rows.
  EXPECT_EQ(*rows, (std::vector<CanonicalDocumentRow>{plain_row, manifest_row}));

  {
    // The block closes the connection before the store reads again, and the statement, declared
    // after the connection, is destroyed before it. Binding a string stores text and goes round
    // upsert_documents, which would have compressed it.
    auto db = world.db();
    SQLite::Statement older(db, "UPDATE knowledge_canonical_documents SET canonical_json = ?1 WHERE "
                                "document_id = 's:long.md'");
    older.bind(1, plain_row.canonical_json);
    older.exec();
  }
  EXPECT_EQ(**load_cached_document(world.state, plain.absolute_path, "h1"), plain);

  // A blob that cannot be unpacked must give an error that says so. Reporting a miss instead would
  // hide the damage from the caller.
  world.db().exec("UPDATE knowledge_canonical_documents SET canonical_json = X'28B52FFD0011' WHERE document_id = "
                  "'s:long.md'");
  auto damaged = load_cached_document(world.state, plain.absolute_path, "h1");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("damaged"), std::string::npos) << damaged.error();
}

TEST(CanonicalStore, DeletesAndReplaceTakeTheirVisualRowsAlong) {
  CatalogWorld world;
  auto a = make_row(make_document("s", "a.png", image_manifest("u-a", Json{{"processingMode", "visual_llm"}})));
  auto b = make_row(make_document("s", "b.png", image_manifest("u-b", Json{{"processingMode", "visual_llm"}})));
  auto c = make_row(make_document("t", "c.png", image_manifest("u-c", Json{{"processingMode", "visual_llm"}})));
  ASSERT_TRUE(upsert_documents(world.state, {a, b, c}));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_visual_units"), 3);

  // An id without a row, such as "nobody", does not fail the call, and the other ids in the list
  // are still deleted.
  ASSERT_TRUE(delete_documents_by_ids(world.state, {"s:a.png", "nobody"}));
  EXPECT_EQ(world.text("SELECT group_concat(unit_id) FROM knowledge_visual_units"), "u-b,u-c");
  ASSERT_TRUE(delete_documents_for_source(world.state, "s"));
  EXPECT_EQ(world.text("SELECT group_concat(document_id) FROM knowledge_canonical_documents"), "t:c.png");

  // An empty replace clears the documents of all sources, unlike an empty upsert, which does
  // nothing. The remaining document t:c.png and its unit must both go.
  ASSERT_TRUE(replace_documents(world.state, {}));
  for (const char* table : {"knowledge_canonical_documents", "knowledge_visual_units", "knowledge_visual_evidence"}) {
    EXPECT_EQ(world.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST(CanonicalStore, FailingVisualSyncLeavesEarlierRowsInPlace) {
  CatalogWorld world;
  auto old_row = make_row(make_document("s", "a.png", image_manifest("u-a", Json{{"processingMode", "visual_llm"}})));
  ASSERT_TRUE(upsert_documents(world.state, {old_row}));
  // The trigger belongs to the database and not to this short-lived connection, so it also fires
  // for the connection the store opens. It refuses only the unit u-bad, so the rest of the batch
  // has nothing to stop it.
  world.db().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON knowledge_visual_units WHEN NEW.unit_id = 'u-bad' "
      "BEGIN SELECT RAISE(ABORT, 'unit refused'); END");
  // Has the id of the row already stored, with a new hash and a new unit. If the batch were not
  // undone as a whole, the last check would see h2 or u-new instead of "h1|u-a".
  auto new_row = make_row(make_document("s", "a.png", image_manifest("u-new", Json::object())), "h2", "200");
  auto bad_row = make_row(make_document("s", "b.png", image_manifest("u-bad", Json::object())));
  auto result = upsert_documents(world.state, {new_row, bad_row});
  ASSERT_FALSE(result);
  // The text given to RAISE reaches the caller unchanged.
  EXPECT_EQ(result.error().message(), "unit refused");
  EXPECT_EQ(world.text("SELECT content_hash || '|' || (SELECT group_concat(unit_id) FROM knowledge_visual_units)"
                       " FROM knowledge_canonical_documents"),
            "h1|u-a");
}

TEST(VisualUnits, StatusFollowsAnalysisAndWarnings) {
  // `retry` is the count expected after a single write: 1 for a failed unit and 0 for the others.
  struct Case {
    const char* name;
    Json analysis;
    const char* status;
    std::int64_t retry;
  };
  // The mode visual_llm wins over a failure warning. Otherwise a known failure text makes the unit
  // failed, whatever its letter case and even with no mode given. Warnings that are not text are
  // skipped, so in the last case the 7 is passed over and the text after it decides.
  const Case cases[] = {
      {"model-made despite warning",
       {{"processingMode", "visual_llm"}, {"warnings", {"visual model request failed: x"}}}, "indexed", 0},
      {"request failed", failed_analysis(), "failed", 1},
      {"disabled", {{"processingMode", "metadata_only"}, {"warnings", {"visual index is disabled"}}},
       "metadata_only", 0},
      {"other mode, no warning", {{"processingMode", "ocr"}}, "metadata_only", 0},
      {"letter case", {{"warnings", {"Visual Payload Preparation Failed"}}}, "failed", 1},
      {"first text warning", {{"warnings", {7, "visual model returned a non-object manifest"}}}, "failed", 1},
  };
  for (const auto& test : cases) {
    // Every case uses the unit id "u", so a shared catalog would carry the retry count of one
    // failed case into the next.
    CatalogWorld world;
    auto row = make_row(make_document("s", "a.png", image_manifest("u", test.analysis)));
    ASSERT_TRUE(upsert_documents(world.state, {row})) << test.name;
    EXPECT_EQ(world.text("SELECT status || '|' || retry_count FROM knowledge_visual_units"),
              std::string(test.status) + "|" + std::to_string(test.retry))
        << test.name;
  }
}

// A failed unit is given a due time that moves further away with each failure in a row, and an
// outcome other than failure clears both the count and the time.
TEST(VisualUnits, FailuresBackOffAcrossReparsesAndResetOnOtherOutcomes) {
  CatalogWorld world;
  auto failing = make_row(make_document("s", "a.png", image_manifest("u", failed_analysis())));
  // Clock readings before and after the write enclose the moment the store used, so the due time
  // can be checked without knowing that moment exactly.
  const std::int64_t before = now_i64();
  ASSERT_TRUE(upsert_documents(world.state, {failing}));
  // The due time is stored as text in milliseconds, hence the conversion here and the CAST in the
  // later query.
  const std::int64_t due = std::stoll(world.text("SELECT next_retry_at FROM knowledge_visual_units"));
  EXPECT_GE(due, before + 300000);
  EXPECT_LE(due, now_i64() + 300000);
  EXPECT_EQ(world.text("SELECT last_error FROM knowledge_visual_units"), "visual model request failed: timeout");
  auto next = next_visual_retry_at(world.state);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, due);

  // The first failure and these three make four, although the document and its hash never change.
  // The fourth failure reaches the longest delay, 21600000 ms or six hours.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(upsert_documents(world.state, {failing}));
  EXPECT_EQ(world.count("SELECT retry_count FROM knowledge_visual_units"), 4);
  EXPECT_GE(world.count("SELECT CAST(next_retry_at AS INTEGER) FROM knowledge_visual_units"),
            before + 21600000);

  auto disabled = make_row(make_document(
      "s", "a.png",
      image_manifest("u", Json{{"processingMode", "metadata_only"}, {"warnings", {"visual index is disabled"}}})));
  ASSERT_TRUE(upsert_documents(world.state, {disabled}));
  // Joining text with NULL gives NULL in SQLite, so without COALESCE a cleared due time would
  // blank out the whole result.
  EXPECT_EQ(world.text("SELECT status || '|' || retry_count || '|' || COALESCE(next_retry_at, 'null')"
                       " FROM knowledge_visual_units"),
            "metadata_only|0|null");

  // A count of 0 gets the same five minutes as a first failure, and counts beyond the last step
  // stay at six hours, as 9 does here.
  EXPECT_EQ(visual_retry_delay_ms(0), 300000);
  EXPECT_EQ(visual_retry_delay_ms(2), 900000);
  EXPECT_EQ(visual_retry_delay_ms(3), 3600000);
  EXPECT_EQ(visual_retry_delay_ms(9), 21600000);
}

TEST(VisualUnits, PdfPagesEvidenceAndDuplicates) {
  CatalogWorld world;
  Json page = image_manifest("p1", Json{{"processingMode", "visual_llm"}, {"provider", "p"}, {"configSignature", "sig"}},
                             Json{{"unitKind", "pdf_page"}, {"pageNumber", 1}, {"pageCount", 2}});
  // The three blocks cover the label and id rules. f1 has a title that is not text, so its label
  // is null and its kind is not used instead. f2 has no title at all, so its kind "scene" becomes
  // the label, and its missing text is stored as an empty string. The third has a numeric id and
  // is dropped.
  page["factBlocks"] = Json::array({
      Json{{"id", "f1"}, {"title", 7}, {"kind", "scene"}, {"bbox", nullptr}, {"text", "hello"}},
      Json{{"id", "f2"}, {"kind", "scene"}, {"bbox", {1, 2}}},
      Json{{"id", 3}, {"title", "no text id"}},
  });
  // The first projection with a text id that names a block wins. Id 5 is passed over although it
  // names f1 first, proj-a then takes f1 and f2, and proj-b comes too late to change f1.
  page["retrievalProjection"] = Json::array({
      Json{{"id", 5}, {"evidenceIds", {"f1"}}},
      Json{{"id", "proj-a"}, {"evidenceIds", {"f1", "f2"}}},
      Json{{"id", "proj-b"}, {"evidenceIds", {"f1"}}},
  });
  // A page number that is not whole is stored as NULL, but the unit itself is kept.
  Json odd_page = image_manifest("p2", Json::object(), Json{{"unitKind", "pdf_page"}, {"pageNumber", 2.5}});
  Json container = {{"schemaVersion", "vantor.visual_manifest.v1"}, {"pages", {page, odd_page}}};
  auto pdf = make_row(make_document("s", "scan.pdf", container));
  // A second document whose unit is physically the first page again.
  auto twin = make_row(make_document("s", "twin.pdf",
                                     Json{{"pages", {image_manifest("p1-again", Json::object(),
                                                                    Json{{"unitKind", "pdf_page"},
                                                                         {"pageNumber", 1},
                                                                         {"contentHash", "c-p1"},
                                                                         {"absolutePath", "/abs/scan.pdf"}})}}}));
  // An empty page list is accepted and yields no units.
  auto empty_pages = make_row(make_document("s", "empty.pdf", Json{{"pages", Json::array()}}));
  ASSERT_TRUE(upsert_documents(world.state, {pdf, twin, empty_pages}));

  // There is no row p1-again: the twin shares path, page number and content hash "c-p1" with p1,
  // so it is treated as the same unit despite its own id.
  EXPECT_EQ(world.text("SELECT group_concat(unit_id || ':' || COALESCE(page_number, 'null') || ':' || status, ' ')"
                       " FROM (SELECT * FROM knowledge_visual_units ORDER BY unit_id)"),
            "p1:1:indexed p2:null:metadata_only");
  // The trailing 100 is indexed_at, which comes from the updated_at of the document row.
  EXPECT_EQ(world.text("SELECT provider || config_signature || indexed_at FROM knowledge_visual_units"
                       " WHERE unit_id = 'p1'"),
            "psig100");
  // Evidence ids carry the unit id in front, so f1 of page p1 becomes "p1:f1" and equal block ids
  // on different pages do not collide.
  EXPECT_EQ(world.text("SELECT group_concat(evidence_id || '|' || COALESCE(projection_id, 'null') || '|' ||"
                       " COALESCE(label, 'null') || '|' || COALESCE(bbox_json, 'null') || '|' || text, ' ')"
                       " FROM (SELECT * FROM knowledge_visual_evidence ORDER BY evidence_id)"),
            "p1:f1|proj-a|null|null|hello p1:f2|proj-a|scene|[1,2]|");

  auto gates = load_visual_retry_gates(world.state);
  ASSERT_TRUE(gates) << gates.error();
  // Both units have a gate though neither has failed, so the map is not limited to units waiting
  // for a retry.
  ASSERT_EQ(gates->size(), 2u);
  EXPECT_EQ(gates->at("p1").config_signature, "sig");
}

TEST(VisualUnits, SummaryCountsRetryReadinessAndNextDueTime) {
  CatalogWorld world;
  auto empty = visual_status_summary(world.state);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->total_units, 0);
  EXPECT_FALSE(empty->last_attempted_at);
  // An empty optional inside a success means that nothing is due; value() would throw if the query
  // itself had failed.
  EXPECT_FALSE(next_visual_retry_at(world.state).value());

  // unit_sql sets neither due time nor last attempt, so u1 stays failed with a NULL due time while
  // u2 gets one far in the future.
  world.db().exec(catalog_testing::unit_sql("s", "u1", "failed") + catalog_testing::unit_sql("s", "u2", "failed") +
                  catalog_testing::unit_sql("s", "u3", "indexed") +
                  "UPDATE knowledge_visual_units SET next_retry_at = '99999999999999' WHERE unit_id = 'u2';"
                  "UPDATE knowledge_visual_units SET last_attempted_at = '5' WHERE unit_id = 'u3';");
  auto summary = visual_status_summary(world.state);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->failed_units, 2);
  EXPECT_EQ(summary->retry_ready_units, 1);  // NULL due time counts as ready
  EXPECT_EQ(summary->retry_deferred_units, 1);
  // The time comes from u3, which is indexed, so the last attempt is taken over all units and not
  // just the failed ones.
  EXPECT_EQ(summary->last_attempted_at, "5");
  // u1 has no due time and is left out, so the time of u2 is the earliest.
  EXPECT_EQ(next_visual_retry_at(world.state).value(), 99999999999999);
}

}  // namespace
}  // namespace vantor::knowledge_index::canonical_store
