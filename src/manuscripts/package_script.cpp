#include "manuscripts/package_script.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/theme/theme_record.h"
#include "manuscript_package/video_ai_state.h"
#include "manuscript_package/video_project.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_ai_state.h"
#include "manuscripts/html_sync.h"

namespace vantor::manuscripts {

namespace {

using manuscript_package::json_values::at_pointer;
using manuscript_package::json_values::text_member;

constexpr std::string_view kScriptApprovalNotObject = "Manifest videoAi.scriptApproval must be an object";

std::optional<std::string> non_blank_trimmed_member(const Json& manifest, std::string_view key) {
  auto text = text_member(manifest, key);
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

// The kind the script persistence works by: the manifest's own words first, exactly as
// written, then the kind on disk.
std::string script_package_kind(const Json& manifest, const std::filesystem::path& package_folder) {
  if (auto kind = non_blank_trimmed_member(manifest, "packageKind")) return *kind;
  if (auto kind = non_blank_trimmed_member(manifest, "kind")) return *kind;
  return helpers::get_package_kind_from_manifest(package_folder).value_or("article");
}

struct ScriptKindDefaults {
  const char* draft_type;
  const char* entry;
};

ScriptKindDefaults script_kind_defaults(std::string_view kind) {
  if (kind == "post") return {"richpost", "content.md"};
  if (kind == "video") return {"video", "script.md"};
  if (kind == "audio") return {"audio", "script.md"};
  return {"longform", "content.md"};
}

// The manifest members a save's metadata may set. The rest of the manifest (its id,
// times, version, the script approval under "videoAi") belongs to the package itself:
// metadata echoed back from a read, or written by the model, must not reset it, nor
// plant members nothing reads.
constexpr std::string_view kMetadataManifestKeys[] = {
    "title",       "packageKind", "kind",   "draftType", "entry",       "status",
    "richpostThemeId", "richpostThemeSnapshot", "richpostTypography", "videoEngine",
    "aspectRatio", "duration",    "mode"};

bool is_metadata_manifest_key(std::string_view key) {
  for (const std::string_view allowed : kMetadataManifestKeys) {
    if (key == allowed) return true;
  }
  return false;
}

void add_when_absent(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

// A new rich post starts on the default theme: its id, and a copy of the theme that
// still stands when no theme folder carries that id.
void seed_richpost_theme(Json& manifest) {
  if (manifest.contains("richpostThemeId") && manifest.contains("richpostThemeSnapshot")) return;
  const manuscript_package::theme::RichpostThemeSpec theme = manuscript_package::theme::default_richpost_theme_spec();
  add_when_absent(manifest, "richpostThemeId", theme.id);
  add_when_absent(manifest, "richpostThemeSnapshot", manuscript_package::theme::richpost_theme_spec_storage_value(theme));
}

Json source_or_null(std::string_view source) { return is_blank(source) ? Json(nullptr) : Json(std::string(source)); }

Result<void> write_manifest(const std::filesystem::path& package_folder, const Json& manifest) {
  return helpers::write_json_value(package_folder / "manifest.json", manifest);
}

Result<PackageScriptResult> finish_video_script(const std::filesystem::path& package_folder, std::string_view file_name,
                                                Json& manifest, std::string_view source) {
  auto video_ai = manuscript_package::ensure_manifest_video_ai_state(manifest);
  if (!video_ai) return fail(std::move(video_ai.error()));
  Json& approval = (**video_ai)["scriptApproval"];
  if (!approval.is_object()) return fail(std::string(kScriptApprovalNotObject));
  approval["status"] = "pending";
  approval["lastScriptUpdateAt"] = now_i64();
  approval["lastScriptUpdateSource"] = source_or_null(source);
  approval["confirmedAt"] = nullptr;
  if (auto written = write_manifest(package_folder, manifest); !written) return fail(std::move(written.error()));
  auto state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!state) return fail(std::move(state.error()));
  return PackageScriptResult{std::move(*state), package_video_script_state_value(package_folder, file_name, manifest),
                             nullptr};
}

Result<PackageScriptResult> finish_audio_script(const std::filesystem::path& package_folder, std::string_view body,
                                                std::string_view source) {
  auto project = manuscript_package::ensure_editor_project(package_folder);
  if (!project) return fail(std::move(project.error()));
  if (auto marked = mark_editor_project_script_pending(*project, body, source); !marked) {
    return fail(std::move(marked.error()));
  }
  if (auto written = helpers::write_json_value(package_folder / "editor.project.json", *project); !written) {
    return fail(std::move(written.error()));
  }
  auto state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!state) return fail(std::move(state.error()));
  return PackageScriptResult{std::move(*state), package_script_state_value(*project), nullptr};
}

}  // namespace

namespace {

Result<PackageScriptResult> persist_script_body(AppState& state, const std::filesystem::path& package_folder,
                                                std::string_view file_name, std::string_view body,
                                                const std::optional<Json>& metadata, std::string_view source,
                                                bool written_state) {
  const auto package_lock = lock_manuscript_package(package_folder);
  Json manifest = helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  const std::string kind = script_package_kind(manifest, package_folder);
  const ScriptKindDefaults defaults = script_kind_defaults(kind);
  if (manifest.is_object()) {
    if (metadata && metadata->is_object()) {
      for (const auto& [key, value] : metadata->items()) {
        if (is_metadata_manifest_key(key)) manifest[key] = value;
      }
    }
    manifest["updatedAt"] = now_i64();
    add_when_absent(manifest, "title", helpers::title_from_relative_path(std::filesystem::path(std::string(file_name))));
    add_when_absent(manifest, "entry", defaults.entry);
    add_when_absent(manifest, "draftType", defaults.draft_type);
    add_when_absent(manifest, "packageKind", kind);
    if (kind == "post") seed_richpost_theme(manifest);
  }
  if (auto written = write_manifest(package_folder, manifest); !written) return fail(std::move(written.error()));
  if (auto written = replace_manuscript_file(helpers::package_entry_path(package_folder, manifest), body);
      !written) {
    return fail(std::move(written.error()));
  }

  if (kind == "video") return finish_video_script(package_folder, file_name, manifest, source);
  if (kind == "audio") return finish_audio_script(package_folder, body, source);
  // The manifest was just written with this save's time: the sync takes it from here
  // rather than reading it again, and the save stamps it once.
  const Json* written_manifest = manifest.is_object() ? &manifest : nullptr;
  Json approval{{"confirmedAt", nullptr},
                {"lastScriptUpdateAt", nullptr},
                {"lastScriptUpdateSource", std::string(source)},
                {"status", "pending"}};
  if (written_state) {
    auto synced =
        sync_manuscript_package_html_assets_written_locked(state, package_folder, file_name, body, written_manifest);
    if (!synced) return fail(std::move(synced.error()));
    return PackageScriptResult{Json(), Json{{"approval", std::move(approval)}}, std::move(*synced), true};
  }
  auto synced = sync_manuscript_package_html_assets_locked(state, package_folder, file_name, body,
                                                           RichpostSyncMode::incremental, written_manifest);
  if (!synced) return fail(std::move(synced.error()));
  return PackageScriptResult{std::move(*synced), Json{{"approval", std::move(approval)}, {"body", std::string(body)}},
                             nullptr};
}

}  // namespace

Result<PackageScriptResult> persist_package_script_body(AppState& state, const std::filesystem::path& package_folder,
                                                        std::string_view file_name, std::string_view body,
                                                        const std::optional<Json>& metadata,
                                                        std::string_view source) {
  return persist_script_body(state, package_folder, file_name, body, metadata, source, false);
}

Result<PackageScriptResult> persist_package_script_body_written(AppState& state,
                                                                const std::filesystem::path& package_folder,
                                                                std::string_view file_name, std::string_view body,
                                                                const std::optional<Json>& metadata,
                                                                std::string_view source) {
  return persist_script_body(state, package_folder, file_name, body, metadata, source, true);
}

Result<VideoBriefResult> persist_video_project_brief(const std::filesystem::path& package_folder,
                                                     std::string_view brief, std::string_view source) {
  const auto package_lock = lock_manuscript_package(package_folder);
  Json manifest = helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  if (manifest.is_object()) manifest["updatedAt"] = now_i64();
  auto video_ai = manuscript_package::ensure_manifest_video_ai_state(manifest);
  if (!video_ai) return fail(std::move(video_ai.error()));
  const std::string_view trimmed = trim_text(brief);
  (**video_ai)["brief"] = trimmed.empty() ? Json(nullptr) : Json(std::string(trimmed));
  (**video_ai)["lastBriefUpdateAt"] = now_i64();
  (**video_ai)["lastBriefUpdateSource"] = source_or_null(source);
  if (auto written = write_manifest(package_folder, manifest); !written) return fail(std::move(written.error()));
  auto state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!state) return fail(std::move(state.error()));
  return VideoBriefResult{std::move(*state), manuscript_package::video_project_brief_from_manifest(manifest)};
}

