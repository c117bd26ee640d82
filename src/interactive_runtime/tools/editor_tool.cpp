#include "interactive_runtime/tools/editor_tool.h"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "chat_turn/chat_turn_store.h"
#include "events/runtime_events.h"
#include "helpers/manuscript_package_paths.h"
#include "interactive_runtime_shared/tool_results.h"
#include "state/app_state.h"

namespace vantor::interactive_runtime {

namespace {

constexpr std::string_view kRuntimeStateChannel = "manuscripts:update-editor-runtime-state";
constexpr std::string_view kScriptStateChannel = "manuscripts:get-package-script-state";
constexpr std::string_view kEditorStateReadChannel = "manuscripts:get-editor-runtime-state";

// What an action does besides calling its channel.
enum class EditorRowKind {
  read_file_payload,  // channel answer passed on, file payload
  read_bare_path,     // channel answer passed on, the path alone as payload
  project_read,       // channel chosen by the package kind
  script_update,
  script_confirm,
  guarded_passthrough,  // guarded, any package kind, answer passed on
  timeline_edit,        // guarded, retired on video packages
  clip_insert,          // timeline edit with its own follow-up
  ui_state,             // editor runtime state, then an event
};

struct EditorActionRow {
  std::string_view name;   // snake_case, used in messages
  std::string_view alias;  // kebab-case or another accepted spelling; "" when none
  EditorRowKind kind;
  std::string_view channel;
  std::vector<std::string_view> forwarded_keys;
  bool retired_on_video = false;
  // Timeline edits that announce themselves: the summary of "editor.timeline_changed"
  // and the arguments copied into its payload ("" summary: no event).
  std::string_view event_summary;
  std::vector<std::string_view> event_members;
};

EditorActionRow editor_row(std::string_view name, std::string_view alias, EditorRowKind kind,
                           std::string_view channel, std::vector<std::string_view> forwarded_keys = {}) {
  return EditorActionRow{name, alias, kind, channel, std::move(forwarded_keys), false, "", {}};
}

// A timeline edit: guarded and retired on video packages; announced when it has a summary.
EditorActionRow timeline_row(std::string_view name, std::string_view alias, std::string_view channel,
                             std::vector<std::string_view> forwarded_keys, std::string_view event_summary = "",
                             std::vector<std::string_view> event_members = {},
                             EditorRowKind kind = EditorRowKind::timeline_edit) {
  return EditorActionRow{name,  alias, kind, channel, std::move(forwarded_keys), true, event_summary,
                         std::move(event_members)};
}

const std::vector<EditorActionRow>& editor_action_rows() {
  using K = EditorRowKind;
  static const std::vector<EditorActionRow> rows = [] {
    std::vector<EditorActionRow> all = {
        editor_row("script_read", "script-read", K::read_file_payload, kScriptStateChannel),
        editor_row("project_read", "project-read", K::project_read, ""),
        editor_row("panel_read", "panel-read", K::read_file_payload, kEditorStateReadChannel),
        editor_row("timeline_zoom_read", "timeline-zoom-read", K::read_file_payload, kEditorStateReadChannel),
        editor_row("timeline_scroll_read", "timeline-scroll-read", K::read_file_payload, kEditorStateReadChannel),
        editor_row("playhead_read", "", K::read_file_payload, kEditorStateReadChannel),
        editor_row("selection_read", "", K::read_file_payload, kEditorStateReadChannel),
        editor_row("script_update", "script-update", K::script_update, "manuscripts:update-package-script",
                   {"content", "source"}),
        editor_row("script_confirm", "script-confirm", K::script_confirm, "manuscripts:confirm-package-script"),
        editor_row("export", "", K::guarded_passthrough, "manuscripts:render-remotion-video"),
        editor_row("ffmpeg_edit", "ffmpeg-edit", K::guarded_passthrough, "manuscripts:ffmpeg-edit",
                   {"operations", "intentSummary"}),
        timeline_row("undo", "", "manuscripts:undo-editor-project", {}, "editor undo"),
        timeline_row("redo", "", "manuscripts:redo-editor-project", {}, "editor redo"),
        timeline_row("clip_add", "clip-add", "manuscripts:add-package-clip", {"assetId", "track", "order", "durationMs"}),
        timeline_row("clip_insert_at_playhead", "clip-insert-at-playhead", "manuscripts:insert-package-clip-at-playhead",
                     {"assetId", "track", "order", "durationMs"}, "", {}, K::clip_insert),
        timeline_row("clip_move", "clip-move", "manuscripts:update-package-clip", {"clipId", "track", "order"}),
        timeline_row("clip_update", "clip-update", "manuscripts:update-package-clip",
                     {"clipId", "name", "assetKind", "subtitleStyle", "textStyle", "transitionStyle", "track",
                      "order", "durationMs", "trimInMs", "trimOutMs", "enabled"}),
        timeline_row("clip_toggle_enabled", "clip-toggle-enabled", "manuscripts:update-package-clip",
                     {"clipId", "enabled"}),
        timeline_row("clip_split", "clip-split", "manuscripts:split-package-clip", {"clipId", "splitRatio"}),
        timeline_row("clip_delete", "clip-delete", "manuscripts:delete-package-clip", {"clipId"}),
        timeline_row("clip_duplicate", "clip-duplicate", "manuscripts:duplicate-editor-project-clip",
                     {"clipId", "trackId", "fromMs"}, "editor clip duplicated", {"clipId"}),
        timeline_row("clip_replace_asset", "clip-replace-asset", "manuscripts:replace-editor-project-clip-asset",
                     {"clipId", "assetId"}, "editor clip asset replaced", {"clipId", "assetId"}),
        timeline_row("track_add", "track-add", "manuscripts:add-package-track", {"kind"}),
        timeline_row("track_delete", "track-delete", "manuscripts:delete-package-track", {"trackId"},
                     "editor track deleted", {"trackId"}),
        timeline_row("track_reorder", "track-reorder", "manuscripts:move-package-track", {"trackId", "direction"},
                     "editor track reordered", {"trackId", "direction"}),
        timeline_row("text_add", "text-add", "manuscripts:insert-package-text-at-playhead",
                     {"text", "track", "durationMs", "textStyle"}, "editor text added", {"text"}),
        timeline_row("subtitle_add", "subtitle-add", "manuscripts:insert-package-subtitle-at-playhead",
                     {"text", "track", "order", "durationMs"}, "editor subtitle added", {"text"}),
        timeline_row("marker_add", "marker-add", "manuscripts:add-editor-project-marker", {"frame", "color", "label"},
                     "editor marker added", {"frame"}),
        timeline_row("marker_update", "marker-update", "manuscripts:update-editor-project-marker",
                     {"markerId", "frame", "color", "label"}, "editor marker updated", {"markerId"}),
        timeline_row("marker_delete", "marker-delete", "manuscripts:delete-editor-project-marker", {"markerId"},
                     "editor marker deleted", {"markerId"}),
    };
    // "clips" is the older name of the timeline read; both are retired on video packages.
    EditorActionRow timeline_read = editor_row("timeline_read", "clips", K::read_bare_path, "manuscripts:get-package-state");
    timeline_read.retired_on_video = true;
    all.push_back(std::move(timeline_read));
    for (const auto& [name, alias] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"focus_clip", "focus-clip"},
             {"focus_item", "focus-item"},
             {"selection_set", "selection-set"},
             {"panel_open", "panel-open"},
             {"playhead_seek", "playhead-seek"},
             {"timeline_zoom_set", "timeline-zoom-set"},
             {"timeline_scroll_set", "timeline-scroll-set"},
         }) {
      all.push_back(editor_row(name, alias, K::ui_state, kRuntimeStateChannel));
    }
    return all;
  }();
  return rows;
}

