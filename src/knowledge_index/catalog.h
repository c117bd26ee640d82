#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

// The catalog items and file rows of the knowledge index, and the pages of the active
// space's catalog that the knowledge library lists.
namespace vantor::knowledge_index::catalog {

// One catalog item. The first 28 fields are stored in `knowledge_items` as the index
// build made them; the wander and visual-search fields exist only in memory and are set
// by the list pages.
struct KnowledgeCatalogSummary {
  std::string item_id;
  std::string kind;
  std::optional<std::string> note_type;
  std::optional<std::string> capture_kind;
  std::string title;
  std::string author;
  std::optional<std::string> author_id;
  std::optional<std::string> author_url;
  std::optional<std::string> site_name;
  std::optional<std::string> source_url;
  std::optional<std::string> folder_path;
  std::optional<std::string> root_path;
  std::optional<std::string> cover_url;
  std::optional<std::string> thumbnail_url;
  std::string preview_text;
  std::string scope = "workspace-shared";
  std::optional<std::string> owner_type;
  std::optional<std::string> owner_id;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> language;
  bool has_video = false;
  bool has_transcript = false;
  std::vector<std::string> tags;
  std::optional<std::string> status;
  std::vector<std::string> sample_files;
  std::int64_t file_count = 0;
  std::string item_hash;
  bool ready_for_wander = false;
  std::optional<std::string> wander_index_status;  // "ready", "not_indexed", "indexing", "failed"
  std::optional<std::string> visual_search_summary;
  std::optional<std::string> visual_search_path;
  std::optional<std::int64_t> visual_search_page;
  std::optional<std::string> visual_search_unit_id;
  std::vector<std::string> visual_search_evidence_refs;
  std::optional<std::string> visual_search_thumbnail_path;

  // All 36 keys in field order; absent values are null.
  Json to_json() const;
};

// One `knowledge_files` row: a file of an item with its fingerprint.
struct KnowledgeFileRow {
  std::string file_path;
  std::string item_id;
  std::int64_t size_bytes = 0;
  std::int64_t mtime_ms = 0;
  std::string content_hash;
  std::string role;
};

struct KnowledgeCatalogPage {
  std::vector<KnowledgeCatalogSummary> items;
  std::optional<std::string> next_cursor;  // offset of the item after this page
  std::int64_t total = 0;                  // items passing the kind and search filters
  std::map<std::string, std::int64_t> kind_counts;  // every kind of the space, unfiltered

  // {"items", "nextCursor", "total", "kindCounts"}.
  Json to_json() const;
};

// The number of items of the active space.
Result<std::int64_t> count_items(const AppState& state);
// Removes the item of the active space and every file row naming it.
Result<void> delete_item(const AppState& state, const std::string& item_id);
// The same in the caller's transaction on `db`. Fails when the active space cannot be
// read; throws the database's exception.
Result<void> delete_item_in(SQLite::Database& db, const AppState& state, const std::string& item_id);
// Writes one item into the active space (added, or replacing the row of that id) with
// exactly the given file rows, in one transaction; the other items and their rows stay.
Result<void> upsert_item(const AppState& state, const KnowledgeCatalogSummary& summary,
                         const std::vector<KnowledgeFileRow>& files);
// The same for several items at once, each with exactly its own file rows among `files`.
Result<void> upsert_items(const AppState& state, std::span<const KnowledgeCatalogSummary> summaries,
                          const std::vector<KnowledgeFileRow>& files);
// True when writing the items with upsert_items leaves every other item as it is: each
// item's stored row, if any, names the same folder, each of its stored file rows lies in
// that folder, and none of `files` is stored as another item's. False too for an item
// without a folder.
Result<bool> items_keep_to_their_folders(const AppState& state, std::span<const KnowledgeCatalogSummary> summaries,
                                         const std::vector<KnowledgeFileRow>& files);
// Makes the active space's catalog exactly the given items, in the caller's transaction
// on `db`, a catalog connection; all file rows are replaced. The items of `left_alone`
// keep their rows and file rows as they are, whatever the given ones say of them.
Result<void> replace_catalog_in(SQLite::Database& db, const AppState& state,
                                const std::vector<KnowledgeCatalogSummary>& summaries,
                                const std::vector<KnowledgeFileRow>& files,
                                const std::set<std::string>& left_alone = {});
// Writes the items into the active space (moving items of another space), replaces all
// file rows, and drops the space's items that no file row names; one transaction.
Result<void> upsert_summaries(const AppState& state, const std::vector<KnowledgeCatalogSummary>& summaries,
                              const std::vector<KnowledgeFileRow>& files);

// A `knowledge_items` row (all columns) as a summary; fails with the database library's
// error on a missing column or a value of the wrong type.
Result<KnowledgeCatalogSummary> row_to_summary(SQLite::Statement& row);
// A JSON array of strings; anything else is an empty list.
std::vector<std::string> decode_json_list(std::string text);

// One page of the active space's catalog. `cursor` is a decimal offset, `limit` is held
// to 1..200, `kind` blank or "all" means every kind, `search` is matched as a literal
// substring (ASCII case ignored) in the item's texts, its blocks and its visual units,
// `sort` is "title-asc", "created-desc" or (anything else) newest update first. Every
// listed item is ready for wander, so `ready_for_wander_only` filters nothing.
Result<KnowledgeCatalogPage> list_page(const AppState& state, const std::optional<std::string>& cursor,
                                       std::uint64_t limit, const std::optional<std::string>& kind,
                                       const std::optional<std::string>& search,
                                       const std::optional<std::string>& sort,
                                       bool ready_for_wander_only = false);

// The condition an item passes to be counted and listed on a page: parameter 1 the space
// id, 2 the kind or NULL, 3 the LIKE pattern ("%", the text with its own "%", "_" and
// backslash escaped by a backslash, "%") or NULL.
extern const char* const kPageFilterSql;

// The same page on an open catalog connection for the given space; reads only.
Result<KnowledgeCatalogPage> list_page_from_connection(SQLite::Database& db, const std::string& space_id,
                                                       const std::optional<std::string>& cursor,
                                                       std::uint64_t limit,
                                                       const std::optional<std::string>& kind,
                                                       const std::optional<std::string>& search,
                                                       const std::optional<std::string>& sort);

}  // namespace vantor::knowledge_index::catalog
