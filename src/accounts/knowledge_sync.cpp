#include "accounts/knowledge_sync.h"

namespace vantor::accounts {

Result<Json> platform_accounts_for_active_space(const AppState&) { return fail("not available"); }

Result<Json> sync_knowledge_transcription_to_accounts(AppState&, std::string_view, const Json&,
                                                      const std::optional<std::string>&,
                                                      const std::optional<std::string>&) {
  return fail("not available");
}

}  // namespace vantor::accounts