const EditorActionRow* find_editor_action(std::string_view action) {
  for (const EditorActionRow& row : editor_action_rows()) {
    if (row.name == action || (!row.alias.empty() && row.alias == action)) return &row;
  }
  return nullptr;
}

bool is_video_package(const AppState& state, std::string_view file_path) {
  auto folder = helpers::resolve_manuscript_path(state, file_path);
  if (!folder) return false;
  return helpers::get_package_kind_from_manifest(*folder) == "video";
}

Json editor_file_payload(std::string_view file_path) { return Json{{"filePath", file_path}}; }

// An argument as a trimmed, non-empty text, else null.
Json editor_text_member(const Json& arguments, std::string_view key) {
  if (auto text = payload_string(arguments, key)) return *text;
  return nullptr;
}

// A JSON number argument of any kind read as a float; anything else is the default.
double editor_number_argument(const Json& arguments, std::string_view key, double fallback) {
  auto value = payload_field(arguments, key);
  if (!value || !value->is_number()) return fallback;
  return value->get<double>();
}

void emit_editor_event(const state::AppHandle& app, std::optional<std::string_view> session_id,
                       std::string_view type, std::string_view summary, Json payload) {
  if (!session_id) return;
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, *session_id, type, summary, std::move(payload));
}

std::string retired_on_video_message(std::string_view name) {
  return fmt::format(
      "视频稿件已切换到 AI 简化编辑流，`{}` 不再可用。请改用 `project_read` 读取工程，或用 `ffmpeg_edit` 执行受控剪辑。",
      name);
}

