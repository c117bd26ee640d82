#pragma once

// The media and cover asset catalogs of the workspace ("catalog.json" with an "assets"
// list in the "media" and "cover" folders), read under camelCase or snake_case keys
// with the records' own readers; entries they refuse are skipped, file order is kept,
// nothing fails. The fuller loaders also resolve file paths and preview URLs.
//
// A catalogue may have a journal beside it: the records written since "catalog.json"
// was last replaced whole, one compact JSON object a line, after a first line that names
// the catalogue text it extends. The loaders fold it in (a record replaces the one with
// its id, or comes after the others); a journal written against another catalogue text,
// and a line that does not read (one cut short by a crash), count for nothing.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

inline constexpr std::string_view kCatalogJournalFileName = "catalog.journal.jsonl";

// The journal's first line (no line break) for the catalogue whose whole text is
// `catalog_text`: its length and a 64-bit FNV-1a hash of its bytes.
std::string catalog_journal_header(std::string_view catalog_text);

std::vector<store::MediaAssetRecord> load_media_assets_from_fs(const std::filesystem::path& media_folder);
std::vector<store::CoverAssetRecord> load_cover_assets_from_fs(const std::filesystem::path& cover_folder);

}  // namespace vantor::workspace::loaders
