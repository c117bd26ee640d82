#pragma once

#include <optional>
#include <string>

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// The prompt section about the content-platform accounts imported into the active
// space; nothing when there is none. Never fails.
//
// This build imports no accounts, so there is never a section.
std::optional<std::string> build_account_prompt_section(AppState& state);

}  // namespace vantor::accounts
