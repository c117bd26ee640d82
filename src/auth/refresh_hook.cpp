#include "auth/refresh_hook.h"

#include "http_utils/auth_refresh.h"

namespace vantor::auth {

void install_ai_auth_refresh_hook(AppState& state, OfficialAiAuthRefresh refresh) {
  if (!refresh) {
    http_utils::set_ai_auth_refresh_hook(nullptr);
    return;
  }
  http_utils::set_ai_auth_refresh_hook(
      [&state, refresh = std::move(refresh)](std::string_view url, const std::optional<std::string>& credential,
                                             std::string_view reason) -> http_utils::AuthRefreshOutcome {
        auto app = state::global_app_handle();
        if (!app) return std::nullopt;
        auto outcome = refresh(*app, state, url, credential, reason);
        if (!outcome) return Result<std::string>(fail(outcome.error()));
        if (!*outcome) return std::nullopt;
        return Result<std::string>(std::move(**outcome));
      });
}

}  // namespace vantor::auth
