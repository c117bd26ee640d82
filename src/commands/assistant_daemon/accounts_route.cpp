#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/routes.h"

namespace vantor::assistant_core {

void handle_accounts_route(ListenerConnection& connection, const std::shared_ptr<const shell::AppHandle>&, AppState&,
                           const ListenerRequest&) {
  (void)http_json_response(connection, 400, "Bad Request",
                           Json{{"error", "account import API is not available"}, {"success", false}});
}

}  // namespace vantor::assistant_core
