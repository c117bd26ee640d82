/*
 * Keeps the item and file rows of the catalog database and builds the pages that list them. Writes
 * bind an item summary and its file rows to prepared upserts, inside a transaction that this code
 * opens or the caller already holds. Reads go the other way: a filter shared by count and listing
 * picks the rows, `row_to_summary` turns them into summaries, and later queries add the index
 * status and, for a search, where the text was found. Items belong to the active space, which is
 * looked up per operation, while file rows are tied to items by id only. Document blocks and
 * visual units are only read here, joined through their `source_id`, which equals the item id.
 */
#include "knowledge_index/catalog.h"

#include <algorithm>
#include <set>
#include <span>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/statement_binding.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::knowledge_index::catalog {

namespace {

// Upper bound of the clamp in `list_page_from_connection`; it also bounds the follow-up queries,
// since those run once per listed item.
constexpr std::uint64_t kMaxPageLimit = 200;
// Limits only the excerpt cut from a block's text. A summary or title stored in a unit's manifest
// is passed on at full length.
constexpr std::size_t kVisualSummaryChars = 180;

// An absent value becomes JSON null instead of a missing key, so the objects built below have the
// same keys for every item.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The lambda returns the id by value, so the caller holds its own copy after the store access has
// ended.
Result<std::string> active_space_id(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.active_space_id; });
}

// "[]" is both the text of an empty list and the fallback, so the column gets an array that
// `decode_json_list` can read back.
std::string list_json(const std::vector<std::string>& list) {
  return dump_compact_or(Json(list), "[]");
}

// Runs a write that throws database exceptions and turns them into their message.
template <typename F>
Result<void> guarded(F&& work) {
  try {
    return work();
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// For statements whose single parameter is ?1. Database exceptions are not caught here; they
// travel on to whoever runs the transaction.
void run_with_text(SQLite::Database& db, const char* sql, const std::string& value) {
  SQLite::Statement statement(db, sql);
  statement.bind(1, value);
  statement.exec();
}

// The parameter numbers follow the column list and must agree with `bind_summary`; a new column
// needs a change in the column list, the values, the update part and the binding. The update part
// also sets `workspace_id`, so writing an item whose id is stored under another space moves it
// instead of failing.
constexpr const char* kUpsertItemSql = R"sql(
INSERT INTO knowledge_items (
  item_id, workspace_id, kind, note_type, capture_kind, title, author, author_id, author_url,
  site_name, source_url, folder_path, root_path, cover_url, thumbnail_url, preview_text, scope,
  owner_type, owner_id, created_at, updated_at, language, has_video, has_transcript, tags_json,
  status, item_hash, indexed_at, sample_files_json, file_count)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,
        ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30)
ON CONFLICT(item_id) DO UPDATE SET
  workspace_id = excluded.workspace_id, kind = excluded.kind, note_type = excluded.note_type,
  capture_kind = excluded.capture_kind, title = excluded.title, author = excluded.author,
  author_id = excluded.author_id, author_url = excluded.author_url, site_name = excluded.site_name,
  source_url = excluded.source_url, folder_path = excluded.folder_path, root_path = excluded.root_path,
  cover_url = excluded.cover_url, thumbnail_url = excluded.thumbnail_url,
  preview_text = excluded.preview_text, scope = excluded.scope, owner_type = excluded.owner_type,
  owner_id = excluded.owner_id, created_at = excluded.created_at, updated_at = excluded.updated_at,
  language = excluded.language, has_video = excluded.has_video,
  has_transcript = excluded.has_transcript, tags_json = excluded.tags_json, status = excluded.status,
  item_hash = excluded.item_hash, indexed_at = excluded.indexed_at,
  sample_files_json = excluded.sample_files_json, file_count = excluded.file_count
)sql";

// A path has one row and therefore one owner: writing a path that is stored for another item hands
// it to the new `item_id`.
constexpr const char* kUpsertFileSql = R"sql(
INSERT INTO knowledge_files (file_path, item_id, size_bytes, mtime_ms, content_hash, role)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT(file_path) DO UPDATE SET
  item_id = excluded.item_id, size_bytes = excluded.size_bytes, mtime_ms = excluded.mtime_ms,
  content_hash = excluded.content_hash, role = excluded.role
)sql";

