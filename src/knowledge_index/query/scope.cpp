/*
 * Decides which knowledge a request may reach and keeps paths inside it. resolve_scope tries the
 * request's advisor and member, then the session's bindings, then a document source, and last the
 * workspace's knowledge folder. Members lead on to an advisor or a document source, so
 * advisor_scope and resolve_document_source_scope build the scopes for those routes as well. Store
 * records are copied out inside with_store callbacks and used after these return. The path helpers
 * then normalise, join and check relative paths against the scope's root, and the writers put the
 * scope into answers.
 */
#include "knowledge_index/query/scope.h"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "knowledge_index/query/file_walk.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::query {
namespace {

namespace fs = std::filesystem;

// A path's components without empty and "." parts, so "/data//docs/" and "/data/./docs"
// name the same folder as "/data/docs".
std::vector<std::string> path_components(const fs::path& path) {
  // The comparison is by text alone: ".." parts stay as they are and symbolic links are not
  // followed.
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const auto text = part.string();
    // A trailing slash shows up as an empty last component when a path is iterated.
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// The part of a member record that choosing its scope needs, copied so that nothing refers into
// the store after the callback ends.
struct MemberBinding {
  std::string id;
  std::string display_name;
  std::string role_id;
  std::optional<Json> metadata;
};

// Tries the member's metadata first, in the order advisor ID, source ID, root path, and only then
// looks for an advisor that matches the member's role or name.
Result<KnowledgeScope> member_scope(AppState& state, const std::string& reference) {
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<MemberBinding> {
    for (const auto& member : store.collab_members) {
      if (member.id == reference) return MemberBinding{member.id, member.display_name, member.role_id, member.metadata};
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  if (!*found) return fail("collaboration member not found: " + reference);
  const MemberBinding member = std::move(**found);

  // A document source reached through the member keeps the member's identity.
  auto with_member = [&](Result<std::optional<KnowledgeScope>> source) -> std::optional<Result<KnowledgeScope>> {
    // An error comes back as a finished result, not as nullopt. A member whose metadata names an
    // unregistered source therefore fails, and is not quietly given an advisor of the same name.
    if (!source) return Result<KnowledgeScope>(fail(source.error()));
    if (!*source) return std::nullopt;
    KnowledgeScope scope = std::move(**source);
    scope.member_id = member.id;
    scope.member_name = member.display_name;
    return Result<KnowledgeScope>(std::move(scope));
  };

  if (member.metadata) {
    const Json& metadata = *member.metadata;
    if (auto advisor = payload_string(metadata, "advisorId")) {
      return advisor_scope(state, *advisor, member.id, member.display_name);
    }
    if (auto source = first_payload_string(metadata, {"sourceId", "knowledgeSourceId"})) {
      // Undoes the source ID that advisor_scope builds: "advisor:a1" loses its 8-character prefix
      // and leads to advisor "a1".
      if (source->starts_with("advisor:")) {
        return advisor_scope(state, source->substr(8), member.id, member.display_name);
      }
      if (auto scope = with_member(resolve_document_source_scope(state, *source, std::nullopt))) {
        return std::move(*scope);
      }
    } else if (auto root = first_payload_string(metadata, {"rootPath", "knowledgeRootPath"})) {
      // Reached only when the metadata has neither source key, so a root path never overrides a
      // source ID.
      if (auto scope = with_member(resolve_document_source_scope(state, std::nullopt, *root))) {
        return std::move(*scope);
      }
    }
  }

  auto advisor = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const auto& record : store.advisors) {
      // The first advisor in store order that meets any of the three conditions wins; a match by
      // ID is not preferred over a later-tested match by name on an earlier record.
      if (record.id == member.role_id || record.id == member.display_name || record.name == member.display_name) {
        return record.id;
      }
    }
    return std::nullopt;
  });
  if (!advisor) return fail(advisor.error());
  if (*advisor) return advisor_scope(state, **advisor, member.id, member.display_name);
  return fail("collaboration member " + member.id +
              " is not bound to a knowledge source; set metadata.advisorId or metadata.sourceId");
}

// The member a chat session is bound to: its metadata's member reference, else the
// member whose conversation it is. A damaged store lock counts as no binding.
std::optional<std::string> session_member(const AppState& state, const std::string& session_id) {
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const auto& session : store.chat_sessions) {
      if (session.id != session_id) continue;
      if (session.metadata) {
        if (auto reference = first_payload_string(*session.metadata, {"collabMemberId", "memberId"})) {
          return reference;
        }
      }
      // The session was found but names no member, so the remaining sessions are skipped and the
      // members' conversations are tried next.
      break;
    }
    for (const auto& member : store.collab_members) {
      if (member.conversation_id == session_id) return member.id;
    }
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}

