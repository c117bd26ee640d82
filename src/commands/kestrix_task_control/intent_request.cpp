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
  auto intent = vantor::kestrix::task_control::parse_task_intent(payload);
  if (!intent) return fail(intent.error());
  request.intent = std::move(*intent);
  return request;
}

}  // namespace vantor::commands::kestrix_task_control