// Binds all thirty parameters on each call. SQLite keeps old bindings across a reset, so a skipped
// one would carry the previous item's value into the next row.
void bind_summary(SQLite::Statement& statement, const KnowledgeCatalogSummary& s, const std::string& space_id) {
  statement.bind(1, s.item_id);
  statement.bind(2, space_id);
  statement.bind(3, s.kind);
  bind_optional_value(statement, 4, s.note_type);
  bind_optional_value(statement, 5, s.capture_kind);
  statement.bind(6, s.title);
  statement.bind(7, s.author);
  bind_optional_value(statement, 8, s.author_id);
  bind_optional_value(statement, 9, s.author_url);
  bind_optional_value(statement, 10, s.site_name);
  bind_optional_value(statement, 11, s.source_url);
  bind_optional_value(statement, 12, s.folder_path);
  bind_optional_value(statement, 13, s.root_path);
  bind_optional_value(statement, 14, s.cover_url);
  bind_optional_value(statement, 15, s.thumbnail_url);
  statement.bind(16, s.preview_text);
  statement.bind(17, s.scope);
  bind_optional_value(statement, 18, s.owner_type);
  bind_optional_value(statement, 19, s.owner_id);
  statement.bind(20, s.created_at);
  statement.bind(21, s.updated_at);
  bind_optional_value(statement, 22, s.language);
  statement.bind(23, s.has_video ? 1 : 0);
  statement.bind(24, s.has_transcript ? 1 : 0);
  // The list text is a temporary; SQLiteCpp's `bind` copies strings, so it need not live until the
  // statement runs.
  statement.bind(25, list_json(s.tags));
  bind_optional_value(statement, 26, s.status);
  statement.bind(27, s.item_hash);
  // `indexed_at` is the moment of binding, not a value of the summary, and `row_to_summary` does
  // not read it back.
  statement.bind(28, now_iso());
  statement.bind(29, list_json(s.sample_files));
  statement.bind(30, s.file_count);
}

}  // namespace

// The search text's own "%", "_" and backslash are escaped in the pattern, so the text is
// matched literally.
#define VANTOR_LIKE(column) "lower(" column ") LIKE ?3 ESCAPE '\\'"
// Takes ?1 as the space, ?2 as the kind and ?3 as the LIKE pattern; a NULL in ?2 or ?3 switches
// that condition off. Numbered parameters let one bound pattern serve every comparison. Blocks and
// units are tested with EXISTS rather than a join, so an item with five matching blocks is still
// one row and COUNT(*) counts items. Statements that append to this text must number their own
// parameters from ?4.
const char* const kPageFilterSql =
    " workspace_id = ?1 AND (?2 IS NULL OR kind = ?2) AND (?3 IS NULL"
    " OR " VANTOR_LIKE("COALESCE(title, '')") " OR " VANTOR_LIKE("COALESCE(author, '')")
    " OR " VANTOR_LIKE("COALESCE(author_id, '')") " OR " VANTOR_LIKE("COALESCE(author_url, '')")
    " OR " VANTOR_LIKE("COALESCE(site_name, '')") " OR " VANTOR_LIKE("COALESCE(source_url, '')")
    " OR " VANTOR_LIKE("COALESCE(root_path, '')") " OR " VANTOR_LIKE("COALESCE(preview_text, '')")
    " OR " VANTOR_LIKE("COALESCE(tags_json, '')") " OR " VANTOR_LIKE("COALESCE(sample_files_json, '')")
    " OR EXISTS (SELECT 1 FROM knowledge_document_blocks AS b WHERE b.source_id = knowledge_items.item_id AND ("
    VANTOR_LIKE("b.text") " OR " VANTOR_LIKE("b.normalized_text") " OR " VANTOR_LIKE("COALESCE(b.title, '')")
    " OR " VANTOR_LIKE("b.relative_path") "))"
    " OR EXISTS (SELECT 1 FROM knowledge_visual_units AS u WHERE u.source_id = knowledge_items.item_id AND ("
    VANTOR_LIKE("u.relative_path") " OR " VANTOR_LIKE("u.manifest_json") ")))";
#undef VANTOR_LIKE

