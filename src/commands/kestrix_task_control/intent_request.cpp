#include "commands/kestrix_task_control/intent_request.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "kestrix/frame.h"
#include "record_io/request.h"

namespace vantor::commands::kestrix_task_control {
namespace {

struct NestedPreviewPayload {
  record_io::JsonObject intent;
};
struct NestedCreatePayload {
  record_io::JsonObject intent;
  std::optional<std::string> preview_token;
};

// Copies the alias's value under the canonical key when the canonical key is absent and
// the alias present (a null value counts as present); the alias stays.
void fill_alias(Json& source, const char* canonical, const char* alias) {
  if (source.contains(canonical)) return;
  if (auto found = source.find(alias); found != source.end()) source[canonical] = *found;
}

// The intent a request carries: its "intent" member when that is an object (everything
// else in the payload is then ignored), else the whole payload, whose older spellings
// fill the keys it leaves out: "schedule" for "cron", "description" for "goal",
// "message" (else "description") for "prompt", "type" for "actionType".
Result<scheduler::task_policy::TaskIntentSchema> read_intent(const Json& payload) {
  const Json* inner = json_member(&payload, "intent");
  Json source = inner && inner->is_object() ? *inner : payload;
  if (source.is_object()) {
    fill_alias(source, "cron", "schedule");
    fill_alias(source, "goal", "description");
    if (!source.contains("prompt")) {
      if (source.contains("message")) {
        source["prompt"] = source["message"];
      } else if (source.contains("description")) {
        source["prompt"] = source["description"];
      }
    }
    fill_alias(source, "actionType", "type");
  }
  auto read = scheduler::task_policy::read_task_intent(std::move(source));
  if (!read) return fail("invalid task intent: " + read.error().message());
  return vantor::kestrix::task_control::complete_task_intent(std::move(*read));
}

}  // namespace
}  // namespace vantor::commands::kestrix_task_control

namespace vantor {

VANTOR_RECORD(commands::kestrix_task_control::NestedPreviewPayload, "KestrixTaskPreviewPayload",
    required("intent", &R::intent));
VANTOR_RECORD(commands::kestrix_task_control::NestedCreatePayload, "KestrixTaskCreatePayload",
    required("intent", &R::intent), optional("previewToken", &R::preview_token));

}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

Result<TaskIntentRequest> read_task_intent_request(const Json& payload, bool with_token) {
  TaskIntentRequest request;
  const Json* nested = json_member(&payload, "intent");
  if (nested && nested->is_object()) {
    if (with_token) {
      auto wire = record_io::read_request<NestedCreatePayload>(payload);
      if (!wire) return fail(std::move(wire.error()));
      request.preview_token = normalize_optional_string(std::move(wire->preview_token));
    } else if (auto wire = record_io::read_request<NestedPreviewPayload>(payload); !wire) {
      return fail(std::move(wire.error()));
    }
  } else if (with_token) {
    // The flat form: the token is one of the intent's own fields.
    request.preview_token = payload_string(payload, "previewToken");
  }
  auto intent = read_intent(payload);
  if (!intent) return fail(intent.error());
  request.intent = std::move(*intent);
  return request;
}

}  // namespace vantor::commands::kestrix_task_control