// Looks for an explicit advisor ID, then the context of an advisor discussion, then a list holding
// exactly one advisor. A list of two or more gives no advisor, as nothing says which is meant.
std::optional<std::string> session_advisor(const AppState& state, const std::string& session_id) {
  auto metadata = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<Json> {
    for (const auto& session : store.chat_sessions) {
      if (session.id == session_id) return session.metadata;
    }
    return std::nullopt;
  });
  if (!metadata || !*metadata) return std::nullopt;
  const Json& meta = **metadata;
  if (auto advisor = payload_string(meta, "advisorId")) return advisor;
  // Once the context type matches, the context ID is the final answer even if absent; advisorIds
  // is not consulted.
  if (payload_string(meta, "contextType") == "advisor-discussion") return payload_string(meta, "contextId");
  if (meta.is_object()) {
    auto ids = meta.find("advisorIds");
    // The one advisor of a single-advisor discussion, used as stored.
    if (ids != meta.end() && ids->is_array() && ids->size() == 1 && (*ids)[0].is_string()) {
      return (*ids)[0].get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view scope_kind_label(KnowledgeScopeKind kind) {
  // With no default case, a compiler that checks enum switches can point out a kind added later
  // without a label.
  switch (kind) {
    case KnowledgeScopeKind::advisor:
      return "advisor";
    case KnowledgeScopeKind::document_source:
      return "document-source";
    case KnowledgeScopeKind::workspace:
      break;
  }
  return "workspace";
}

// The first source of a scope that is present wins, and its failure is returned without trying the
// next. A session's binding comes before the request's source ID and root path: a request for
// source "s1" from a session bound to member "m1" gets the scope of "m1".
Result<KnowledgeScope> resolve_scope(AppState& state, std::optional<std::string_view> session_id,
                                     const KnowledgeSearchRequest& request) {
  if (auto advisor = search_member_text(request.advisor_id)) {
    return advisor_scope(state, *advisor, std::nullopt, std::nullopt);
  }
  auto member = search_member_text(request.member_id);
  // collabMemberId counts only when memberId gives no text.
  if (!member) member = search_member_text(request.collab_member_id);
  if (member) return member_scope(state, *member);
  if (session_id) {
    const std::string session(*session_id);
    if (auto member = session_member(state, session)) return member_scope(state, *member);
    if (auto advisor = session_advisor(state, session)) {
      return advisor_scope(state, *advisor, std::nullopt, std::nullopt);
    }
  }
  // An empty result means that neither was given; one that was given but is not registered is an
  // error.
  auto source = resolve_document_source_scope(state, search_member_text(request.source_id),
                                              search_member_text(request.root_path));
  if (!source) return fail(source.error());
  if (*source) return std::move(**source);
  // A path or pattern is enough to mean the workspace's folder. A query alone is not, and ends in
  // the not_found below, which the search turns into one over everything collected.
  if (search_member_text(request.path) || search_member_text(request.pattern)) {
    auto workspace = workspace::workspace_root(state);
    if (!workspace) return fail(workspace.error());
    KnowledgeScope scope;
    scope.root = *workspace / "knowledge";
    scope.kind = KnowledgeScopeKind::workspace;
    return scope;
  }
  // Of the failures of a scope, only this one is `not_found`: nothing names a scope.
  return fail(ErrorKind::not_found, std::string(kScopeRequired));
}

// The member's ID and name are only carried into the scope; they play no part in finding the
// advisor.
Result<KnowledgeScope> advisor_scope(AppState& state, const std::string& advisor_id,
                                     std::optional<std::string> member_id, std::optional<std::string> member_name) {
  auto record = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::AdvisorRecord> {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == advisor_id) return advisor;
    }
    return std::nullopt;
  });
  if (!record) return fail(record.error());
  if (!*record) return fail("advisor not found: " + advisor_id);
  auto root = workspace::loaders::advisor_knowledge_dir(state, advisor_id);
  if (!root) return fail(root.error());
  const store::AdvisorRecord& advisor = **record;
  KnowledgeScope scope;
  scope.root = std::move(*root);
  scope.member_id = std::move(member_id);
  scope.member_name = std::move(member_name);
  scope.advisor_id = advisor.id;
  scope.advisor_name = advisor.name;
  // A detected language takes precedence over the one set on the advisor.
  scope.language = advisor.detected_knowledge_language ? advisor.detected_knowledge_language : advisor.knowledge_language;
  scope.language_detection_status = advisor.language_detection_status;
  // The prefix marks the source as an advisor's, and member_scope recognises it. Having a source
  // ID also lets anchors and blocks be read in this scope.
  scope.source_id = "advisor:" + advisor_id;
  scope.source_name = advisor.name;
  scope.kind = KnowledgeScopeKind::advisor;
  return scope;
}

