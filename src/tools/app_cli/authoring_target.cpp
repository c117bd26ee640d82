#include "tools/app_cli/authoring_target.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"

namespace vantor::tools::app_cli {

namespace {

// A metadata text, or the same key of the session's "taskHints" when the top level lacks it.
std::optional<std::string> metadata_or_task_hint(const Json& metadata, std::string_view key) {
  if (auto text = payload_string(metadata, key)) return text;
  const auto hints = payload_field(metadata, "taskHints");
  if (!hints) return std::nullopt;
  return payload_string(*hints, key);
}

// The metadata of the session read under the store lock, turned into a value by `read`.
template <typename T, typename F>
Result<std::optional<T>> read_session_metadata(const AppState& state, std::string_view session_id, F read) {
  auto metadata = chat_session_metadata(state, session_id);
  if (!metadata) return fail(std::move(metadata.error()));
  if (!*metadata) return std::optional<T>();
  return read(**metadata);
}

}  // namespace

AuthoringProjectKind authoring_project_kind_from_value(std::optional<std::string_view> text) {
  if (!text) return AuthoringProjectKind::none;
  const std::string kind = ascii_lower(trim_text(*text));
  if (kind == "post" || kind == "richpost" || kind == "xiaohongshu") return AuthoringProjectKind::post;
  if (kind == "article" || kind == "longform" || kind == "wechat" || kind == "wechat_official_account") {
    return AuthoringProjectKind::article;
  }
  return AuthoringProjectKind::none;
}

std::string_view authoring_project_kind_name(AuthoringProjectKind kind) {
  return kind == AuthoringProjectKind::article ? "article" : "post";
}

AuthoringProjectKind authoring_project_kind_from_target_path(std::string_view path) {
  const std::string normalized = helpers::normalize_relative_path(path);
  const auto slash = normalized.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(normalized) : std::string_view(normalized).substr(slash + 1);
  return name.find('.') == std::string_view::npos ? AuthoringProjectKind::post : AuthoringProjectKind::none;
}

Result<std::optional<Json>> chat_session_metadata(const AppState& state, std::string_view session_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<Json> {
    for (const store::ChatSessionRecord& session : store.chat_sessions) {
      if (session.id == session_id) return session.metadata;
    }
    return std::nullopt;
  });
}

Result<std::optional<AuthoringTarget>> current_authoring_target(const AppState& state, std::string_view session_id) {
  return read_session_metadata<AuthoringTarget>(state, session_id, [](const Json& metadata) {
    auto project = payload_string(metadata, "currentAuthoringProjectPath");
    if (!project || !payload_string(metadata, "currentAuthoringContentPath")) return std::optional<AuthoringTarget>();
    const auto kind = payload_string(metadata, "currentAuthoringProjectKind");
    return std::optional<AuthoringTarget>(AuthoringTarget{
        std::move(*project), authoring_project_kind_from_value(kind) == AuthoringProjectKind::article
                                 ? AuthoringProjectKind::article
                                 : AuthoringProjectKind::post});
  });
}

Result<std::optional<AssociatedLongformPackage>> associated_longform_package(const AppState& state,
                                                                             std::string_view session_id) {
  return read_session_metadata<AssociatedLongformPackage>(state, session_id, [](const Json& metadata) {
    auto file_path = first_payload_string(metadata, {"associatedPackageFilePath", "associatedFilePath"});
    const auto kind = first_payload_string(metadata, {"associatedPackageKind", "draftType"});
    if (!file_path || !kind || (*kind != "longform" && *kind != "article")) {
      return std::optional<AssociatedLongformPackage>();
    }
    return std::optional<AssociatedLongformPackage>(
        AssociatedLongformPackage{std::move(*file_path), "longform", payload_string(metadata, "associatedPackageTitle")});
  });
}

Result<std::optional<AuthoringTargetPreference>> manuscript_creation_hint_preference(const AppState& state,
                                                                                     std::string_view session_id) {
  return read_session_metadata<AuthoringTargetPreference>(state, session_id, [](const Json& metadata) {
    if (metadata_or_task_hint(metadata, "intent") != "manuscript_creation") {
      return std::optional<AuthoringTargetPreference>();
    }
    AuthoringTargetPreference preference;
    preference.folder = metadata_or_task_hint(metadata, "saveSubdir");
    if (!preference.folder && payload_string(metadata, "contextType") == "wander") preference.folder = "wander";
    preference.kind = metadata_or_task_hint(metadata, "platform") == "wechat_official_account"
                          ? AuthoringProjectKind::article
                          : AuthoringProjectKind::post;
    return std::optional<AuthoringTargetPreference>(std::move(preference));
  });
}

Result<void> write_current_authoring_target(AppState& state, std::string_view session_id,
                                            std::string_view project_path, std::string_view content_path,
                                            std::string_view entry_path, AuthoringProjectKind kind,
                                            std::string_view title) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (store::ChatSessionRecord& session : store.chat_sessions) {
      if (session.id != session_id) continue;
      Json metadata = session.metadata && session.metadata->is_object() ? *session.metadata : Json::object();
      metadata["currentAuthoringProjectPath"] = project_path;
      metadata["currentAuthoringContentPath"] = content_path;
      metadata["currentAuthoringEntryPath"] = entry_path;
      metadata["currentAuthoringProjectKind"] = authoring_project_kind_name(kind);
      metadata["currentAuthoringTitle"] = title;
      session.metadata = std::move(metadata);
      session.updated_at = now_iso();
      return;
    }
  });
}

}  // namespace vantor::tools::app_cli
