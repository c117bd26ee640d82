#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "persistence/store_access.h"
#include "runtime/session_runtime/session_resources.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

// The "session.resources" actions: the files and media a chat session has seen (its
// attachments and what tool results produced), listed under the exact references later
// tools accept, and one of them fetched by id, reference or path.
namespace vantor::tools::app_cli {

namespace {

constexpr std::size_t kSessionResourcesDefaultLimit = 20;
constexpr std::size_t kSessionResourcesMaxLimit = 100;

// A member counts only when it is a string equal to the reference byte for byte.
bool session_resource_member_is(const Json& item, const char* key, const std::string& reference) {
  auto found = item.find(key);
  return found != item.end() && found->is_string() && found->get_ref<const std::string&>() == reference;
}

}  // namespace

Result<Json> AppCliExecutor::handle_session_resources_list(const Json& payload) const {
  std::optional<std::string> target = payload_string(payload, "sessionId");
  if (!target && session_id) target = std::string(*session_id);
  if (!target) return fail("session.resources.list requires an active session");

  const bool include_child_sessions = payload_bool(payload, {"includeChildSessions"}).value_or(true);
  const std::size_t limit =
      parse_usize_arg(payload, "limit", kSessionResourcesDefaultLimit, kSessionResourcesMaxLimit);
  const std::optional<std::string> kind = payload_string(payload, "kind");
  const std::optional<std::string> query = payload_string(payload, "query");

  return persistence::with_store(state, [&](const AppStore& store) -> Json {
    return runtime::session_runtime::session_resources_value_for_session(store, *target, include_child_sessions,
                                                                         limit, kind, query);
  });
}

Result<Json> AppCliExecutor::handle_session_resources_get(const Json& payload) const {
  std::optional<std::string> reference = payload_string(payload, "id");
  if (!reference) reference = payload_string(payload, "reference");
  if (!reference) return fail("session.resources.get requires id or reference");

  // The whole list, never filtered by kind or query, so that any listed resource is found.
  Json list_payload = Json::object();
  list_payload["limit"] = kSessionResourcesMaxLimit;
  list_payload["includeChildSessions"] = payload_bool(payload, {"includeChildSessions"}).value_or(true);
  if (auto session = payload_string(payload, "sessionId")) list_payload["sessionId"] = *session;

  auto listed = handle_session_resources_list(list_payload);
  if (!listed) return fail(std::move(listed.error()));
  auto items = listed->find("items");
  if (items == listed->end() || !items->is_array()) {
    return fail("session.resources.get failed to load resource list");
  }
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    if (session_resource_member_is(item, "id", *reference) ||
        session_resource_member_is(item, "reference", *reference) ||
        session_resource_member_is(item, "path", *reference)) {
      Json answer = Json::object();
      answer["item"] = item;
      answer["success"] = true;
      return answer;
    }
  }
  return fail("session resource not found: " + *reference);
}

}  // namespace vantor::tools::app_cli
