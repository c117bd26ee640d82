#pragma once

#include <optional>
#include <string>

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// The prompt section about the content-platform account imported into the active
// space: the account, three usage rules and its learned creator profile, writing-style
// skill and memory candidates, each cut to its budget. Nothing when there is no account
// or neither the profile nor the skill has text. Reads the files on every call; never
// fails and writes nothing.
std::optional<std::string> build_account_prompt_section(AppState& state);

}  // namespace vantor::accounts
