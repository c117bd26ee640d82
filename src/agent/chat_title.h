#pragma once

// Automatic titles of new chat sessions: after the first user message of a session
// whose title is still a placeholder, a detached task names the session after that
// message (through the installed title generator when there is one) and announces it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_title {

// True when the title is empty after trimming, or reads "New Chat" in any ASCII case.
bool is_placeholder_session_title(std::string_view title);

// The check before titling, under the store lock: null and false for an unknown
// session; else a copy of the settings and whether the session has exactly one user
// message and a placeholder title.
std::pair<Json, bool> auto_title_check(const AppStore& store, std::string_view session_id);

// The title write: sets the title (and stamps the session) only when the session still
// has a placeholder title that differs from the new one; the applied title, or nothing.
std::optional<std::string> auto_title_store_update(AppStore& store, std::string_view session_id,
                                                   std::string_view new_title);

// A model call that proposes a title; nothing when it gives none. Installed at start-up.
using SessionTitleGenerator = std::function<std::optional<std::string>(
    const Json& settings, const std::optional<Json>& model_config, std::string_view message,
    const std::optional<Json>& attachment)>;
void set_session_title_generator(SessionTitleGenerator generator);

// Titles the session when the check allows: the generator's title, else the first 15
// characters of the message's first non-blank line. A placeholder-like message leaves
// the session alone. A title applied is announced as the "chat.session_title_updated"
// checkpoint. Fails with the store lock's error, or when `app` manages no state.
Result<void> run_chat_session_auto_title(const std::shared_ptr<const shell::AppHandle>& app,
                                         std::string_view session_id, std::string_view message,
                                         const std::optional<Json>& attachment,
                                         const std::optional<Json>& model_config);

// Runs run_chat_session_auto_title on the blocking pool and returns at once; a failure
// is written to standard error as "[chat title] failed for session <id>: <error>".
void spawn_chat_session_auto_title(std::shared_ptr<const shell::AppHandle> app, std::string session_id,
                                   std::string message, std::optional<Json> attachment,
                                   std::optional<Json> model_config);

}  // namespace vantor::chat_title