namespace {

constexpr const char* kBlockCountSql = "SELECT COUNT(*) FROM knowledge_document_blocks WHERE source_id = ?1";
// Yields the distinct statuses other than "indexed", in lower case. No row means that the item has
// no units or that they are all indexed.
constexpr const char* kOpenVisualStatusSql =
    "SELECT DISTINCT lower(status) FROM knowledge_visual_units WHERE source_id = ?1 "
    "AND lower(status) <> 'indexed' ORDER BY 1 ASC";
// Picks one block per item: blocks from visual content come first, then the lowest `block_index`
// wins. The LEFT JOIN keeps plain text blocks, whose unit columns are then NULL. `set_block_match`
// reads the columns by position, so their order matters. In a raw string '\' is one backslash, the
// same escape character that `search_pattern` writes.
constexpr const char* kBlockMatchSql = R"sql(
SELECT b.text, b.relative_path, b.page, b.visual_unit_id, b.evidence_refs_json,
       json_extract(u.manifest_json, '$.summary.short'), json_extract(u.manifest_json, '$.summary.title'),
       u.unit_kind, u.absolute_path
FROM knowledge_document_blocks AS b
LEFT JOIN knowledge_visual_units AS u ON u.unit_id = b.visual_unit_id
WHERE b.source_id = ?1
  AND (lower(b.text) LIKE ?2 ESCAPE '\' OR lower(b.normalized_text) LIKE ?2 ESCAPE '\'
       OR lower(COALESCE(b.title, '')) LIKE ?2 ESCAPE '\' OR lower(b.relative_path) LIKE ?2 ESCAPE '\')
ORDER BY CASE WHEN b.content_origin = 'visual_llm' OR b.visual_unit_id IS NOT NULL THEN 0 ELSE 1 END,
         b.block_index ASC
LIMIT 1
)sql";
// The fallback for items without a matching block: it prefers an indexed unit, then the most
// recently updated one. Its columns are read by position in `set_unit_match` and are not the same
// as those of the block query.
constexpr const char* kUnitMatchSql = R"sql(
SELECT relative_path, page_number, unit_id,
       json_extract(manifest_json, '$.summary.short'), json_extract(manifest_json, '$.summary.title'),
       unit_kind, absolute_path
FROM knowledge_visual_units
WHERE source_id = ?1
  AND (lower(relative_path) LIKE ?2 ESCAPE '\' OR lower(manifest_json) LIKE ?2 ESCAPE '\')
ORDER BY CASE WHEN status = 'indexed' THEN 0 ELSE 1 END, updated_at DESC
LIMIT 1
)sql";

// An absent or unknown sort gives newest update first. The caller's text is only compared and
// never becomes part of the SQL. `item_id` is unique and breaks ties, so rows with equal titles or
// times keep a fixed order and paging by offset does not repeat or skip them while the table is
// unchanged.
const char* order_sql(const std::optional<std::string>& sort) {
  if (sort == "title-asc") return "title COLLATE NOCASE ASC, item_id ASC";
  if (sort == "created-desc") return "created_at DESC, item_id DESC";
  return "updated_at DESC, item_id DESC";
}

// A cursor is the decimal number of rows already delivered. A missing, unreadable, zero or
// negative one starts at the first row instead of failing.
std::int64_t page_offset(const std::optional<std::string>& cursor) {
  if (!cursor) return 0;
  auto value = parse_i64_decimal(trim_text(*cursor));
  return value && *value > 0 ? *value : 0;
}

// "%", then the lower-cased search text with LIKE's special characters escaped, then "%".
std::optional<std::string> search_pattern(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  std::string_view trimmed = trim_text(*search);
  // Blank text counts as no search. Without this check it would give the pattern "%%", which
  // matches any text, and the page would run its search queries for nothing.
  if (trimmed.empty()) return std::nullopt;
  std::string pattern = "%";
  for (char c : http_utils::text::unicode_lower(trimmed)) {
    // Going byte by byte is sound for UTF-8, because these three ASCII characters never occur
    // inside a multi-byte sequence. The search text `50%_A` becomes `%50\%\_a%`.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// Absent, blank and "all" mean no filter and reach the SQL as NULL. Other text is trimmed but
// keeps its case, since the filter compares it with `kind` exactly.
std::optional<std::string> kind_filter(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  std::string_view trimmed = trim_text(*kind);
  if (trimmed.empty() || trimmed == "all") return std::nullopt;
  return std::string(trimmed);
}

// A summary text that is present and not blank, kept as stored.
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

// Rebuilds the text with one space between pieces, so line breaks in a block do not reach the
// one-line summary. Cutting comes after joining, so the limit applies to the text as shown.
std::string collapsed_excerpt(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_unicode_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return std::string(take_chars(joined, kVisualSummaryChars));
}

// Derives the status from two queries and expects both statements to be prepared by the caller,
// who reuses them for the whole page. Each is reset before binding, because SQLite refuses to bind
// a statement that is still in the middle of its rows.
Result<void> set_wander_status(SQLite::Statement& block_count, SQLite::Statement& open_statuses,
                               KnowledgeCatalogSummary& item) {
  block_count.reset();
  block_count.bind(1, item.item_id);
  // COUNT(*) without grouping returns exactly one row, even for an unknown item, so the result of
  // the step needs no check.
  block_count.executeStep();
  const std::int64_t blocks = block_count.getColumn(0).getInt64();
  open_statuses.reset();
  open_statuses.bind(1, item.item_id);
  bool any_open = false;
  bool failed = false;
  while (open_statuses.executeStep()) {
    auto status = column_text(open_statuses, 0);
    if (!status) return fail(status.error());
    any_open = true;
    // Any other open status only sets `any_open`, which is reported as work still under way.
    if (*status == "metadata_only" || *status == "failed") failed = true;
  }
  item.ready_for_wander = true;
  // The order of the tests is the priority. One failed unit gives "failed" even if others are
  // still open and blocks exist; open units without a failure give "indexing"; with no open unit,
  // zero blocks give "not_indexed" and one or more give "ready".
  item.wander_index_status = failed ? "failed" : any_open ? "indexing" : blocks == 0 ? "not_indexed" : "ready";
  return {};
}

// Fills the search fields of one item from its best matching block. Finding none is a success that
// leaves the item untouched, which is how `list_page_from_connection` knows to try
// `set_unit_match`.
Result<void> set_block_match(SQLite::Statement& match, const std::string& pattern, KnowledgeCatalogSummary& item) {
  match.reset();
  match.bind(1, item.item_id);
  match.bind(2, pattern);
  if (!match.executeStep()) return {};
  auto text = column_text(match, 0);
  auto path = column_text(match, 1);
  auto page = column_optional_int(match, 2);
  auto unit_id = column_optional_text(match, 3);
  auto refs = column_text(match, 4);
  auto short_text = column_optional_text(match, 5);
  auto title = column_optional_text(match, 6);
  auto unit_kind = column_optional_text(match, 7);
  auto unit_path = column_optional_text(match, 8);
  // The columns are checked together before the first assignment, so a read error leaves the item
  // as it was.
  if (auto error = first_error(text, path, page, unit_id, refs, short_text, title, unit_kind, unit_path)) {
    return fail(*error);
  }
  // The summary is the first of these that is not blank: the manifest's short summary, its title,
  // an excerpt of the block. It is set in each case, even if the excerpt is empty, and so marks
  // the item as matched.
  auto summary = non_blank(std::move(*short_text));
  if (!summary) summary = non_blank(std::move(*title));
  item.visual_search_summary = summary ? std::move(*summary) : collapsed_excerpt(*text);
  item.visual_search_path = std::move(*path);
  item.visual_search_page = *page;
  item.visual_search_unit_id = std::move(*unit_id);
  item.visual_search_evidence_refs = decode_json_list(std::move(*refs));
  // Without a joined unit `unit_kind` is empty and compares unequal. For kinds other than
  // "image_file" the thumbnail path stays as it was.
  if (*unit_kind == "image_file") item.visual_search_thumbnail_path = std::move(*unit_path);
  return {};
}

// Works like `set_block_match`, but on the unit itself, for text found only in the unit's path or
// manifest.
Result<void> set_unit_match(SQLite::Statement& match, const std::string& pattern, KnowledgeCatalogSummary& item) {
  match.reset();
  match.bind(1, item.item_id);
  match.bind(2, pattern);
  if (!match.executeStep()) return {};
  auto path = column_text(match, 0);
  auto page = column_optional_int(match, 1);
  auto unit_id = column_text(match, 2);
  auto short_text = column_optional_text(match, 3);
  auto title = column_optional_text(match, 4);
  auto unit_kind = column_text(match, 5);
  auto unit_path = column_text(match, 6);
  if (auto error = first_error(path, page, unit_id, short_text, title, unit_kind, unit_path)) {
    return fail(*error);
  }
  auto summary = non_blank(std::move(*short_text));
  // There is no block text to cut an excerpt from here, so the summary stays absent when both
  // manifest texts are blank, although path, page and unit id are still set.
  item.visual_search_summary = summary ? std::move(summary) : non_blank(std::move(*title));
  item.visual_search_path = std::move(*path);
  item.visual_search_page = *page;
  item.visual_search_unit_id = std::move(*unit_id);
  // This query selects no evidence references, so the list is emptied rather than left with
  // anything from before.
  item.visual_search_evidence_refs.clear();
  if (*unit_kind == "image_file") item.visual_search_thumbnail_path = std::move(*unit_path);
  return {};
}

}  // namespace

// The wander and visual search values are not columns of the item table. They hold what
// `list_page_from_connection` computed, and the visual search ones keep their defaults when the
// page was listed without a search.
Json KnowledgeCatalogSummary::to_json() const {
  return Json{{"itemId", item_id},
              {"kind", kind},
              {"noteType", optional_text(note_type)},
              {"captureKind", optional_text(capture_kind)},
              {"title", title},
              {"author", author},
              {"authorId", optional_text(author_id)},
              {"authorUrl", optional_text(author_url)},
              {"siteName", optional_text(site_name)},
              {"sourceUrl", optional_text(source_url)},
              {"folderPath", optional_text(folder_path)},
              {"rootPath", optional_text(root_path)},
              {"coverUrl", optional_text(cover_url)},
              {"thumbnailUrl", optional_text(thumbnail_url)},
              {"previewText", preview_text},
              {"scope", scope},
              {"ownerType", optional_text(owner_type)},
              {"ownerId", optional_text(owner_id)},
              {"createdAt", created_at},
              {"updatedAt", updated_at},
              {"language", optional_text(language)},
              {"hasVideo", has_video},
              {"hasTranscript", has_transcript},
              {"tags", tags},
              {"status", optional_text(status)},
              {"sampleFiles", sample_files},
              {"fileCount", file_count},
              {"itemHash", item_hash},
              {"readyForWander", ready_for_wander},
              {"wanderIndexStatus", optional_text(wander_index_status)},
              {"visualSearchSummary", optional_text(visual_search_summary)},
              {"visualSearchPath", optional_text(visual_search_path)},
              {"visualSearchPage", visual_search_page ? Json(*visual_search_page) : Json(nullptr)},
              {"visualSearchUnitId", optional_text(visual_search_unit_id)},
              {"visualSearchEvidenceRefs", visual_search_evidence_refs},
              {"visualSearchThumbnailPath", optional_text(visual_search_thumbnail_path)}};
}

Json KnowledgeCatalogPage::to_json() const {
  // Starting from an explicit array and object makes an empty page serialise as [] and {} instead
  // of null.
  Json item_values = Json::array();
  for (const auto& item : items) item_values.push_back(item.to_json());
  Json counts = Json::object();
  for (const auto& [kind, count] : kind_counts) counts[kind] = count;
  return Json{{"items", std::move(item_values)},
              {"nextCursor", optional_text(next_cursor)},
              {"total", total},
              {"kindCounts", std::move(counts)}};
}

Result<std::int64_t> count_items(const AppState& state) {
  auto db = reused_catalog_connection(state);
  if (!db) return fail(db.error());
  auto space = active_space_id(state);
  if (!space) return fail(space.error());
  try {
    SQLite::Statement count(**db, "SELECT COUNT(*) FROM knowledge_items WHERE workspace_id = ?1");
    count.bind(1, *space);
    count.executeStep();
    return count.getColumn(0).getInt64();
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Both deletes run in one transaction, so the file rows cannot vanish while the item row stays
// because of an error in between.
Result<void> delete_item(const AppState& state, const std::string& item_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&] { return delete_item_in(**db, state, item_id); });
}

// For a caller that already holds a transaction. The space is looked up before the first delete,
// so a failure there changes nothing. An unknown id deletes no row and succeeds.
Result<void> delete_item_in(SQLite::Database& db, const AppState& state, const std::string& item_id) {
  auto space = active_space_id(state);
  if (!space) return fail(space.error());
  // File rows carry no space: they go by item id alone.
  run_with_text(db, "DELETE FROM knowledge_files WHERE item_id = ?1", item_id);
  SQLite::Statement remove(db, "DELETE FROM knowledge_items WHERE workspace_id = ?1 AND item_id = ?2");
  remove.bind(1, *space);
  remove.bind(2, item_id);
  remove.exec();
  return {};
}

namespace {

// Writes the items into `space` (moving items of another space), replaces all file rows
// and drops the space's items that no file row names, in the caller's transaction. The
// items of `left_alone` keep their rows and file rows as they are.
void write_summaries_into_space(SQLite::Database& db, const std::string& space,
                                const std::vector<KnowledgeCatalogSummary>& summaries,
                                const std::vector<KnowledgeFileRow>& files, const std::set<std::string>& left_alone) {
  // Prepared once and run for each item; without the reset after each run the next bind would
  // fail. If an id occurs twice in the list, the later summary overwrites the earlier one.
  SQLite::Statement upsert_item(db, kUpsertItemSql);
  for (const auto& summary : summaries) {
    if (left_alone.contains(summary.item_id)) continue;
    bind_summary(upsert_item, summary, space);
    upsert_item.exec();
    upsert_item.reset();
  }
  // The set travels as one JSON parameter that json_each turns into rows, so the SQL stays the
  // same for any size. With {"a", "b"} the parameter is ["a","b"]. With an empty set it is [], NOT
  // IN holds for each row, and the whole file table is cleared.
  run_with_text(db, "DELETE FROM knowledge_files WHERE item_id NOT IN (SELECT value FROM json_each(?1))",
                dump_compact(Json(left_alone)));
  // The new file rows have to be in place before the closing delete, which looks them up. Run
  // earlier, it would find the table just cleared and drop the items written above.
  SQLite::Statement upsert_file(db, kUpsertFileSql);
  for (const auto& file : files) {
    if (left_alone.contains(file.item_id)) continue;
    upsert_file.bind(1, file.file_path);
    upsert_file.bind(2, file.item_id);
    upsert_file.bind(3, file.size_bytes);
    upsert_file.bind(4, file.mtime_ms);
    upsert_file.bind(5, file.content_hash);
    upsert_file.bind(6, file.role);
    upsert_file.exec();
    upsert_file.reset();
  }
  // An item of this space lives only while a file row names it.
  run_with_text(db,
                "DELETE FROM knowledge_items WHERE workspace_id = ?1 "
                "AND item_id NOT IN (SELECT item_id FROM knowledge_files)",
                space);
}

}  // namespace

// Makes `summaries` the content of the active space, apart from the items in `left_alone`, on the
// caller's transaction. Stored A, B and C with summaries {A} and `left_alone` {C} end as A and C.
// The delete comes first so that B goes even if a row in `files` still names it;
// `upsert_summaries`, which lacks this step, would keep B in that case.
Result<void> replace_catalog_in(SQLite::Database& db, const AppState& state,
                                const std::vector<KnowledgeCatalogSummary>& summaries,
                                const std::vector<KnowledgeFileRow>& files, const std::set<std::string>& left_alone) {
  auto space = active_space_id(state);
  if (!space) return fail(space.error());
  SQLite::Statement remove(db,
                           "DELETE FROM knowledge_items WHERE workspace_id = ?1 "
                           "AND item_id NOT IN (SELECT value FROM json_each(?2))");
  remove.bind(1, *space);
  remove.bind(2, dump_compact(Json(left_alone)));
  remove.exec();
  write_summaries_into_space(db, *space, summaries, files, left_alone);
  return {};
}

Result<void> upsert_item(const AppState& state, const KnowledgeCatalogSummary& summary,
                         const std::vector<KnowledgeFileRow>& files) {
  // The span only views the caller's summary, which outlives this call, so nothing is copied.
  return upsert_items(state, std::span(&summary, 1), files);
}

// Updates just the given items, in one transaction: unlike `write_summaries_into_space`, it leaves
// the file rows of other items in place and prunes no items. An item given without files is
// therefore kept.
Result<void> upsert_items(const AppState& state, std::span<const KnowledgeCatalogSummary> summaries,
                          const std::vector<KnowledgeFileRow>& files) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    auto space = active_space_id(state);
    if (!space) return fail(space.error());
    SQLite::Statement upsert(**db, kUpsertItemSql);
    SQLite::Statement remove_files(**db, "DELETE FROM knowledge_files WHERE item_id = ?1");
    for (const auto& summary : summaries) {
      bind_summary(upsert, summary, *space);
      upsert.exec();
      upsert.reset();
      // The upsert below can only add or change paths, so the old rows must go first. If an item
      // had a.md and b.md and `files` now lists a.md alone, this is what removes b.md.
      remove_files.bind(1, summary.item_id);
      remove_files.exec();
      remove_files.reset();
    }
    SQLite::Statement upsert_file(**db, kUpsertFileSql);
    for (const auto& file : files) {
      upsert_file.bind(1, file.file_path);
      upsert_file.bind(2, file.item_id);
      upsert_file.bind(3, file.size_bytes);
      upsert_file.bind(4, file.mtime_ms);
      upsert_file.bind(5, file.content_hash);
      upsert_file.bind(6, file.role);
      upsert_file.exec();
      upsert_file.reset();
    }
    return {};
  });
}

