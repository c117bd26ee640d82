#pragma once

#include "base/json.h"

namespace vantor::commands::agent_hub {

// The agent back ends the team runtime can staff members from: the built-in runtime
// alone ("internal-runtime"). Independent of the store; never empty.
Json list_agent_backends();

}  // namespace vantor::commands::agent_hub
