/*
 * Names a chat session from its first user message, as long as its title is still blank or "New
 * Chat". The spawned task checks the session in one store access, builds a local fallback title,
 * asks an installed generator or the chat model for a better one, and writes the result in a
 * second store access. The proposal is made between the two accesses, so the write step tests the
 * title again. A failed or unusable proposal leaves the fallback in place. The generator is shared
 * process-wide state behind its own mutex.
 */
#include "agent/chat_title.h"

#include <array>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "provider_runtime/chat_model_tasks.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "workspace/markdown.h"

namespace vantor::agent {

namespace {

// These limits are passed to take_chars. The 24 caps sanitised titles, and the 15 applies only
// when sanitising rejects a non-blank message line.
constexpr std::size_t kSanitizedTitleChars = 24;
constexpr std::size_t kUnsanitizedTitleChars = 15;
constexpr std::size_t kPromptMessageChars = 600;
constexpr std::size_t kPromptAttachmentChars = 120;
constexpr std::string_view kFallbackTitle = "New Chat";

// Quotation marks and sentence punctuation a title never begins or ends with.
constexpr std::array<std::string_view, 13> kTitleEdgeMarks = {
    "\"", "'", ":", "`", "\u2018", "\u2019", "\u201C", "\u201D", "\u3002", "\uFF01", "\uFF0C", "\uFF1A", "\uFF1F"};
// Markdown list and heading markers a title never begins with.
constexpr std::array<std::string_view, 6> kTitleListMarkers = {" ", "#", "*", "-", ">", "\u2022"};

// The field name "title" must match the key model_session_title looks up. The length asked for
// here is only a request to the model; sanitize_generated_session_title enforces the cap.
constexpr std::string_view kTitleSystemPrompt =
    "你是 Vantor 的会话命名器。请根据用户首条消息生成一个简短自然的中文会话标题。要求：1. 只输出严格 JSON。"
    "2. JSON 只有 title 字段。3. 标题突出任务目标或对象。4. 不要使用引号、句号、emoji、序号、前缀。"
    "5. 长度尽量控制在 8 到 18 个中文字符内，必要时可以更短。";

// The mutex guards replacing and copying the generator, not running it. An empty generator means
// the chat model is asked.
struct InstalledTitleGenerator {
  std::mutex mutex;
  SessionTitleGenerator generator;
};

InstalledTitleGenerator& installed_title_generator() {
  static InstalledTitleGenerator installed;
  return installed;
}

// The first line of the text that is not blank, trimmed (a CR before the LF is part
// of the line end and goes with the trim); empty when there is none.
std::string_view first_non_blank_title_line(std::string_view text) {
  // The result is a view into the caller's text, so that text must outlive it. For "  \n\r\n Hi
  // \nthere" the first two lines trim to nothing and "Hi" is returned.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_text(text.substr(0, end));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

enum class TitleEdge { start, end };

// Removes one of the marks from the given end of the text; false when none is there.
template <std::size_t N>
bool strip_title_mark(std::string_view& text, const std::array<std::string_view, N>& marks, TitleEdge edge) {
  // At most one mark goes per call, so callers loop until false. The whole mark is compared and
  // its full byte size removed, which keeps multi-byte marks from being cut in the middle.
  for (std::string_view mark : marks) {
    if (edge == TitleEdge::start ? text.starts_with(mark) : text.ends_with(mark)) {
      edge == TitleEdge::start ? text.remove_prefix(mark.size()) : text.remove_suffix(mark.size());
      return true;
    }
  }
  return false;
}

// The session's title after the first message: the sanitised first line, else its
// first 15 characters, else the attachment's sanitised name; "New Chat" when none.
std::string session_title_fallback(std::string_view message, const std::optional<Json>& attachment) {
  std::string_view line = first_non_blank_title_line(message);
  std::string fallback;
  if (auto sanitized = sanitize_generated_session_title(line)) {
    fallback = std::move(*sanitized);
  } else if (!line.empty()) {
    // Reached when the line has text but sanitising leaves nothing usable: "###" loses all its
    // markers there, so the raw "###" is kept.
    fallback = std::string(take_chars(line, kUnsanitizedTitleChars));
  } else {
    fallback = std::string(kFallbackTitle);
  }
  // True for a blank message, and also for one whose first line is itself "new chat"; only then
  // does the attachment's name count.
  if (is_placeholder_session_title(fallback)) {
    auto named = attachment_title(attachment);
    auto sanitized = named ? sanitize_generated_session_title(*named) : std::nullopt;
    fallback = sanitized ? std::move(*sanitized) : std::string(kFallbackTitle);
  }
  return fallback;
}

// Both inputs are cut so that a long message cannot inflate the request. The attachment heading
// stays even when there is no name to put under it.
std::string session_title_user_prompt(std::string_view message, const std::optional<Json>& attachment) {
  std::string prompt = "用户首条消息：\n";
  prompt += take_chars(message, kPromptMessageChars);
  prompt += "\n\n附件标题：\n";
  if (auto named = attachment_title(attachment)) prompt += take_chars(*named, kPromptAttachmentChars);
  prompt += "\n\n输出格式：{\"title\":\"...\"}";
  return prompt;
}

// The title the configured chat model proposes: the trimmed "title" of the JSON in its
// answer; nothing when the call fails or the answer has no usable title.
std::optional<std::string> model_session_title(const Json& settings, const ai_model_manager::ModelOverrides& model_overrides,
                                               std::string_view message, const std::optional<Json>& attachment) {
  auto answer = provider_runtime::run_model_structured_task_with_settings(
      settings, model_overrides, kTitleSystemPrompt, session_title_user_prompt(message, attachment), true);
  if (!answer) return std::nullopt;
  // The answer is parsed as text that contains JSON; a result that is not an object, or a "title"
  // that is not a string, counts as no proposal.
  auto parsed = workspace::parse_json_value_from_text(*answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto title = parsed->find("title");
  if (title == parsed->end() || !title->is_string()) return std::nullopt;
  std::string_view trimmed = trim_text(title->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Decides whether a title may be replaced, and also rejects candidates. Case and outer blanks
// don't matter: "  new CHAT " is a placeholder.
bool is_placeholder_session_title(std::string_view title) {
  std::string_view trimmed = trim_text(title);
  return trimmed.empty() || equals_ignore_ascii_case(trimmed, kFallbackTitle);
}

std::optional<std::string> sanitize_generated_session_title(std::string_view text) {
  std::string_view line = first_non_blank_title_line(text);
  if (line.empty()) return std::nullopt;
  // Runs of white space, tabs included, become one space before any mark is tested.
  std::string collapsed;
  for (std::string_view piece : split_unicode_white_space(line)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += piece;
  }
  std::string_view title = collapsed;
  // Repeating the strip handles stacked marks: "\"Trip plan\"。" loses the opening quote, then the
  // full stop, then the closing quote, giving "Trip plan".
  while (strip_title_mark(title, kTitleEdgeMarks, TitleEdge::start)) {
  }
  while (strip_title_mark(title, kTitleEdgeMarks, TitleEdge::end)) {
  }
  while (strip_title_mark(title, kTitleListMarkers, TitleEdge::start)) {
  }
  title = trim_text(title);
  // Tested after stripping, so a quoted "New Chat" is rejected as well.
  if (is_placeholder_session_title(title)) return std::nullopt;
  return std::string(take_chars(title, kSanitizedTitleChars));
}

std::optional<std::string> attachment_title(const std::optional<Json>& attachment) {
  if (!attachment || !attachment->is_object()) return std::nullopt;
  std::string_view name;
  // The order is the priority: the first key with a non-blank string wins, and later keys are not
  // tried even if the name becomes empty below.
  for (std::string_view key : {"title", "name", "fileName", "filename", "label", "path"}) {
    auto value = attachment->find(key);
    if (value == attachment->end() || !value->is_string()) continue;
    name = trim_text(value->get_ref<const std::string&>());
    if (!name.empty()) break;
  }
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name = trim_text(name.substr(slash + 1));
  }
  // Only the last extension goes: "reports/q3.final.pdf" gives "q3.final". A name such as ".env"
  // becomes empty and yields nothing.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  name = trim_text(name);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Returns a copy of the settings, so the caller can use them after the store access ends. The
// first message must already be stored, since the count has to be exactly one.
std::pair<Json, bool> auto_title_check(const store::AppStore& store, std::string_view session_id) {
  const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id);
  if (!session) return {Json(nullptr), false};
  std::size_t user_messages = 0;
  for (const auto& message : store.chat_messages) {
    if (message.session_id == session_id && message.role == "user") ++user_messages;
  }
  return {store.settings, user_messages == 1 && is_placeholder_session_title(session->title)};
}

std::optional<std::string> auto_title_store_update(store::AppStore& store, std::string_view session_id,
                                                   std::string_view new_title) {
  if (store::ChatSessionRecord* found = store::find_session_record(store.chat_sessions, session_id)) {
    store::ChatSessionRecord& session = *found;
    // The user may have renamed the session while the proposal was being made; a title that is no
    // longer a placeholder is left alone. The result is empty when nothing changed, which also
    // suppresses the event.
    if (!is_placeholder_session_title(session.title) || session.title == new_title) return std::nullopt;
    session.title = std::string(new_title);
    session.updated_at = now_iso();
    return session.title;
  }
  return std::nullopt;
}

// Replaces the generator for later runs; a run that has already copied the old one finishes with
// it. Passing an empty generator returns to the chat model.
void set_session_title_generator(SessionTitleGenerator generator) {
  auto& installed = installed_title_generator();
  std::lock_guard lock(installed.mutex);
  installed.generator = std::move(generator);
}

Result<void> run_chat_session_auto_title(const std::shared_ptr<const state::AppHandle>& app,
                                         std::string_view session_id, std::string_view message,
                                         const std::optional<Json>& attachment,
                                         const ai_model_manager::ModelOverrides& model_overrides) {
  AppState* state = app ? state::managed_state(*app) : nullptr;
  if (!state) return fail("application state is not available");
  auto check = vantor::persistence::with_store(
      *state, [&](const store::AppStore& store) { return auto_title_check(store, session_id); });
  if (!check) return fail(check.error());
  // These names refer into check, which therefore has to live until the generator or model call is
  // done.
  auto& [settings, wanted] = *check;
  if (!wanted) return {};

  std::string title = session_title_fallback(message, attachment);
  // With neither message text nor an attachment name to work from, the run ends successfully
  // without a model call.
  if (is_placeholder_session_title(title)) return {};

  SessionTitleGenerator generator;
  {
    auto& installed = installed_title_generator();
    std::lock_guard lock(installed.mutex);
    // Copied under the lock and called after it is released, so a slow generator doesn't block
    // set_session_title_generator, and one that calls it doesn't deadlock.
    generator = installed.generator;
  }
  std::optional<std::string> proposed = generator ? generator(settings, model_overrides, message, attachment)
                                                  : model_session_title(settings, model_overrides, message, attachment);
  if (proposed) {
    // The proposal passes through the same sanitising as the fallback, whichever source it came
    // from.
    if (auto sanitized = sanitize_generated_session_title(*proposed)) title = std::move(*sanitized);
  }

  auto applied = vantor::persistence::with_store_mut(
      *state, [&](store::AppStore& store) { return auto_title_store_update(store, session_id, title); });
  if (!applied) return fail(applied.error());
  // The event is sent after the store access has returned, and carries the title that was actually
  // stored.
  if (*applied) {
    events::emit_runtime_task_checkpoint_saved(*app, std::nullopt, session_id, "chat.session_title_updated",
                                               "session title updated",
                                               Json{{"sessionId", std::string(session_id)}, {"title", **applied}});
  }
  return {};
}

void auto_title_task(const std::shared_ptr<const state::AppHandle>& app, std::string_view session_id,
                     std::string_view message, const std::optional<Json>& attachment,
                     const ai_model_manager::ModelOverrides& model_overrides) {
  auto titled = run_chat_session_auto_title(app, session_id, message, attachment, model_overrides);
  // Errors end here: the task has no caller to report to, so they are only logged.
  if (!titled) std::cerr << "[chat title] failed for session " << session_id << ": " << titled.error() << "\n";
}

void spawn_chat_session_auto_title(std::shared_ptr<const state::AppHandle> app, std::string session_id,
                                   std::string message, std::optional<Json> attachment,
                                   ai_model_manager::ModelOverrides model_overrides) {
  // The closure owns its strings, attachment and overrides and shares ownership of the app handle,
  // because the task can run after this function has returned.
  base::post_blocking([app = std::move(app), session_id = std::move(session_id),
                          message = std::move(message), attachment = std::move(attachment),
                          model_overrides = std::move(model_overrides)] {
    auto_title_task(app, session_id, message, attachment, model_overrides);
  });
}

}  // namespace vantor::agent
