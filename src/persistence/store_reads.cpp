/*
 * Runs short lookups and edits on the shared in-memory store, each as one lambda handed to
 * `with_store` or `with_store_mut`. The readers build their result inside that lambda, so callers
 * keep an independent copy once the lock is gone. Searches walk a list from the front and stop at
 * the first match, which makes list order decide between records with equal ids. The edits at the
 * end change only the lists in memory, and nothing here calls a save.
 */
#include "persistence/store_reads.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"

namespace vantor::persistence {

namespace {

// Works for record types with an `id` comparable to a string view. The match is returned by value
// because a pointer or iterator into the store would be unprotected after the lock is released.
template <class Record>
std::optional<Record> first_with_id(const std::vector<Record>& records, std::string_view id) {
  auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  if (found == records.end()) return std::nullopt;
  return *found;
}

}  // namespace

Result<std::string> read_cli_execution_mode(const AppState& state) {
  return with_store(state, [](const store::AppStore& store) -> std::string {
    if (store.settings.is_object()) {
      auto setting = store.settings.find("cli_runtime_execution_mode");
      if (setting != store.settings.end() && setting->is_string()) {
        // `mode` only views text, so the match below is turned into its own string before the
        // lambda returns.
        const std::string_view mode = trim_text(setting->get_ref<const std::string&>());
        if (mode == "managed" || mode == "unrestricted") return std::string(mode);
      }
    }
    return "host_compatible";
  });
}

Result<std::string> read_active_space_id(const AppState& state) {
  return with_store(state, [](const store::AppStore& store) { return store.active_space_id; });
}

Result<Json> read_settings(const AppState& state) {
  return with_store(state, [](const store::AppStore& store) { return store.settings; });
}

Result<std::optional<store::MediaAssetRecord>> find_media_asset(const AppState& state,
                                                         std::string_view asset_id) {
  return with_store(state,
                    [&](const store::AppStore& store) { return first_with_id(store.media_assets, asset_id); });
}

Result<runtime_records::McpServerRecord> find_mcp_server(const AppState& state,
                                                        std::string_view id_or_name) {
  // The return type is spelled out because the lambda returns a plain record on one path and a
  // failure on the other.
  return with_store(state, [&](const store::AppStore& store) -> Result<runtime_records::McpServerRecord> {
    for (const auto& server : store.mcp_servers) {
      if (server.id == id_or_name || server.name == id_or_name) return server;
    }
    return fail(fmt::format("MCP server `{}` not found", id_or_name));
  });
}

Result<std::optional<Json>> find_session_metadata(const AppState& state, std::string_view session_id) {
  return with_store(state, [&](const store::AppStore& store) -> std::optional<Json> {
    for (const auto& session : store.chat_sessions) {
      if (session.id == session_id) return session.metadata;
    }
    return std::nullopt;
  });
}

Result<std::optional<cli_runtime::types::CliExecutionRecord>> find_cli_execution(
    const AppState& state, std::string_view execution_id) {
  return with_store(state, [&](const store::AppStore& store) {
    return first_with_id(store.cli_executions, execution_id);
  });
}

Result<Json> mcp_oauth_status(const AppState& state, std::string_view server_id) {
  return with_store(state, [&](const store::AppStore& store) {
    bool connected = false;
    std::string token_path;
    for (const auto& server : store.mcp_servers) {
      if (server.id != server_id) continue;
      if (server.oauth && server.oauth->is_object()) {
        const Json& oauth = *server.oauth;
        auto enabled = oauth.find("enabled");
        // The type is checked before `get<bool>()`, which throws on another type: the text "true"
        // counts as not connected.
        connected = enabled != oauth.end() && enabled->is_boolean() && enabled->get<bool>();
        auto path = oauth.find("tokenPath");
        // Read independently of `connected`, so a disabled login still reports its stored path.
        if (path != oauth.end() && path->is_string()) token_path = path->get<std::string>();
      }
      // Ends at the first server with the id even when it has no `oauth`; a later duplicate is not
      // consulted.
      break;
    }
    return Json{{"success", true}, {"connected", connected}, {"tokenPath", token_path}};
  });
}

Result<void> replace_subjects_and_categories(AppState& state, std::vector<store::SubjectRecord> subjects,
                                             std::vector<store::SubjectCategory> categories) {
  // Both lists change under one lock, so no reader sees new subjects beside old categories.
  return with_store_mut(state, [&](store::AppStore& store) {
    store.subjects = std::move(subjects);
    store.categories = std::move(categories);
  });
}

Result<void> append_media_assets(AppState& state, const std::vector<store::MediaAssetRecord>& assets) {
  return with_store_mut(state, [&](store::AppStore& store) {
    // `assets` must not be the store's own list, since a vector cannot insert a range of itself.
    store.media_assets.insert(store.media_assets.end(), assets.begin(), assets.end());
  });
}

Result<void> append_media_asset(AppState& state, const store::MediaAssetRecord& asset) {
  return with_store_mut(state, [&](store::AppStore& store) { store.media_assets.push_back(asset); });
}

Result<void> prepend_media_asset(AppState& state, const store::MediaAssetRecord& asset) {
  // At the front, the new asset is what `find_media_asset` returns for a repeated id; an appended
  // one stays hidden behind the older entry.
  return with_store_mut(state,
                        [&](store::AppStore& store) { store.media_assets.insert(store.media_assets.begin(), asset); });
}

}  // namespace vantor::persistence
