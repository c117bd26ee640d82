#pragma once

// The previous product generation's data: its SQLite database "quellmarch.db" (finding
// the best candidate file, reading its tables as JSON objects built by SQLite itself,
// read-only, and importing it into the store), and the repair of its stored paths, tags
// and note media addresses.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/session_records.h"
#include "store/app_store_fwd.h"

namespace vantor::migration {

// The candidate files in the order they are tried: "quellmarch.db" in the data folders
// "quell-march-desktop", "vantor-desktop" and "Electron", first below the per-user
// configuration folder inside the home folder, then below the configuration folder the
// platform reports (the two often coincide; the list is not de-duplicated).
std::vector<std::filesystem::path> legacy_db_candidates();

// The existing candidate with the most rows in its chat sessions, chat messages,
// archive profiles, archive samples and settings tables; the earlier one on a tie; none
// when no candidate has a positive total. Never fails.
std::optional<std::filesystem::path> detect_best_legacy_db();

// The table's row count; 0 when anything fails.
std::int64_t sqlite_count(const std::filesystem::path& db, std::string_view table);

// The table's column names (empty for a missing table), or SQLite's error text.
Result<std::set<std::string>> sqlite_table_columns(const std::filesystem::path& db,
                                                   std::string_view table);

// One key of a produced row object and where its value comes from.
struct LegacyColumn {
  enum class Form { AsStored, CastText, WithDefault };
  std::string key;
  std::string column;
  Form form = Form::AsStored;
  std::string default_sql;   // the SQL expression for Form::WithDefault when the value is NULL
  std::string fallback_sql;  // the SQL expression used when the table lacks the column
};

struct OrderBy {
  std::string column;
  std::string direction;  // "asc" or "desc", written as given
};

// Every row of the table as a JSON object with one key per wanted column (missing columns take
// their fallback), optionally ordered; an empty list for a missing table; SQLite's
// error text on failure.
Result<std::vector<Json>> legacy_json_rows(const std::filesystem::path& db, std::string_view table,
                                           const std::vector<LegacyColumn>& columns_wanted,
                                           const std::optional<OrderBy>& order = std::nullopt);

// Runs one statement whose first result column is JSON text and parses each row; blank
// or unparsable rows are left out. Fails with SQLite's error text.
Result<std::vector<Json>> run_sqlite_json_lines(const std::filesystem::path& db,
                                                const std::string& sql);

// SQL quoting: an identifier in double quotes, a text literal in single quotes, with
// the quote character doubled inside.
std::string quote_identifier(std::string_view name);
std::string quote_literal(std::string_view text);

// The hashtags of a text in order of first appearance, each once: of every piece after
// a "#", the first word of its first line with "!#,.?" and their full-width forms (and
// the ideographic full stop) trimmed from both ends. Never fails.
std::vector<std::string> extract_tags_from_text(std::string_view text);

// The path unchanged when something exists there; else, when it runs through the
// current workspace folder ".vantor", the same path under the previous generation's
// ".quellmarch" when that exists; otherwise unchanged. Never fails.
std::filesystem::path normalize_legacy_workspace_path(const std::filesystem::path& path);

// Whether something exists at a path. The lookups below ask the file system unless the
// caller hands one that can answer from what it already listed.
using PathExistsProbe = std::function<bool(const std::filesystem::path&)>;
std::filesystem::path normalize_legacy_workspace_path(const std::filesystem::path& path,
                                                      const PathExistsProbe& exists);

// Percent-decodes a text ("%XX" becomes its byte; "+" and a broken "%" stay). When the
// decoded bytes are not valid UTF-8 the text comes back unchanged. Never fails.
std::string decode_url_path(std::string_view text);

// The "file://" URL of the local file a note's stored media value names, or none. The
// value counts only as a non-blank text: a relative path (joined to the note folder),
// an absolute one, or a "file:" / "local-file:" URL. Tried in order, each repaired by
// `normalize_legacy_workspace_path`: the path itself, the part behind the note folder's
// own name inside the note folder, and the bare file name inside the note folder; the
// first that exists wins (a note folder without a name, the root, allows only the
// first). Never fails.
std::optional<std::string> optional_asset_url_from_note_path(const std::filesystem::path& note_folder,
                                                             const Json& value);
std::optional<std::string> optional_asset_url_from_note_path(const std::filesystem::path& note_folder,
                                                             const Json& value, const PathExistsProbe& exists);

// ---------------------------------------------------------------------------------
// Legacy rows to store records

// A JSON-text column of a row: absent for a missing key, null or a blank text; the
// parsed value when the trimmed text is one whole JSON value; otherwise the text as
// read; any other JSON value unchanged.
std::optional<Json> optional_json_text_field(const Json& row, std::string_view key);

// The select list and the mapping of each legacy record table. Every mapping takes one
// row object (anything else gives the defaults) and never fails.
const std::vector<LegacyColumn>& space_columns();
const std::vector<LegacyColumn>& chat_session_columns();
const std::vector<LegacyColumn>& chat_message_columns();
const std::vector<LegacyColumn>& transcript_columns();
const std::vector<LegacyColumn>& checkpoint_columns();
const std::vector<LegacyColumn>& tool_result_columns();
const std::vector<LegacyColumn>& wander_history_columns();
const std::vector<LegacyColumn>& memory_columns();
const std::vector<LegacyColumn>& archive_profile_columns();
const std::vector<LegacyColumn>& archive_sample_columns();

// None for a row whose id is not a text or is blank.
std::optional<store::SpaceRecord> space_from_row(const Json& row);
store::ChatSessionRecord chat_session_from_row(const Json& row);
store::ChatMessageRecord chat_message_from_row(const Json& row);
runtime_records::SessionTranscriptRecord transcript_from_row(const Json& row);
runtime_records::SessionCheckpointRecord checkpoint_from_row(const Json& row);
runtime_records::SessionToolResultRecord tool_result_from_row(const Json& row);
store::WanderHistoryRecord wander_history_from_row(const Json& row);
store::UserMemoryRecord memory_from_row(const Json& row);
store::ArchiveProfileRecord archive_profile_from_row(const Json& row);
store::ArchiveSampleRecord archive_sample_from_row(const Json& row);

// ---------------------------------------------------------------------------------
// Legacy store import

// The settings taken over from the legacy "settings" table, in the order they are read.
const std::vector<std::string>& legacy_settings_keys();

// Fills every store collection that lives in workspace files from those files, on a
// store value nobody else holds. The workspace loaders sit above the migration and
// install it; building the application state does so.
using WorkspaceFilesReload = std::function<Result<void>(store::AppStore& store)>;
void set_workspace_files_reload(WorkspaceFilesReload reload);

// Imports the legacy database into `store` (settings, spaces, the record tables whose
// store lists are empty, the active space, the import stamp) and reloads the collections
// that live in workspace files; a record of those collections that the files lack (by
// id) stays, after the ones read from the files. Takes no lock and saves nothing; fails with the row
// reader's text, leaving what was already changed in `store`, and with
// "legacy import: the workspace files reload is not installed", changing nothing, when
// no reload is installed.
Result<void> import_legacy_store_from_db(store::AppStore& store, const std::filesystem::path& store_path,
                                         const std::filesystem::path& db_path);

// The same with the legacy database found by `detect_best_legacy_db`; fails with
// "legacy database not found", changing nothing, when there is none.
Result<void> maybe_import_legacy_store(store::AppStore& store, const std::filesystem::path& store_path);

}  // namespace vantor::migration
