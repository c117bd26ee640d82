#pragma once

// What a server may ask of this client while one of our calls to it is in progress
// (a form for the user to fill in, the folders it may look at), and the capabilities
// this client declares for it. The transports hand every such request but "ping" to the
// handler their session was given; the handler decides, and may wait for the user.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::mcp {

// The call a server's request came in, as far as a wait for the user needs it.
struct McpCallWait {
  // Whether the call has been given up (its time limit passed, it was stopped or
  // cancelled), so a wait for the user ends with it.
  std::function<bool()> given_up;
  // When the call's time limit gives it up (monotonic ms); none when no limit bounds the
  // wait: none is set, or the limit stands still while the user answers.
  std::optional<std::int64_t> limit_ends_at_ms = std::nullopt;
};

// Gets a server's request (its method and params) and returns the body of the
// JSON-RPC answer: {"result": ...} or {"error": {"code", "message"}}.
using McpServerRequestHandler =
    std::function<Json(std::string_view method, const Json& params, const McpCallWait& call)>;

// The capabilities this client declares to a server: a form the user fills in
// ("elicitation", form mode only) and, for a server the user gave folders to
// (`declares_roots`), the folders it may see ("roots", whose changes are announced).
Json mcp_client_capabilities(bool declares_roots = false);

// The JSON-RPC answer to a server request nobody here serves: error -32601.
Json mcp_method_not_found(std::string_view method);

// Where a form request's params carry the order the server gave its fields in.
inline constexpr const char* kFormFieldOrderKey = "vantor.fieldOrder";

// A message the server sent, parsed. The parsed value keeps an object's keys sorted, so
// a form request ("elicitation/create") gets the names of its requested schema's
// properties, in the server's order, added to its params under kFormFieldOrderKey: the
// user is asked in the order the server chose.
Result<Json> parse_server_message(std::string_view text);

}  // namespace vantor::mcp
