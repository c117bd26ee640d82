#pragma once

// The spoken piece a chat session is working on (its active media task), so that short
// follow-ups such as "继续" carry on with the same script and voice. Reads a store the
// caller has locked; takes no lock and never fails.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

namespace vantor::media_task_context {

// The session's active media task record: the object its metadata keeps under
// "activeMediaTask". Nothing without a session id, for an unknown session or when the
// metadata holds no such object. Deriving a task from the recent chat messages is not
// part of this build.
std::optional<Json> active_media_task_for_session(const AppStore& store, std::optional<std::string_view> session_id);

// The "Active Media Task:" prompt block of the session's active media task: its id, the
// continuation rules, and the subject, voice, script title and approved script (cut to
// 2,400 characters followed by "...") where the record has them. Empty without a task.
std::string active_media_task_prompt_section(const AppStore& store, std::optional<std::string_view> session_id);

}  // namespace vantor::media_task_context
