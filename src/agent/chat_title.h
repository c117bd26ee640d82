#pragma once

// Automatic titles of new chat sessions: after the first user message of a session
// whose title is still a placeholder, a detached task asks the configured chat model
// for a short title (falling back to one cut from the message or its attachment), stores
// it unless the user renamed the session meanwhile, and announces it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent {

// True when the title is empty after trimming, or reads "New Chat" in any ASCII case.
bool is_placeholder_session_title(std::string_view title);

// The title a model answer or a message line gives: its first non-blank line with white
// space collapsed, quotation marks and sentence punctuation taken off both ends, list
// markers ("#", "*", "-", ">", "•", blanks) off the start, at most 24 characters.
// Nothing when that leaves a placeholder.
std::optional<std::string> sanitize_generated_session_title(std::string_view text);

// The name of a single attachment object (its "title", "name", "fileName", "filename",
// "label" or "path"), without folders and without the extension; nothing for a list,
// any other value or a blank name.
std::optional<std::string> attachment_title(const std::optional<Json>& attachment);

// The check before titling, under the store lock: null and false for an unknown
// session; else a copy of the settings and whether the session has exactly one user
// message and a placeholder title.
std::pair<Json, bool> auto_title_check(const store::AppStore& store, std::string_view session_id);

// The title write: sets the title (and stamps the session) only when the session still
// has a placeholder title that differs from the new one; the applied title, or nothing.
std::optional<std::string> auto_title_store_update(store::AppStore& store, std::string_view session_id,
                                                   std::string_view new_title);

// A replacement for the model call that proposes a title (settings, model overrides,
// message, attachment in); nothing when it gives none. Without one installed the
// configured chat model is asked. Its answer is sanitised like the model's.
using SessionTitleGenerator = std::function<std::optional<std::string>(
    const Json& settings, const ai_model_manager::ModelOverrides& model_overrides, std::string_view message,
    const std::optional<Json>& attachment)>;
void set_session_title_generator(SessionTitleGenerator generator);

// Titles the session when the check allows: the model's sanitised title, else the
// fallback from the message's first non-blank line (sanitised, else its first 15
// characters) or the attachment's name. A message and attachment that give only a
// placeholder leave the session alone. `model_overrides` are the turn's, handed to the
// model route. The store lock is not held during
// the model call; a session renamed meanwhile keeps its name. A title applied is
// announced as the "chat.session_title_updated" checkpoint. Fails with the store lock's
// error, or when `app` manages no state.
Result<void> run_chat_session_auto_title(const std::shared_ptr<const state::AppHandle>& app,
                                         std::string_view session_id, std::string_view message,
                                         const std::optional<Json>& attachment,
                                         const ai_model_manager::ModelOverrides& model_overrides);

// The body of the detached task: runs the title and writes a failure to standard error
// as "[chat title] failed for session <id>: <error>".
void auto_title_task(const std::shared_ptr<const state::AppHandle>& app, std::string_view session_id,
                     std::string_view message, const std::optional<Json>& attachment,
                     const ai_model_manager::ModelOverrides& model_overrides);

// Runs auto_title_task on the blocking pool and returns at once.
void spawn_chat_session_auto_title(std::shared_ptr<const state::AppHandle> app, std::string session_id,
                                   std::string message, std::optional<Json> attachment,
                                   ai_model_manager::ModelOverrides model_overrides);

}  // namespace vantor::agent