InternalToolResult enveloped_channel_answer(Result<Json> answer) {
  if (!answer) return enveloped_tool_error(answer.error().message());
  return std::move(*answer);
}

// The state members and the event of one UI state action.
struct EditorUiChange {
  Json state_members = Json::object();
  std::string_view event_type;
  std::string_view event_summary;
  Json event_payload = Json::object();
};

EditorUiChange editor_ui_change(std::string_view name, const Json& arguments) {
  EditorUiChange change;
  Json& members = change.state_members;
  Json& event = change.event_payload;
  if (name == "focus_clip") {
    const std::string clip_id = payload_string(arguments, "clipId").value_or("");
    members["selectedClipId"] = clip_id;
    event["clipId"] = clip_id;
    change.event_type = "editor.selection_changed";
    change.event_summary = "editor selection changed";
  } else if (name == "focus_item" || name == "selection_set") {
    members["selectedClipId"] = editor_text_member(arguments, "clipId");
    event["clipId"] = members["selectedClipId"];
    if (name == "focus_item") {
      members["selectedSceneId"] = editor_text_member(arguments, "sceneId");
      event["sceneId"] = members["selectedSceneId"];
    }
    change.event_type = "editor.selection_changed";
    change.event_summary = "editor selection changed";
  } else if (name == "panel_open") {
    for (std::string_view key : {"previewTab", "activePanel", "drawerPanel"}) {
      members[std::string(key)] = editor_text_member(arguments, key);
      event[std::string(key)] = members[std::string(key)];
    }
    change.event_type = "editor.panel_changed";
    change.event_summary = "editor panel changed";
  } else if (name == "playhead_seek") {
    const double seconds = std::max(0.0, editor_number_argument(arguments, "seconds", 0.0));
    members["playheadSeconds"] = seconds;
    event["seconds"] = seconds;
    change.event_type = "editor.playhead_changed";
    change.event_summary = "editor playhead changed";
  } else if (name == "timeline_zoom_set") {
    const double zoom = std::clamp(editor_number_argument(arguments, "zoomPercent", 100.0), 25.0, 400.0);
    members["timelineZoomPercent"] = zoom;
    event["zoomPercent"] = zoom;
    change.event_type = "editor.viewport_changed";
    change.event_summary = "editor viewport changed";
  } else {  // timeline_scroll_set
    const double scroll_left = std::max(0.0, editor_number_argument(arguments, "scrollLeft", 0.0));
    const double max_scroll_left =
        std::max(editor_number_argument(arguments, "maxScrollLeft", scroll_left), scroll_left);
    members["viewportScrollLeft"] = scroll_left;
    members["viewportMaxScrollLeft"] = max_scroll_left;
    event["scrollLeft"] = scroll_left;
    event["maxScrollLeft"] = max_scroll_left;
    change.event_type = "editor.viewport_changed";
    change.event_summary = "editor viewport changed";
  }
  return change;
}