Result<std::optional<KnowledgeScope>> resolve_document_source_scope(AppState& state,
                                                                    const std::optional<std::string>& source_id,
                                                                    const std::optional<std::string>& root_path) {
  // Nothing asked for is not a failure, so the caller can go on to its next choice.
  if (!source_id && !root_path) return std::optional<KnowledgeScope>{};
  // Split once here and compared with each record's components in the loop.
  const auto wanted_root = root_path ? path_components(*root_path) : std::vector<std::string>{};
  // Only the fields the scope takes are copied out of the store, not the whole record.
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<KnowledgeScope> {
    for (const auto& source : store.document_sources) {
      // With both an ID and a root path given, either one matching is enough, and the first such
      // record in store order is taken.
      if ((source_id && source.id == *source_id) || (root_path && path_components(source.root_path) == wanted_root)) {
        KnowledgeScope scope;
        scope.root = source.root_path;
        scope.source_id = source.id;
        scope.source_name = source.name;
        scope.kind = KnowledgeScopeKind::document_source;
        return scope;
      }
    }
    return std::nullopt;
  });
  if (!found) return fail(found.error());
  if (!*found) return fail("registered document source not found");
  std::error_code error;
  (void)fs::status((*found)->root, error);
  // The error-code overload reports an unreadable or missing root here instead of throwing, after
  // the store callback has returned.
  if (error) return fail("document source root does not exist: " + scoped_root_path((*found)->root));
  return std::move(*found);
}

// Path bytes need not be UTF-8 on POSIX systems, but JSON text must be.
std::string scoped_root_path(const fs::path& path) { return utf8_lossy(path.native()); }

std::string normalize_relative_display(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Outside the workspace only surrounding blanks and backslashes are changed, so "/docs/a.md" stays
// absolute and is later refused. In the workspace the folder's own name and outer slashes go too:
// "knowledge/docs/" and "/docs/" both become "docs".
std::string normalize_scope_relative_path(KnowledgeScopeKind kind, std::string_view text) {
  std::string path = normalize_relative_display(trim_text(text));
  if (path.empty() || kind != KnowledgeScopeKind::workspace) return path;
  if (path.starts_with("knowledge/")) path.erase(0, 10);
  const auto first = path.find_first_not_of('/');
  // Only slashes, or nothing, were left, as for "knowledge/"; that names the folder itself,
  // written as an empty path.
  if (first == std::string::npos) return "";
  path = path.substr(first, path.find_last_not_of('/') - first + 1);
  return path == "knowledge" ? "" : path;
}

// Works on the text without touching the disk, so symbolic links are left to ensure_inside_scope.
// An empty path gives the root itself.
Result<fs::path> resolve_relative_path(const fs::path& root, std::string_view relative) {
  const fs::path rel{std::string(relative)};
  if (rel.is_absolute()) return fail("absolute paths are not allowed");
  fs::path joined = root;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    // Refused wherever it stands, even in "a/../b", which would not leave the root.
    if (part == "..") return fail("parent directory traversal is not allowed");
    // A path can have a root name and still not be absolute, as "C:docs" on Windows, and joining
    // it could replace the root.
    if (part == rel.root_name() || part == rel.root_directory()) return fail("absolute paths are not allowed");
    joined /= part;
  }
  return joined;
}

// False when the program's private folder does not lie inside this root, since nothing there needs
// hiding.
bool in_app_folder_of(const AppState& state, const fs::path& root, const fs::path& path) {
  const auto hidden = workspace::private_app_folder_inside(state, root);
  return hidden && workspace::in_folder(*hidden, path);
}

Result<void> ensure_inside_scope(const AppState& state, const fs::path& root, const fs::path& path,
                                 std::string_view relative) {
  if (in_app_folder_of(state, root, path)) return fail("path is outside the knowledge scope: " + std::string(relative));
  std::error_code error;
  // Resolves symbolic links on both sides so that real locations are compared. A path whose last
  // parts do not exist yet is accepted as well.
  const auto real_root = fs::weakly_canonical(root, error);
  // Skipped after a failure, because a second call would overwrite the first error. Either failure
  // ends in the refusal at the bottom.
  const auto real_path = error ? fs::path{} : fs::weakly_canonical(path, error);
  if (!error) {
    auto r = real_root.begin();
    auto p = real_path.begin();
    // Compares whole components, not characters: for the root "/data/docs", the path
    // "/data/docs-old/a.md" stops at "docs" against "docs-old" and is refused, while the root
    // itself passes.
    for (; r != real_root.end() && p != real_path.end() && *r == *p; ++r, ++p) {
    }
    // A trailing empty component (root ending in "/") does not count.
    if (r == real_root.end() || (std::next(r) == real_root.end() && r->empty())) return {};
  }
  return fail("path is outside the knowledge scope: " + std::string(relative));
}

// A missing value becomes null, so its key is still present in the answer.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Holds just the keys that cannot clash with those of a record, which is why anchor and block
// reads use it directly and write the source and root from the record.
void write_scope_identity(Json& result, const KnowledgeScope& scope) {
  result["scopeKind"] = scope_kind_label(scope.kind);
  result["memberId"] = optional_text(scope.member_id);
  result["memberName"] = optional_text(scope.member_name);
  result["languageDetectionStatus"] = optional_text(scope.language_detection_status);
}

void write_scope_fields(Json& result, const KnowledgeScope& scope) {
  write_scope_identity(result, scope);
  result["advisorId"] = optional_text(scope.advisor_id);
  result["advisorName"] = optional_text(scope.advisor_name);
  result["language"] = optional_text(scope.language);
  result["sourceId"] = optional_text(scope.source_id);
  result["sourceName"] = optional_text(scope.source_name);
  result["rootPath"] = scoped_root_path(scope.root);
}

}  // namespace vantor::knowledge_index::query
