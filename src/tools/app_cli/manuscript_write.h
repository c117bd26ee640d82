#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}

// Write proposals of the workflow tool: a write aimed at the manuscript the editor bound to
// the session is queued for the user's review instead of being saved.
namespace vantor::tools::app_cli {


// The refusal of a current-manuscript write without content: the workflow error envelope as
// compact JSON text.
std::string empty_manuscript_content_refusal();

}  // namespace vantor::tools::app_cli
