#pragma once

// Where note entries live, the safe ids of their folders and the lookups that find an
// existing note an incoming request repeats.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "knowledge/ingest_requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// The folders below the knowledge folder that hold note entries.
inline constexpr std::string_view kNoteEntryRoots[] = {"redbook", "zhihu", "wechat"};

// The stated sourceDomain trimmed and lower-cased, else the host of the request's link.
// A link that is present but not a URL gives none (no fall-back to sourceUrl).
std::optional<std::string> source_domain_from_input(const KnowledgeSourceInput& source);

// The entry root of a normalised kind ("zhihu" for Zhihu answers and articles, "wechat"
// for WeChat articles, else "redbook"), created when missing.
Result<std::filesystem::path> knowledge_entry_root_for_kind(const AppState& state, std::string_view kind);

// The storage-safe stem of the trimmed text; none for a blank text.
std::optional<std::string> safe_existing_entry_id(std::string_view text);

// The safe id of a stored record: the last non-blank piece of its folder path (split at
// "/" and "\"), else its own id.
std::optional<std::string> existing_entry_id_from_record(std::string_view record_id,
                                                         const std::optional<std::string>& folder_path);

// The trimmed, non-blank string under `key` of the JSON object in the file; else none.
std::optional<std::string> metadata_string(const std::filesystem::path& meta_file, std::string_view key);

// The first store note whose sourceUrl equals the URL byte for byte, as a safe id.
Result<std::optional<std::string>> find_note_entry_id_by_store_source_url(const AppState& state,
                                                                         std::string_view source_url);

// The first note folder (kind's root, then "redbook" for Zhihu and WeChat kinds, in
// listing order) whose meta.json holds `value` (trimmed) under `key`; its id is the
// folder's name, else the file's "id". Unreadable folders and files are skipped; a root
// that cannot be listed fails with the operating system's text.
Result<std::optional<std::string>> find_note_entry_id_by_meta_field(const AppState& state, std::string_view kind,
                                                                   std::string_view key, std::string_view value);

struct DuplicateNoteMatch {
  std::string entry_id;
  std::string reason;  // "dedupeKey", "externalId", "sourceUrl:store" or "sourceUrl:meta"

  bool operator==(const DuplicateNoteMatch&) const = default;
};

// The existing note the request repeats, tried by its dedupeKey option, its externalId,
// then its link in the store and in the meta files, in that order.
Result<std::optional<DuplicateNoteMatch>> find_duplicate_note_entry(const AppState& state, std::string_view kind,
                                                                    const KnowledgeEntryIngestRequest& request);

}  // namespace vantor::knowledge
