#pragma once

// Named store reads and changes that many areas share. Each one takes the store lock
// through `with_store` / `with_store_mut`, copies what it returns out of the store, and
// fails only with "状态锁已损坏" unless it says otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vantor::persistence {

// The setting "cli_runtime_execution_mode" trimmed: "managed" or "unrestricted" when it
// is exactly one of them, else "host_compatible" (other case, other text, not a text,
// absent).
Result<std::string> read_cli_execution_mode(const AppState& state);

// A copy of `activeSpaceId`.
Result<std::string> read_active_space_id(const AppState& state);

// A copy of the whole `settings` value.
Result<Json> read_settings(const AppState& state);

// The first media asset whose id equals `asset_id` byte for byte.
Result<std::optional<store::MediaAssetRecord>> find_media_asset(const AppState& state,
                                                         std::string_view asset_id);

// The first MCP server whose id or name equals `id_or_name` (first match in list order,
// whichever key matched); "MCP server `{id}` not found" when there is none.
Result<runtime_records::McpServerRecord> find_mcp_server(const AppState& state,
                                                        std::string_view id_or_name);

// The metadata of the first session with that id; none when the session is missing or
// has no metadata.
Result<std::optional<Json>> find_session_metadata(const AppState& state, std::string_view session_id);

// The first CLI execution with that id.
Result<std::optional<cli_runtime::types::CliExecutionRecord>> find_cli_execution(
    const AppState& state, std::string_view execution_id);

// {"success": true, "connected": C, "tokenPath": T} for the first server with that id:
// C is true only when its `oauth` holds "enabled": true, T is its "tokenPath" text or "".
// An unknown server or one without `oauth` gives connected false and an empty path.
Result<Json> mcp_oauth_status(const AppState& state, std::string_view server_id);

// Puts the two lists in place of the store's subjects and categories (the caller has
// written the subject files already).
Result<void> replace_subjects_and_categories(AppState& state, std::vector<store::SubjectRecord> subjects,
                                             std::vector<store::SubjectCategory> categories);

// Adds copies of the assets at the end of `mediaAssets`, in the given order. Existing
// entries with the same id are left as they are, so an id may then stand twice.
Result<void> append_media_assets(AppState& state, const std::vector<store::MediaAssetRecord>& assets);
Result<void> append_media_asset(AppState& state, const store::MediaAssetRecord& asset);

// Inserts a copy of the asset at the front of `mediaAssets`, without looking for its id.
Result<void> prepend_media_asset(AppState& state, const store::MediaAssetRecord& asset);

}  // namespace vantor::persistence
