#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Pages of the knowledge catalog of the active space.
namespace vantor::knowledge_index::catalog {

// One catalog item as the list views read it. The full record adds the wander and
// visual-search fields that the catalog sets on listed items.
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
  std::string created_at;
  std::string updated_at;
  bool has_video = false;
  bool has_transcript = false;
  std::vector<std::string> tags;
  std::optional<std::string> status;
  std::vector<std::string> sample_files;
  std::int64_t file_count = 0;
  bool ready_for_wander = true;

  Json to_json() const;
};

struct KnowledgeCatalogPage {
  std::vector<KnowledgeCatalogSummary> items;
  std::optional<std::string> next_cursor;  // offset of the item after this page
  std::int64_t total = 0;                  // items passing the kind and search filters
  std::map<std::string, std::int64_t> kind_counts;  // every kind of the space, unfiltered

  // {"items", "kindCounts", "nextCursor", "total"}.
  Json to_json() const;
};

// One page of the active space's catalog: `cursor` is a decimal offset, `limit` is held
// to 1..200, `kind` "all" or blank means every kind, `query` is a case-folded substring,
// `sort` is "title-asc", "created-desc" or (anything else) "updated-desc".
// The catalog is filled by the index build; until that is part of the program it holds
// no items, so every page is empty.
Result<KnowledgeCatalogPage> list_page(AppState& state, const std::optional<std::string>& cursor,
                                       std::uint64_t limit, const std::optional<std::string>& kind,
                                       const std::optional<std::string>& query,
                                       const std::optional<std::string>& sort,
                                       bool ready_for_wander_only);

}  // namespace vantor::knowledge_index::catalog
