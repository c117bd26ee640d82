/*
 * Checks the prompt section that describes a session's active media task, and the key used to
 * compare scripts. The section tests build a store with the single session "s", put the task in
 * its metadata and ask for the section by session id. The expected text is written out in full, so
 * a change in wording, order or line breaks fails the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media_task_context/media_task_context.h"
#include "store/app_store.h"

namespace vantor::media_task_context {
namespace {

// The fixed text that follows the taskId line in each expected section. It starts with a newline
// and ends without one, because the lines after it bring their own.
const std::string kRules =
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

// Passing nullopt leaves the session without metadata, which is a different case from metadata
// without a usable task.
store::AppStore store_with(std::optional<Json> metadata) {
  store::AppStore store{};
  store::ChatSessionRecord session;
  session.id = "s";
  session.metadata = std::move(metadata);
  store.chat_sessions.push_back(std::move(session));
  return store;
}

TEST(ActiveMediaTaskSection, ShowsTheTaskTheMetadataHolds) {
  struct Case {
    const char* name;
    Json task;
    std::string section;
  };
  // The script has 2399 letters and two ideographs: 2401 characters, but 2405 bytes in UTF-8. The
  // cut keeps 2400 characters, so the first ideograph survives whole before the dots. Counting
  // bytes would split it.
  std::string long_script(2399, 'a');
  long_script.append("好吗");
  std::string cut_script(2399, 'a');
  cut_script.append("好...");
  // The taskId is trimmed, while the subject name keeps its spaces. In the second row the blank
  // taskId is replaced by "active-media-task", and no line is written for a subject that is not an
  // object, a numeric title or a blank script.
  for (const auto& c : std::vector<Case>{
           {"every field",
            Json{{"taskId", " t-1 "},
                 {"subject", {{"name", " Ann "}, {"voiceId", "voice_abc"}}},
                 {"script", {{"title", "春"}, {"approvedText", "第一句"}}}},
            "Active Media Task:\n- taskId: t-1" + kRules +
                "\n- subjectName:  Ann \n- voiceId: voice_abc\n- scriptTitle: 春\n- approvedScriptAnchors:\n第一句"},
           {"blank and mistyped values are left out",
            Json{{"taskId", "  "}, {"subject", "Ann"}, {"script", {{"title", 7}, {"approvedText", " "}}}},
            "Active Media Task:\n- taskId: active-media-task" + kRules},
           {"the script is cut at 2,400 characters",
            Json{{"script", {{"approvedText", long_script}}}},
            "Active Media Task:\n- taskId: active-media-task" + kRules + "\n- approvedScriptAnchors:\n" + cut_script},
       }) {
    EXPECT_EQ(active_media_task_prompt_section(store_with(Json{{"activeMediaTask", c.task}}), "s"), c.section)
        << c.name;
  }
}

TEST(ActiveMediaTaskSection, EmptyWithoutATask) {
  const Json task = {{"taskId", "t"}};
  EXPECT_EQ(active_media_task_prompt_section(store_with(Json{{"activeMediaTask", task}}), std::nullopt), "");
  EXPECT_EQ(active_media_task_prompt_section(store_with(Json{{"activeMediaTask", task}}), "other"), "");
  EXPECT_EQ(active_media_task_prompt_section(store_with(Json{{"activeMediaTask", "t"}}), "s"), "");
  EXPECT_EQ(active_media_task_prompt_section(store_with(std::nullopt), "s"), "");
  // Asked for the right session, the same task comes back exactly as stored.
  EXPECT_EQ(active_media_task_for_session(store_with(Json{{"activeMediaTask", task}}), "s"), task);
}

TEST(MediaTaskScriptKey, KeepsOnlyWordingCharacters) {
  // Case, spaces and punctuation do not reach the key, so scripts that differ only in these
  // compare as equal.
  EXPECT_EQ(script_match_key("Hello, 世界! 2024"), "hello世界2024");
  // Punctuation alone leaves an empty key, which holds nothing to compare.
  EXPECT_EQ(script_match_key(" ,.!？。、\n"), "");
  // Full-width letters and digits, kana and ideographs outside the basic block go.
  EXPECT_EQ(script_match_key("ＡＢ１かなカナ\xF0\xA0\x80\x80㐀x"), "x");
}

}  // namespace
}  // namespace vantor::media_task_context
