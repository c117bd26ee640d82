#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "tools/app_cli/save_validation.h"

namespace vantor {
class AppState;
}

// The authoring context of a chat session, kept in its metadata: the manuscript package the
// model is writing (the current authoring target), the package the editor bound the session
// to, and the hints that say where a new manuscript belongs. Every reader takes the store
// lock once and fails only with the store lock's text; a session that is not found, or one
// without metadata, gives nothing.
namespace vantor::tools::app_cli {

// The session's current authoring target.
struct AuthoringTarget {
  std::string project_path;
  AuthoringProjectKind kind = AuthoringProjectKind::post;  // post or article
};

// The manuscript the editor bound the session to, when it is a longform package.
struct AssociatedLongformPackage {
  std::string file_path;
  std::string kind = "longform";
  std::optional<std::string> title;
};

// Where a new manuscript of the session goes and what kind it is.
struct AuthoringTargetPreference {
  std::optional<std::string> folder;
  AuthoringProjectKind kind = AuthoringProjectKind::post;  // post or article
};

// post for "post", "richpost", "xiaohongshu"; article for "article", "longform", "wechat",
// "wechat_official_account" (trimmed, ASCII case ignored); none for anything else.
AuthoringProjectKind authoring_project_kind_from_value(std::optional<std::string_view> text);

// "article" for article, "post" for post and for none.
std::string_view authoring_project_kind_name(AuthoringProjectKind kind);

// post when the last segment of the normalised path has no "." (a package folder), else none.
AuthoringProjectKind authoring_project_kind_from_target_path(std::string_view path);

// A copy of the metadata of the chat session whose id is exactly `session_id`.
Result<std::optional<Json>> chat_session_metadata(const AppState& state, std::string_view session_id);

// Present when "currentAuthoringProjectPath" and "currentAuthoringContentPath" are both
// non-blank texts; its kind is article only when "currentAuthoringProjectKind" says so.
Result<std::optional<AuthoringTarget>> current_authoring_target(const AppState& state, std::string_view session_id);

// Present when the bound file path is non-blank and its kind text is "longform" or "article".
Result<std::optional<AssociatedLongformPackage>> associated_longform_package(const AppState& state,
                                                                             std::string_view session_id);

// The preference of a session whose intent is "manuscript_creation".
Result<std::optional<AuthoringTargetPreference>> manuscript_creation_hint_preference(const AppState& state,
                                                                                     std::string_view session_id);

// Records the session's current authoring target in its metadata (other keys kept; metadata
// that is not an object is replaced) and stamps its "updatedAt". No such session: nothing.
Result<void> write_current_authoring_target(AppState& state, std::string_view session_id,
                                            std::string_view project_path, std::string_view content_path,
                                            std::string_view entry_path, AuthoringProjectKind kind,
                                            std::string_view title);

}  // namespace vantor::tools::app_cli