Json runtime_state_payload(std::string_view file_path, std::optional<std::string_view> session_id, Json members) {
  Json payload = std::move(members);
  payload["filePath"] = file_path;
  payload["sessionId"] = session_id ? Json(*session_id) : Json(nullptr);
  return payload;
}

// The row's channel with the file payload plus the row's forwarded arguments.
Result<Json> call_forwarding_channel(const state::AppHandle& app, AppState& state, const EditorActionRow& row,
                                     const std::string& file_path, const Json& arguments) {
  return manuscripts::call_editor_manuscripts_channel(
      app, state, row.channel, interactive_runtime_shared::editor_tool_payload(file_path, arguments, row.forwarded_keys));
}

InternalToolResult run_ui_state_action(const state::AppHandle& app, AppState& state,
                                       std::optional<std::string_view> session_id, const EditorActionRow& row,
                                       const std::string& file_path, const Json& arguments) {
  EditorUiChange change = editor_ui_change(row.name, arguments);
  auto answer = manuscripts::call_editor_manuscripts_channel(
      app, state, row.channel, runtime_state_payload(file_path, session_id, std::move(change.state_members)));
  if (!answer) return plain_tool_error(answer.error().message());
  change.event_payload["filePath"] = file_path;
  emit_editor_event(app, session_id, change.event_type, change.event_summary, std::move(change.event_payload));
  return std::move(*answer);
}

InternalToolResult run_clip_insert(const state::AppHandle& app, AppState& state,
                                   std::optional<std::string_view> session_id, const EditorActionRow& row,
                                   const std::string& file_path, const Json& arguments) {
  auto answer = call_forwarding_channel(app, state, row, file_path, arguments);
  if (!answer) return plain_tool_error(answer.error().message());
  std::string clip_id;
  if (answer->is_object()) {
    auto inserted = answer->find("insertedClipId");
    if (inserted != answer->end() && inserted->is_string()) clip_id = inserted->get<std::string>();
  }
  if (!clip_id.empty()) {
    // Selecting the new clip is a convenience; the insertion stands without it.
    (void)manuscripts::call_editor_manuscripts_channel(
        app, state, kRuntimeStateChannel,
        runtime_state_payload(file_path, session_id, Json{{"selectedClipId", clip_id}}));
  }
  emit_editor_event(app, session_id, "editor.timeline_changed", "editor timeline changed",
                    Json{{"action", "clip_insert_at_playhead"}, {"clipId", clip_id}, {"filePath", file_path}});
  if (!clip_id.empty()) {
    emit_editor_event(app, session_id, "editor.selection_changed", "editor selection changed",
                      Json{{"clipId", clip_id}, {"filePath", file_path}});
  }
  return std::move(*answer);
}

InternalToolResult run_timeline_edit(const state::AppHandle& app, AppState& state,
                                     std::optional<std::string_view> session_id, const EditorActionRow& row,
                                     const std::string& file_path, const Json& arguments) {
  auto answer = call_forwarding_channel(app, state, row, file_path, arguments);
  if (row.event_summary.empty()) return enveloped_channel_answer(std::move(answer));
  if (!answer) return plain_tool_error(answer.error().message());
  Json event = {{"filePath", file_path}};
  for (std::string_view key : row.event_members) {
    // A marker's frame is announced as given, whatever its JSON type.
    if (key == "frame") {
      event["frame"] = payload_field(arguments, key).value_or(nullptr);
    } else {
      event[std::string(key)] = editor_text_member(arguments, key);
    }
  }
  emit_editor_event(app, session_id, "editor.timeline_changed", row.event_summary, std::move(event));
  return std::move(*answer);
}

}  // namespace

Result<std::string> resolve_editor_tool_file_path(AppState& state, std::optional<std::string_view> session_id,
                                                  const Json& arguments) {
  if (auto path = payload_string(arguments, "filePath")) return *path;
  if (!session_id) return fail("filePath is required for editor tool calls outside a bound session");
  return chat_turn::editor_file_path_for_session(state, *session_id);
}

