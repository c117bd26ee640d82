#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The script (entry text) of a manuscript package with its approval, and the brief of a
// video package. Video packages keep the approval in the manifest under "videoAi",
// audio packages in `editor.project.json` under "ai"; other kinds keep none. Every time
// in these objects is a JSON integer of epoch milliseconds.
namespace vantor::manuscripts {

// The package state and the script state {"approval", "body"} after a change. For a
// package synced by `persist_package_script_body_written` the state is held in
// `written_state` (kept with its compact text) and `state` is null, and when the
// script's body is the body given, `script` holds only its "approval" and
// `script_body_left_out` is set: the caller has that text already, and a long one is not
// copied for it.
struct PackageScriptResult {
  Json state;
  Json script;
  std::shared_ptr<const WrittenJson> written_state;
  bool script_body_left_out = false;
};

// The package state and the brief {"content", "source", "updatedAt"} after a change.
struct VideoBriefResult {
  Json state;
  Json brief;
};

// Writes `body` into the package's entry document and brings the manifest up to date:
// the metadata object's members replace the manifest's, "updatedAt" is now, and
// "title", "entry", "draftType", "packageKind" (and, for rich posts, "richpostThemeId"
// and "richpostThemeSnapshot" of the default theme) are added when absent. The kind is
// the manifest's non-blank "packageKind", else "kind", else the kind on disk, else
// "article", compared exactly. Then, by kind: a video package's approval becomes
// "pending" with `source` (null when blank); an audio package's editor project gets the
// body and a pending approval; any other package has its rich-post files synced (a rich
// post's pages are rendered again from the new text) and is answered a pending approval
// carrying `source` as given, without storing one. A manifest that is not an object is
// written back unchanged (a video package then fails with "Manifest must be an
// object"). Files written before a failure stay written. Holds the package's lock
// throughout.
Result<PackageScriptResult> persist_package_script_body(AppState& state, const std::filesystem::path& package_folder,
                                                        std::string_view file_name, std::string_view body,
                                                        const std::optional<Json>& metadata,
                                                        std::string_view source);

// The same, for a caller that hands the state on as an answer: a synced package's state
// comes in `written_state` and its script without the body, the others' in `state`.
Result<PackageScriptResult> persist_package_script_body_written(AppState& state,
                                                                const std::filesystem::path& package_folder,
                                                                std::string_view file_name, std::string_view body,
                                                                const std::optional<Json>& metadata,
                                                                std::string_view source);

// Stores the brief of a video package in its manifest: the trimmed text (null when
// blank), the time and the source (null when blank). Holds the package's lock.
Result<VideoBriefResult> persist_video_project_brief(const std::filesystem::path& package_folder,
                                                     std::string_view brief, std::string_view source);

// Marks the manifest's video script confirmed now ("lastScriptUpdateAt" set only when it
// is missing) and gives a copy of the approval. Writes no file.
Result<Json> confirm_manifest_video_script(Json& manifest);

// {"approval": the project's /ai/scriptApproval (any kind) or the default pending one,
// "body": the project's /script/body text or ""}.
Json package_script_state_value(const Json& editor_project);

// {"approval": the manifest's /videoAi/scriptApproval or the default pending one,
// "body": the entry document's text ("" when unreadable)}.
Json package_video_script_state_value(const std::filesystem::path& package_folder, std::string_view file_name,
                                      const Json& manifest);

}  // namespace vantor::manuscripts
