#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace vantor::mcp {

// POSTs `message` (an answer to a server request) to `url` with the session's headers;
// whether the server took it (a 2xx status).
bool post_mcp_answer(const std::string& url, const std::vector<std::string>& headers, const Json& message);

}  // namespace vantor::mcp
