#include "accounts/knowledge_sync.h"

namespace vantor::accounts {

Result<Json> sync_knowledge_transcription_to_accounts(AppState&, std::string_view, const Json&,
                                                      const std::optional<std::string>&,
                                                      const std::optional<std::string>&) {
  return fail("account transcript sync is not available");
}

}  // namespace vantor::accounts