// Tells whether writing these items and files would stay within the folders and owners already
// stored. It is false if an item has no folder or a different one from its stored row, if one of
// its stored files lies outside that folder, or if a given path belongs to another item. Items and
// paths not stored yet pass, and so do empty lists. It only reads.
Result<bool> items_keep_to_their_folders(const AppState& state, std::span<const KnowledgeCatalogSummary> summaries,
                                         const std::vector<KnowledgeFileRow>& files) {
  auto db = reused_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement item_folder(**db, "SELECT folder_path FROM knowledge_items WHERE item_id = ?1");
    SQLite::Statement item_files(**db, "SELECT file_path FROM knowledge_files WHERE item_id = ?1");
    for (const auto& summary : summaries) {
      if (!summary.folder_path) return false;
      // The slash makes the test stop at a folder boundary: for folder "notes/a", the path
      // "notes/ab/x.md" must not count as inside.
      const std::string prefix = *summary.folder_path + "/";
      item_folder.bind(1, summary.item_id);
      if (item_folder.executeStep()) {
        auto stored = column_optional_text(item_folder, 0);
        if (!stored) return fail(stored.error());
        // A stored NULL folder differs from the given one and also answers false.
        if (*stored != summary.folder_path) return false;
      }
      // A statement that has delivered a row stays active until it is reset, and binding the next
      // item's id would fail.
      item_folder.reset();
      item_files.bind(1, summary.item_id);
      while (item_files.executeStep()) {
        auto path = column_text(item_files, 0);
        if (!path) return fail(path.error());
        if (!path->starts_with(prefix)) return false;
      }
      item_files.reset();
    }
    // The file upsert would silently move such a path to its new item, so a different owner has to
    // be noticed before the write.
    SQLite::Statement file_owner(**db, "SELECT item_id FROM knowledge_files WHERE file_path = ?1");
    for (const auto& file : files) {
      file_owner.bind(1, file.file_path);
      if (file_owner.executeStep()) {
        auto owner = column_text(file_owner, 0);
        if (!owner) return fail(owner.error());
        if (*owner != file.item_id) return false;
      }
      file_owner.reset();
    }
    return true;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Stored items missing from `summaries` survive only if `files` names them, so `files` has to be
// the complete list and not just the changes. With nothing left alone, the existing file rows are
// cleared, and items of the active space that no new row names are deleted, including those just
// written.
Result<void> upsert_summaries(const AppState& state, const std::vector<KnowledgeCatalogSummary>& summaries,
                              const std::vector<KnowledgeFileRow>& files) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    auto space = active_space_id(state);
    if (!space) return fail(space.error());
    write_summaries_into_space(**db, *space, summaries, files, {});
    return {};
  });
}

