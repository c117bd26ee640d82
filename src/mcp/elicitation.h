#pragma once

// What a server asks the user during a call: a form built from a flat schema of text,
// number, integer, true/false and choice fields ("elicitation/create", form mode). The
// ask waits here until the user answers it in the page (accept with the filled-in
// content, decline or cancel) or the call it came in is given up, which answers
// "cancel". Only the user answers: the answering channel is refused to the agent and
// the local listener. Nothing of the server's text is read as markup by the page.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mcp/server_requests.h"
#include "runtime_records/mcp_skill_hook.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::mcp {

// Sent when a server asks: {"elicitation": {id, serverId, serverName, message,
// requestedSchema, fieldOrder (the property names in the server's order), content (the
// form's defaults), expiresAt (ms since the epoch)}}.
inline constexpr std::string_view kElicitationRequiredEvent = "mcp:elicitation-required";
// Sent when an ask ends, answered or lapsed: {"id", "action"}.
inline constexpr std::string_view kElicitationEndedEvent = "mcp:elicitation-ended";
// The longest an ask waits for the user, whatever the call's own limit.
inline constexpr std::int64_t kElicitationLongestWaitMs = 600000;

// The requested schema when it is one this client can draw as a form: an object whose
// properties are each a string (optionally with "format" email, uri, date or
// date-time, "minLength", "maxLength"), a number or integer (optionally "minimum",
// "maximum"), a boolean, a single choice ("enum", or "oneOf" of {"const", "title"}) or
// a multiple choice (an array whose "items" hold the choices). Else the reason it is not.
Result<void> check_elicitation_schema(const Json& schema);

// The form's starting content: each property's "default" that is valid for it.
Json elicitation_defaults(const Json& schema);

// `content` checked against the schema: an object with only its properties, every
// required one present, each of its type and within its bounds and choices. The error
// names the first field that is wrong.
Result<void> check_elicitation_content(const Json& schema, const Json& content);

// The asks waiting for the user, in one register for the program.
class McpElicitations {
 public:
  struct Ask {
    std::string server_id;
    std::string server_name;
    Json params;  // the server's "message" and "requestedSchema"
  };

  // Shows the ask (event) and waits for the user's answer, until `given_up` says the
  // call ended, or the longest wait or `limit_ends_at_ms` (monotonic, the call's limit)
  // passed ("cancel" then); the event's "expiresAt" is the earlier of the two, so the
  // page shows the time the form really has. The JSON-RPC answer body.
  Json ask(const state::AppHandle& app, Ask ask, const std::function<bool()>& given_up,
           std::optional<std::int64_t> limit_ends_at_ms = std::nullopt);
  // The user's answer: "accept" (with `content`, checked against the schema), "decline"
  // or "cancel". Fails for an ask that is not waiting (any more) and for content the
  // schema refuses; the ask then keeps waiting.
  Result<void> answer(std::string_view id, std::string_view action, const Json& content);
  // The asks still waiting, as the required event carries them, oldest first.
  Json pending() const;

  // A mark taken as a call starts: the forms asked after it are that call's.
  std::uint64_t forms_mark() const;
  // How the user turned away the latest form `server_id` asked for after `mark`,
  // "declined" or "cancelled", so the call can be stored as such; none when the user
  // turned none away (a form that lapsed unanswered was not the user's answer).
  std::optional<std::string> turned_away_since(std::string_view server_id, std::uint64_t mark) const;

 private:
  struct Waiting {
    Json shown;  // what the event carries
    Json schema;
    std::optional<Json> answer;
  };
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::string, std::shared_ptr<Waiting>> waiting_;
  std::vector<std::string> order_;
  std::uint64_t next_ = 1;
  // Per server: the latest form the user turned away, by its number.
  std::map<std::string, std::pair<std::uint64_t, std::string>, std::less<>> turned_away_;
};

McpElicitations& elicitations(const AppState& state);

// The handler the sessions of `record` answer server requests with: "elicitation/create"
// in form mode goes to the user; "roots/list" is answered with the folders the user
// chose for the server (mcp_roots_list_result, the saved record read at each request);
// anything else is an unknown method.
McpServerRequestHandler server_request_handler(std::shared_ptr<const state::AppHandle> app, AppState& state,
                                               const runtime_records::McpServerRecord& record);

// Installs that handler for every session the program's MCP manager opens.
void install_server_request_handler(std::shared_ptr<const state::AppHandle> app, AppState& state);

}  // namespace vantor::mcp
