#include "media_task_context/media_task_context.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "store/app_store.h"

namespace vantor::media_task_context {

namespace {

// The string at a JSON pointer of the record; anything else counts as missing.
std::optional<std::string> media_task_text(const Json& record, const char* pointer) {
  const Json::json_pointer at(pointer);
  if (!record.contains(at)) return std::nullopt;
  const Json& value = record.at(at);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The text when it has at most `limit` characters, else its first `limit` characters
// and "...".
std::string media_task_cut(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  return std::string(take_chars(text, limit)) + "...";
}

}  // namespace

std::optional<Json> active_media_task_for_session(const AppStore& store, std::optional<std::string_view> session_id) {
  if (!session_id) return std::nullopt;
  auto session = std::find_if(store.chat_sessions.begin(), store.chat_sessions.end(),
                              [&](const ChatSessionRecord& record) { return record.id == *session_id; });
  if (session == store.chat_sessions.end() || !session->metadata || !session->metadata->is_object()) {
    return std::nullopt;
  }
  auto task = session->metadata->find("activeMediaTask");
  if (task == session->metadata->end() || !task->is_object()) return std::nullopt;
  return *task;
}

std::string active_media_task_prompt_section(const AppStore& store, std::optional<std::string_view> session_id) {
  const std::optional<Json> record = active_media_task_for_session(store, session_id);
  if (!record) return {};
  std::string task_id = "active-media-task";
  if (auto id = media_task_text(*record, "/taskId"); id && !is_blank(*id)) task_id = std::string(trim_text(*id));
  std::string section =
      "Active Media Task:\n- taskId: " + task_id +
      "\n- Continuation rule: short replies such as `继续`, `继续做音频`, or `先做音频` continue this exact task. Do not "
      "replace the script with a new marketing, SOP, or generic口播文案."
      "\n- For `voice.speech`, the `input` must be the active script text or a direct chunk from it, and `voiceId` "
      "must match the active subject voice when provided."
      "\n- `voice.speech` controls are model-specific. If this active media task is a video / 口播视频 / 数字人 "
      "continuation, the video workflow must remain owned by `video-director`; do not start from `cosyvoice-ssml`. "
      "For CosyVoice models such as cosyvoice-v3.5-plus, activate `cosyvoice-ssml` only when `video-director` has "
      "already confirmed a digital-human / VideoRetalk / asset-library talking-head task and this is the approved "
      "character speech-track TTS substep. In that narrow flow, activation only updates instructions and will not "
      "return SSML; use ordered `segments` with complete `<speak rate=\"...\" pitch=\"...\" volume=\"...\">...</speak>` "
      "SSML inputs plus per-segment prompts. For ordinary audio or non-digital-human tasks, keep CosyVoice payloads "
      "conservative and do not activate `cosyvoice-ssml`. For MiniMax models such as speech-2.8-turbo, activate "
      "`tts-director` for expressive work and use `emotion`, speed/pitch, MiniMax pause markers like <#0.6#>, and "
      "ordered `segments` when needed.";
  // The values are shown as stored; blank ones are left out.
  for (auto [label, pointer] : {std::pair{"- subjectName: ", "/subject/name"},
                                std::pair{"- voiceId: ", "/subject/voiceId"},
                                std::pair{"- scriptTitle: ", "/script/title"}}) {
    if (auto value = media_task_text(*record, pointer); value && !is_blank(*value)) {
      section += "\n" + std::string(label) + *value;
    }
  }
  if (auto approved = media_task_text(*record, "/script/approvedText"); approved && !is_blank(*approved)) {
    section += "\n- approvedScriptAnchors:\n" + media_task_cut(*approved, 2400);
  }
  return section;
}

}  // namespace vantor::media_task_context
