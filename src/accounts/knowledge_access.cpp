#include "accounts/knowledge_access.h"

#include "accounts/knowledge_sync.h"
#include "accounts/platform_accounts.h"
#include "knowledge/account_access.h"

namespace vantor::accounts {

void install_knowledge_account_access() {
  knowledge::set_account_access(knowledge::AccountAccess{
      .platform_accounts_for_active_space = &platform_accounts_for_active_space,
      .sync_knowledge_transcription_to_accounts = &sync_knowledge_transcription_to_accounts,
  });
}

}  // namespace vantor::accounts
