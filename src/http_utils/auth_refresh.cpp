/*
 * Keeps one process-wide refresh hook behind a mutex and passes each request for a new credential
 * to it.
 */
#include "http_utils/auth_refresh.h"

#include <mutex>

namespace vantor::http_utils {

namespace {
std::mutex hook_mutex;
AuthRefreshHook& installed_hook() {
  static AuthRefreshHook hook;
  return hook;
}
}  // namespace

void set_ai_auth_refresh_hook(AuthRefreshHook hook) {
  std::lock_guard lock(hook_mutex);
  installed_hook() = std::move(hook);
}

AuthRefreshOutcome try_refresh_official_auth_for_ai_request(
    std::string_view url, const std::optional<std::string>& bearer_token, std::string_view reason) {
  AuthRefreshHook hook;
  {
    // Only the copy is made under the lock; the hook runs after it, so a slow refresh never blocks
    // set_ai_auth_refresh_hook.
    std::lock_guard lock(hook_mutex);
    hook = installed_hook();
  }
  if (!hook) return std::nullopt;
  return hook(url, bearer_token, reason);
}

}  // namespace vantor::http_utils
