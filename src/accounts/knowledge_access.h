#pragma once

namespace vantor::accounts {

// Hands the knowledge area the bound platform accounts and the transcript sync into
// account posts; repeated calls are harmless.
void install_knowledge_account_access();

}  // namespace vantor::accounts
