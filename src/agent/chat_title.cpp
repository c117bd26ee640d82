#include "agent/chat_title.h"

#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::chat_title {

namespace {

struct InstalledTitleGenerator {
  std::mutex mutex;
  SessionTitleGenerator generator;
};

InstalledTitleGenerator& installed_title_generator() {
  static InstalledTitleGenerator installed;
  return installed;
}

// The first line of the message that is not blank, trimmed; empty when there is none.
std::string_view first_non_blank_line(std::string_view message) {
  while (!message.empty()) {
    auto end = message.find('\n');
    std::string_view line = trim_text(message.substr(0, end));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

bool is_placeholder_session_title(std::string_view title) {
  std::string_view trimmed = trim_text(title);
  return trimmed.empty() || equals_ignore_ascii_case(trimmed, "New Chat");
}

std::pair<Json, bool> auto_title_check(const AppStore& store, std::string_view session_id) {
  const ChatSessionRecord* session = nullptr;
  for (const auto& candidate : store.chat_sessions) {
    if (candidate.id == session_id) {
      session = &candidate;
      break;
    }
  }
  if (!session) return {Json(nullptr), false};
  std::size_t user_messages = 0;
  for (const auto& message : store.chat_messages) {
    if (message.session_id == session_id && message.role == "user") ++user_messages;
  }
  return {store.settings, user_messages == 1 && is_placeholder_session_title(session->title)};
}

std::optional<std::string> auto_title_store_update(AppStore& store, std::string_view session_id,
                                                   std::string_view new_title) {
  for (auto& session : store.chat_sessions) {
    if (session.id != session_id) continue;
    if (!is_placeholder_session_title(session.title) || session.title == new_title) return std::nullopt;
    session.title = std::string(new_title);
    session.updated_at = now_iso();
    return session.title;
  }
  return std::nullopt;
}

void set_session_title_generator(SessionTitleGenerator generator) {
  auto& installed = installed_title_generator();
  std::lock_guard lock(installed.mutex);
  installed.generator = std::move(generator);
}

Result<void> run_chat_session_auto_title(const std::shared_ptr<const shell::AppHandle>& app,
                                         std::string_view session_id, std::string_view message,
                                         const std::optional<Json>& attachment,
                                         const std::optional<Json>& model_config) {
  AppState* state = app ? shell::managed_state(*app) : nullptr;
  if (!state) return fail("application state is not available");
  auto check = vantor::persistence::with_store(
      *state, [&](const AppStore& store) { return auto_title_check(store, session_id); });
  if (!check) return fail(check.error());
  auto& [settings, wanted] = *check;
  if (!wanted) return {};

  std::string_view line = first_non_blank_line(message);
  std::string title = line.empty() ? std::string("New Chat") : std::string(take_chars(line, 15));
  if (is_placeholder_session_title(title)) return {};

  SessionTitleGenerator generator;
  {
    auto& installed = installed_title_generator();
    std::lock_guard lock(installed.mutex);
    generator = installed.generator;
  }
  if (generator) {
    if (auto generated = generator(settings, model_config, message, attachment);
        generated && !is_placeholder_session_title(*generated)) {
      title = std::string(trim_text(*generated));
    }
  }

  auto applied = vantor::persistence::with_store_mut(
      *state, [&](AppStore& store) { return auto_title_store_update(store, session_id, title); });
  if (!applied) return fail(applied.error());
  if (*applied) {
    events::emit_runtime_task_checkpoint_saved(*app, std::nullopt, session_id, "chat.session_title_updated",
                                               "session title updated",
                                               Json{{"sessionId", std::string(session_id)}, {"title", **applied}});
  }
  return {};
}

void spawn_chat_session_auto_title(std::shared_ptr<const shell::AppHandle> app, std::string session_id,
                                   std::string message, std::optional<Json> attachment,
                                   std::optional<Json> model_config) {
  runtime::post_blocking([app = std::move(app), session_id = std::move(session_id),
                          message = std::move(message), attachment = std::move(attachment),
                          model_config = std::move(model_config)] {
    auto titled = run_chat_session_auto_title(app, session_id, message, attachment, model_config);
    if (!titled) std::cerr << "[chat title] failed for session " << session_id << ": " << titled.error() << "\n";
  });
}

}  // namespace vantor::chat_title
