#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "session_runtime/session_resources.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/payload_helpers.h"

// The "session.resources" actions: the files and media a chat session has seen (its
// attachments and what tool results produced), listed under the exact references later
// tools accept, and one of them fetched by id, reference or path.
namespace vantor::tools::app_cli {

namespace {

constexpr std::size_t kSessionResourcesDefaultLimit = 20;
constexpr std::size_t kSessionResourcesMaxLimit = 100;

// "session.resources.list" and "session.resources.get" as the model may give them; a get
// names the resource by id, else by reference.
struct ResourcesListInput {
  std::optional<std::string> session_id;
  std::optional<bool> include_child_sessions;
  std::optional<std::int64_t> limit;
  std::optional<std::string> kind;
  std::optional<std::string> query;
};

struct ResourcesGetInput {
  std::optional<std::string> id;
  std::optional<std::string> reference;
  std::optional<std::string> session_id;
  std::optional<bool> include_child_sessions;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::ResourcesListInput, "SessionResourcesListInput",
    optional("sessionId", &R::session_id), optional("includeChildSessions", &R::include_child_sessions),
    optional("limit", &R::limit), optional("kind", &R::kind), optional("query", &R::query));

VANTOR_RECORD(tools::app_cli::ResourcesGetInput, "SessionResourcesGetInput",
    optional("id", &R::id), optional("reference", &R::reference), optional("sessionId", &R::session_id),
    optional("includeChildSessions", &R::include_child_sessions));

}  // namespace vantor

namespace vantor::tools::app_cli {

namespace {

// 0 counts as 1 and a limit above the most as the most; a negative one gives the default.
std::size_t resources_limit(std::optional<std::int64_t> limit) {
  if (!limit || *limit < 0) return kSessionResourcesDefaultLimit;
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(*limit, 1, static_cast<std::int64_t>(kSessionResourcesMaxLimit)));
}

// A member counts only when it is a string equal to the reference byte for byte.
bool session_resource_member_is(const Json& item, const char* key, const std::string& reference) {
  auto found = item.find(key);
  return found != item.end() && found->is_string() && found->get_ref<const std::string&>() == reference;
}

}  // namespace

Result<Json> AppCliExecutor::handle_session_resources_list(const Json& payload) const {
  auto input = record_io::read_request<ResourcesListInput>(payload);
  if (!input) return fail(std::move(input.error()));
  return list_session_resources(normalize_optional_string(input->session_id), input->include_child_sessions.value_or(true),
                                resources_limit(input->limit), normalize_optional_string(input->kind),
                                normalize_optional_string(input->query));
}

Result<Json> AppCliExecutor::list_session_resources(std::optional<std::string> target, bool include_child_sessions,
                                                    std::size_t limit, const std::optional<std::string>& kind,
                                                    const std::optional<std::string>& query) const {
  if (!target && session_id) target = std::string(*session_id);
  if (!target) return fail("session.resources.list requires an active session");
  return persistence::with_store(state, [&](const store::AppStore& store) -> Json {
    return session_runtime::session_resources_value_for_session(store, *target, include_child_sessions,
                                                                         limit, kind, query);
  });
}

Result<Json> AppCliExecutor::handle_session_resources_get(const Json& payload) const {
  auto input = record_io::read_request<ResourcesGetInput>(payload);
  if (!input) return fail(std::move(input.error()));
  std::optional<std::string> reference = normalize_optional_string(input->id);
  if (!reference) reference = normalize_optional_string(input->reference);
  if (!reference) return fail("session.resources.get requires id or reference");

  // The whole list, never filtered by kind or query, so that any listed resource is found.
  auto listed = list_session_resources(normalize_optional_string(input->session_id),
                                       input->include_child_sessions.value_or(true), kSessionResourcesMaxLimit,
                                       std::nullopt, std::nullopt);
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