Result<void> require_confirmed_editor_script(const state::AppHandle& app, AppState& state,
                                             std::string_view file_path, std::string_view action_name) {
  auto script_state =
      manuscripts::call_editor_manuscripts_channel(app, state, kScriptStateChannel, editor_file_payload(file_path));
  if (!script_state) return fail(std::move(script_state.error()));
  const Json* status = json_member(json_member(json_member(&*script_state, "script"), "approval"), "status");
  if (status && status->is_string() && status->get_ref<const std::string&>() == "confirmed") return {};
  return fail(fmt::format(
      "脚本尚未确认，暂时不能执行 `{}`。请先使用 `script_read` 读取脚本，再用 `script_update` "
      "写入脚本草案，让用户阅读；用户明确确认后，再调用 `script_confirm`，之后才能剪辑或导出。",
      action_name));
}

InternalToolResult execute_editor_tool(const state::AppHandle& app, AppState& state,
                                       std::optional<std::string_view> session_id, const Json& arguments) {
  const std::string action = payload_string(arguments, "action").value_or("");
  auto file_path = resolve_editor_tool_file_path(state, session_id, arguments);
  if (!file_path) return plain_tool_error(file_path.error().message());
  const bool video_package = is_video_package(state, *file_path);

  const EditorActionRow* row = find_editor_action(action);
  if (!row) return enveloped_tool_error("unsupported editor action: " + action);
  if (row->retired_on_video && video_package) return plain_tool_error(retired_on_video_message(row->name));
  const bool guarded = row->kind == EditorRowKind::guarded_passthrough || row->kind == EditorRowKind::timeline_edit ||
                       row->kind == EditorRowKind::clip_insert;
  if (guarded) {
    if (auto confirmed = require_confirmed_editor_script(app, state, *file_path, row->name); !confirmed) {
      return plain_tool_error(confirmed.error().message());
    }
  }

  switch (row->kind) {
    case EditorRowKind::read_file_payload:
      return enveloped_channel_answer(
          manuscripts::call_editor_manuscripts_channel(app, state, row->channel, editor_file_payload(*file_path)));
    case EditorRowKind::read_bare_path:
      return enveloped_channel_answer(
          manuscripts::call_editor_manuscripts_channel(app, state, row->channel, Json(*file_path)));
    case EditorRowKind::project_read:
      if (video_package) {
        return enveloped_channel_answer(manuscripts::call_editor_manuscripts_channel(
            app, state, "manuscripts:get-video-project-state", editor_file_payload(*file_path)));
      }
      return enveloped_channel_answer(
          manuscripts::call_editor_manuscripts_channel(app, state, "manuscripts:get-package-state", Json(*file_path)));
    case EditorRowKind::script_update:
    case EditorRowKind::script_confirm: {
      auto answer = call_forwarding_channel(app, state, *row, *file_path, arguments);
      if (!answer) return plain_tool_error(answer.error().message());
      if (row->kind == EditorRowKind::script_update) {
        emit_editor_event(app, session_id, "editor.script_changed", "editor script changed",
                          Json{{"filePath", *file_path}, {"source", payload_string(arguments, "source").value_or("ai")}});
      } else {
        emit_editor_event(app, session_id, "editor.script_confirmed", "editor script confirmed",
                          Json{{"filePath", *file_path}});
      }
      return std::move(*answer);
    }
    case EditorRowKind::guarded_passthrough:
      return enveloped_channel_answer(call_forwarding_channel(app, state, *row, *file_path, arguments));
    case EditorRowKind::timeline_edit:
      return run_timeline_edit(app, state, session_id, *row, *file_path, arguments);
    case EditorRowKind::clip_insert:
      return run_clip_insert(app, state, session_id, *row, *file_path, arguments);
    case EditorRowKind::ui_state:
      return run_ui_state_action(app, state, session_id, *row, *file_path, arguments);
  }
  return enveloped_tool_error("unsupported editor action: " + action);
}

}  // namespace vantor::interactive_runtime