Result<Json> confirm_manifest_video_script(Json& manifest) {
  auto video_ai = manuscript_package::ensure_manifest_video_ai_state(manifest);
  if (!video_ai) return fail(std::move(video_ai.error()));
  Json& approval = (**video_ai)["scriptApproval"];
  if (!approval.is_object()) return fail(std::string(kScriptApprovalNotObject));
  const std::int64_t now = now_i64();
  if (!approval.contains("lastScriptUpdateAt") || approval["lastScriptUpdateAt"].is_null()) {
    approval["lastScriptUpdateAt"] = now;
  }
  approval["status"] = "confirmed";
  approval["confirmedAt"] = now;
  return Json(approval);
}

Json package_script_state_value(const Json& editor_project) {
  const Json* approval = at_pointer(editor_project, "/ai/scriptApproval");
  const Json* body = at_pointer(editor_project, "/script/body");
  return Json{{"approval", approval != nullptr ? *approval : manuscript_package::default_video_script_approval("")},
              {"body", body != nullptr && body->is_string() ? *body : Json("")}};
}

Json package_video_script_state_value(const std::filesystem::path& package_folder, std::string_view,
                                      const Json& manifest) {
  return manuscript_package::video_script_state_from_manifest(
      manifest, manuscript_package::read_package_entry_text(package_folder, manifest));
}

}  // namespace vantor::manuscripts