// All or nothing: text that does not parse, a value that is no array, or a single element that is
// no string gives an empty list. ["a",1] yields no entries, not just "a".
std::vector<std::string> decode_json_list(std::string text) {
  auto value = parse_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> list;
  for (const auto& element : *value) {
    if (!element.is_string()) return {};
    list.push_back(element.get<std::string>());
  }
  return list;
}

// Columns are found by name, so the row may hold them in any order, as with SELECT *. A name
// missing from the row throws in SQLiteCpp and comes back as an error through the catch. The
// wander and search fields are left at their defaults for the caller to fill.
Result<KnowledgeCatalogSummary> row_to_summary(SQLite::Statement& row) {
  try {
    KnowledgeCatalogSummary s;
    auto text = [&](const char* name, std::string& target) -> Result<void> {
      auto value = column_text(row, row.getColumnIndex(name));
      if (!value) return fail(value.error());
      target = std::move(*value);
      return {};
    };
    auto optional = [&](const char* name, std::optional<std::string>& target) -> Result<void> {
      auto value = column_optional_text(row, row.getColumnIndex(name));
      if (!value) return fail(value.error());
      target = std::move(*value);
      return {};
    };
    auto integer = [&](const char* name, std::int64_t& target) -> Result<void> {
      auto value = column_int(row, row.getColumnIndex(name));
      if (!value) return fail(value.error());
      target = *value;
      return {};
    };
    std::int64_t has_video = 0;
    std::int64_t has_transcript = 0;
    std::string tags_json;
    std::string sample_files_json;
    // The braces run every read, in the order written, before the loop looks at the first result.
    // With several bad columns the error reported is the one listed first, and the partly filled
    // summary is dropped.
    for (auto step : {text("item_id", s.item_id), text("kind", s.kind), text("title", s.title),
                      text("author", s.author), text("preview_text", s.preview_text), text("scope", s.scope),
                      text("created_at", s.created_at), text("updated_at", s.updated_at),
                      text("item_hash", s.item_hash), optional("note_type", s.note_type),
                      optional("capture_kind", s.capture_kind), optional("author_id", s.author_id),
                      optional("author_url", s.author_url), optional("site_name", s.site_name),
                      optional("source_url", s.source_url), optional("folder_path", s.folder_path),
                      optional("root_path", s.root_path), optional("cover_url", s.cover_url),
                      optional("thumbnail_url", s.thumbnail_url), optional("owner_type", s.owner_type),
                      optional("owner_id", s.owner_id), optional("language", s.language),
                      optional("status", s.status), integer("has_video", has_video),
                      integer("has_transcript", has_transcript), integer("file_count", s.file_count),
                      text("tags_json", tags_json), text("sample_files_json", sample_files_json)}) {
      if (!step) return fail(step.error());
    }
    // The integer flags written as 0 or 1 become booleans again; any other non-zero value also
    // counts as true.
    s.has_video = has_video != 0;
    s.has_transcript = has_transcript != 0;
    s.tags = decode_json_list(std::move(tags_json));
    s.sample_files = decode_json_list(std::move(sample_files_json));
    return s;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Builds a page in steps: count the matches, read the rows, add each item's index status, add
// search matches, count the kinds, set the cursor. An error in any step discards the page. These
// queries open no transaction of their own, so a caller who needs them to see one state of the
// database must provide it.
Result<KnowledgeCatalogPage> list_page_from_connection(SQLite::Database& db, const std::string& space_id,
                                                       const std::optional<std::string>& cursor,
                                                       std::uint64_t limit,
                                                       const std::optional<std::string>& kind,
                                                       const std::optional<std::string>& search,
                                                       const std::optional<std::string>& sort) {
  // A limit of 0 becomes 1 and 500 becomes 200. Clamping before the cast keeps huge unsigned
  // values from turning negative, which SQLite would take as no limit.
  const auto page_limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, kMaxPageLimit));
  const std::int64_t offset = page_offset(cursor);
  const auto pattern = search_pattern(search);
  const auto kind_text = kind_filter(kind);
  // Count and listing use the same filter text and the same bindings, so `total` describes exactly
  // the set that the pages walk through.
  auto bind_filter = [&](SQLite::Statement& statement) {
    statement.bind(1, space_id);
    bind_optional_value(statement, 2, kind_text);
    bind_optional_value(statement, 3, pattern);
  };
  try {
    KnowledgeCatalogPage page;
    SQLite::Statement total(db, std::string("SELECT COUNT(*) FROM knowledge_items WHERE") + kPageFilterSql);
    bind_filter(total);
    total.executeStep();
    page.total = total.getColumn(0).getInt64();

    // ORDER BY terms cannot be bound as parameters, so `order_sql` supplies them from its fixed
    // texts; limit and offset are bound after the filter's three.
    SQLite::Statement rows(db, std::string("SELECT * FROM knowledge_items WHERE") + kPageFilterSql + " ORDER BY " +
                                   order_sql(sort) + " LIMIT ?4 OFFSET ?5");
    bind_filter(rows);
    rows.bind(4, page_limit);
    rows.bind(5, offset);
    while (rows.executeStep()) {
      auto summary = row_to_summary(rows);
      if (!summary) return fail(summary.error());
      page.items.push_back(std::move(*summary));
    }

    SQLite::Statement block_count(db, kBlockCountSql);
    SQLite::Statement open_statuses(db, kOpenVisualStatusSql);
    for (auto& item : page.items) {
      if (auto set = set_wander_status(block_count, open_statuses, item); !set) return fail(set.error());
    }

    // Block matches are tried for all items first. An item found only by its own fields, such as
    // the author, may match neither query and then keeps its search fields unset.
    if (pattern) {
      SQLite::Statement block_match(db, kBlockMatchSql);
      for (auto& item : page.items) {
        if (auto set = set_block_match(block_match, *pattern, item); !set) return fail(set.error());
      }
      SQLite::Statement unit_match(db, kUnitMatchSql);
      for (auto& item : page.items) {
        // A summary at this point can only come from the block query, whose match takes
        // precedence.
        if (item.visual_search_summary) continue;
        if (auto set = set_unit_match(unit_match, *pattern, item); !set) return fail(set.error());
      }
    }

    // Counts the whole space regardless of kind, search text and cursor, so the numbers can add up
    // to more than `total`.
    SQLite::Statement kinds(db, "SELECT kind, COUNT(*) FROM knowledge_items WHERE workspace_id = ?1 GROUP BY kind");
    kinds.bind(1, space_id);
    while (kinds.executeStep()) {
      auto kind_name = column_text(kinds, 0);
      if (!kind_name) return fail(kind_name.error());
      page.kind_counts[*kind_name] = kinds.getColumn(1).getInt64();
    }

    // With 120 matches and a limit of 50, the pages carry the cursors "50" and "100"; the third
    // reaches 120, which is not below the total, and gets none. An offset past the end gives an
    // empty page without a cursor, so a caller following cursors comes to a stop.
    const std::int64_t reached = offset + static_cast<std::int64_t>(page.items.size());
    if (reached < page.total) page.next_cursor = std::to_string(reached);
    return page;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<KnowledgeCatalogPage> list_page(const AppState& state, const std::optional<std::string>& cursor,
                                       std::uint64_t limit, const std::optional<std::string>& kind,
                                       const std::optional<std::string>& search,
                                       const std::optional<std::string>& sort, bool) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  // The space is read once and passed down, so a switch of the active space during the call cannot
  // mix two spaces in one page.
  auto space = active_space_id(state);
  if (!space) return fail(space.error());
  return list_page_from_connection(**db, *space, cursor, limit, kind, search, sort);
}

}  // namespace vantor::knowledge_index::catalog
