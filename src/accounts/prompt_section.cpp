#include "accounts/prompt_section.h"

namespace vantor::accounts {

std::optional<std::string> build_account_prompt_section(AppState&) { return std::nullopt; }

}  // namespace vantor::accounts
