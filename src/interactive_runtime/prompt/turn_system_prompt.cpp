#include "interactive_runtime/prompt/turn_system_prompt.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "persistence/store_access.h"
#include "session_runtime/session_resources.h"
#include "store/app_store.h"

namespace vantor::interactive_runtime {

namespace {

// The first of the keys that holds a non-blank text, trimmed; else the empty text.
std::string first_binding_text(const Json& metadata, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = payload_string(metadata, key)) return *text;
  }
  return {};
}

// The value under the key written as compact JSON, "[]" when the key is absent.
std::string binding_json_text(const Json& metadata, std::string_view key) {
  if (metadata.is_object()) {
    if (auto found = metadata.find(key); found != metadata.end()) return dump_compact(*found);
  }
  return "[]";
}

std::string package_file(const std::string& package_root, const char* name) {
  return (std::filesystem::path(package_root) / name).string();
}

std::string editing_project_section(std::string_view runtime_mode, const Json& metadata) {
  const std::string file_path = first_binding_text(metadata, {"associatedFilePath", "contextId"});
  const std::string& package_root = file_path;
  std::string section = "\n\n## 当前剪辑工程上下文";
  section += "\nruntime_mode: " + std::string(runtime_mode);
  section += "\nfilePath: " + file_path;
  section += "\npackageRoot: " + package_root;
  section += "\ntitle: " + first_binding_text(metadata, {"associatedPackageTitle"});
  section += "\npackageKind: " + first_binding_text(metadata, {"associatedPackageKind"});
  section += "\ntrackNames: " + binding_json_text(metadata, "associatedPackageTrackNames");
  section += "\nclips: " + binding_json_text(metadata, "associatedPackageClips");
  section += "\n\n## 工程关键文件";
  section += "\nmanifest: " + package_file(package_root, "manifest.json");
  section += "\neditorProject: " + package_file(package_root, "editor.project.json");
  section += "\ntimelineOtio: " + package_file(package_root, "timeline.otio.json");
  section += "\ntrackUi: " + package_file(package_root, "track-ui.json");
  section += "\nsceneUi: " + package_file(package_root, "scene-ui.json");
  section += "\nassets: " + package_file(package_root, "assets.json");
  section +=
      "\n\n## 工程理解规则"
      "\n- 视频稿件当前以 `manifest.json` + entry 脚本 + `editor.project.json` 为主。脚本确认状态存放在 "
      "`manifest.json.videoAi.scriptApproval`。"
      "\n- AI 剪辑完成后，应把基础视频产物写回当前视频工程状态。"
      "\n- `timeline.otio.json` 在视频稿件里只作为 legacy 兼容输入，不再是新的写入目标；音频稿件仍可继续使用旧编辑路径。"
      "\n- `track-ui.json` / `scene-ui.json` 不是视频 AI 工作流的主真相，不要把它们误当成正文内容。"
      "\n\n工具规则：使用 `editor` 读取和修改当前工程，但必须遵守 script-first 协议。先调用 `script_read` "
      "读取当前脚本与确认状态；如果用户要求改节奏、改镜头、做剪辑或导出，先用 `script_update` "
      "把新的完整脚本草案写回脚本区，让用户阅读；只有用户明确确认后，才能调用 `script_confirm`。视频稿件确认后，先用 "
      "`project_read` 读取最新 `videoProject`，再用 `ffmpeg_edit` 执行受控剪辑，最后按需 `export`。不要再使用 "
      "`timeline_read`、`track_add`、`clip_*`、`marker_*`、`undo`、`redo` "
      "这些旧时间轴动作编辑视频。修改脚本或基础剪辑后，最终回答要简要说明改动与脚本确认状态。";
  return section;
}

std::string manuscript_binding_section(std::string_view runtime_mode, const Json& metadata) {
  std::string section = "\n\n## 当前稿件编辑绑定\n";
  section += "runtime_mode: " + std::string(runtime_mode) + "\n";
  section += "title: " + first_binding_text(metadata, {"currentAuthoringTitle", "associatedPackageTitle"}) + "\n";
  section += "draftType: " + first_binding_text(metadata, {"associatedPackageKind"}) + "\n";
  section += "projectPath: " +
             first_binding_text(metadata, {"currentAuthoringProjectPath", "associatedPackageFilePath",
                                           "associatedFilePath", "contextId"}) +
             "\n";
  section += "contentPath: " +
             first_binding_text(metadata, {"currentAuthoringContentPath", "currentAuthoringEntryPath"}) + "\n";
  section +=
      "\n规则：当前会话只服务这个稿件；需要写入时只使用 `Write(path=\"manuscripts://current\", "
      "content=\"完整改稿正文\")`，不要创建新稿件，也不要扫描其他稿件来猜当前目标。"
      "工具成功后只是生成编辑器待审改稿提案，仍需用户在编辑器中接受。\n";
  return section;
}

}  // namespace

std::string editor_binding_section(std::string_view runtime_mode, const Json& metadata) {
  if (runtime_mode == "video-editor" || runtime_mode == "audio-editor") {
    return editing_project_section(runtime_mode, metadata);
  }
  if (runtime_mode == "manuscript-editor") return manuscript_binding_section(runtime_mode, metadata);
  return {};
}

std::string interactive_runtime_turn_system_prompt(AppState& state, std::optional<std::string_view> session_id,
                                                   std::string_view runtime_mode, std::string_view user_message) {
  std::string prompt =
      interactive_runtime_shared::interactive_runtime_context_bundle(state, runtime_mode, session_id, user_message)
          .prompt;
  if (!session_id) return prompt;

  // A copy of the metadata, so the sections are built after the lock is released; only
  // the editor modes have a binding section to build from it.
  if (runtime_mode == "video-editor" || runtime_mode == "audio-editor" || runtime_mode == "manuscript-editor") {
    auto metadata = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<Json> {
      if (const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, *session_id)) {
        return session->metadata.value_or(Json());
      }
      return std::nullopt;
    });
    if (metadata && *metadata) prompt += editor_binding_section(runtime_mode, **metadata);
  }

  auto resources = persistence::with_store(state, [&](const store::AppStore& store) {
    return vantor::session_runtime::session_resources_prompt_for_session(store, *session_id, 8,
                                                                         persistence::store_write_mark(state));
  });
  if (resources && *resources) prompt += "\n\n" + **resources;
  return prompt;
}

}  // namespace vantor::interactive_runtime
