#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/query/request.h"

namespace vantor {
class AppState;
}

namespace vantor::knowledge_index::query {

enum class KnowledgeScopeKind : std::uint8_t { advisor = 0, document_source = 1, workspace = 2 };

// "advisor", "document-source" or "workspace".
std::string_view scope_kind_label(KnowledgeScopeKind kind);

// The body of knowledge one knowledge tool call works on: a snapshot of store records,
// owned by the call and dropped at its end.
struct KnowledgeScope {
  std::filesystem::path root;
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;
  std::optional<std::string> advisor_id;
  std::optional<std::string> advisor_name;
  std::optional<std::string> language;
  std::optional<std::string> language_detection_status;
  std::optional<std::string> source_id;  // the id the scope's documents are indexed under
  std::optional<std::string> source_name;
  KnowledgeScopeKind kind = KnowledgeScopeKind::workspace;
};

inline constexpr std::string_view kScopeRequired =
    "knowledge tool requires advisorId, memberId/sourceId, or a session bound to one advisor/member";

// The scope of a request: its advisor or member, then the session's member or advisor,
// then its document source, then (for a "path" or "pattern") the
// workspace's knowledge folder.
Result<KnowledgeScope> resolve_scope(AppState& state, std::optional<std::string_view> session_id,
                                     const KnowledgeSearchRequest& request);

// The advisor's scope; creates the advisor's knowledge folder when missing.
Result<KnowledgeScope> advisor_scope(AppState& state, const std::string& advisor_id,
                                     std::optional<std::string> member_id, std::optional<std::string> member_name);

// The registered document source with this id, else with this root path; none when
// neither is given.
Result<std::optional<KnowledgeScope>> resolve_document_source_scope(AppState& state,
                                                                    const std::optional<std::string>& source_id,
                                                                    const std::optional<std::string>& root_path);

// The display text of a path (invalid UTF-8 shows as U+FFFD).
std::string scoped_root_path(const std::filesystem::path& path);

// Every backslash as a slash.
std::string normalize_relative_display(std::string_view text);

// The relative path of a scope as the model meant it: trimmed, slashes only; in the
// workspace scope a leading "knowledge/" and outer slashes are dropped too.
std::string normalize_scope_relative_path(KnowledgeScopeKind kind, std::string_view text);

// The relative path joined below the root; absolute paths and ".." are refused. Links
// are not resolved here (see `ensure_inside_scope`).
Result<std::filesystem::path> resolve_relative_path(const std::filesystem::path& root, std::string_view relative);

// Refuses an existing path whose real location (links resolved) lies outside the real
// root, so a link inside the scope cannot hand out files from elsewhere, and a path into
// this program's own store folder when the root holds it (see `in_app_folder_of`).
Result<void> ensure_inside_scope(const AppState& state, const std::filesystem::path& root,
                                 const std::filesystem::path& path, std::string_view relative);

// Whether `path` lies in this program's own store folder (settings, keys, credential
// files) while `root` holds it, as a source made of the home folder does. The index
// leaves that folder out; its files are neither listed, searched nor read through a
// knowledge scope, whatever an index built before holds of them.
bool in_app_folder_of(const AppState& state, const std::filesystem::path& root, const std::filesystem::path& path);

// The scope keys every knowledge result carries: "scopeKind", "memberId", "memberName"
// and "languageDetectionStatus".
void write_scope_identity(Json& result, const KnowledgeScope& scope);

// The ten scope keys of list, grep and file read results.
void write_scope_fields(Json& result, const KnowledgeScope& scope);

// Null for an absent text.
Json optional_text(const std::optional<std::string>& value);

// Null for an absent value.
template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace vantor::knowledge_index::query
