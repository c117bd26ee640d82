#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "record_io/record_io.h"

#include "base/result.h"
#include "state/app_handle.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}

// Write proposals of the workflow tool: a write aimed at the manuscript the editor bound to
// the session is queued for the user's review instead of being saved.
namespace vantor::tools::app_cli {

// "manuscripts.writeCurrent": the complete text of the current manuscript and the
// metadata saved with it.
struct ManuscriptWriteRequest {
  std::optional<std::string> content;
  std::optional<record_io::JsonObject> metadata;
};

// The request from the model's payload; an unknown field or one of the wrong kind is
// refused naming it.
Result<ManuscriptWriteRequest> read_manuscript_write_request(const Json& payload);

// The refusal of a current-manuscript write without content: the workflow error envelope as
// compact JSON text.
std::string empty_manuscript_content_refusal();

}  // namespace vantor::tools::app_cli
