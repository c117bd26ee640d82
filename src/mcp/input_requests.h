#pragma once

#include "base/json.h"
#include "base/result.h"

namespace vantor::mcp {

class McpAbortSignal;

// The answers to what an "input_required" result asks (the stateless revision): its
// "inputRequests", each {"method", "params"} under a key, answered one after another as
// the same request on a stream of the stateful revisions would be (a form goes to the
// user and waits for them), under the same keys: the "inputResponses" the request is sent
// again with. Fails naming the first ask this client refuses.
Result<Json> mcp_input_responses(McpAbortSignal& abort, const Json& input_requests);

}  // namespace vantor::mcp
