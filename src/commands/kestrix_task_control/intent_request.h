#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "scheduler/task_intent.h"

namespace vantor::commands::kestrix_task_control {

// A "kestrix:task-preview" or "kestrix:task-create" request. The page (and the task forms
// through the preview, create and confirm steps) sends the intent under "intent", with
// the create's "previewToken" beside it: that form takes no other key, and a key of the
// wrong kind is refused naming it. The model's task tool may instead send the intent's
// fields themselves, with their older spellings and the token among them; that flat form
// is open by design and read as the intent, as it always was.
struct TaskIntentRequest {
  scheduler::task_policy::TaskIntentSchema intent;
  std::optional<std::string> preview_token;  // trimmed; none when blank
};

// `with_token`: the create's request, which may carry "previewToken".
Result<TaskIntentRequest> read_task_intent_request(const Json& payload, bool with_token);

}  // namespace vantor::commands::kestrix_task_control
