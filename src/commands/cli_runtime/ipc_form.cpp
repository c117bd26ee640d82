#include "commands/cli_runtime/ipc_form.h"

#include <algorithm>

#include "cli_runtime/types/request_records.h"

namespace vantor::commands::cli_runtime {

namespace {

using vantor::cli_runtime::types::CliExecutionStatus;

constexpr std::string_view kWaitingApproval = "waiting-approval";

std::string replace_all(std::string text, char from, char to) {
  std::ranges::replace(text, from, to);
  return text;
}

// Walks the value, rewriting texts by the key they sit under. Elements of an array
// have no key; the top level has none either.
template <class RewriteText>
Json rewrite_by_key(const std::optional<std::string_view>& key, Json value, const RewriteText& rewrite_text) {
  if (value.is_string()) {
    if (!key) return value;
    return rewrite_text(*key, std::move(value.get_ref<std::string&>()));
  }
  if (value.is_array()) {
    for (Json& element : value) element = rewrite_by_key(std::nullopt, std::move(element), rewrite_text);
    return value;
  }
  if (value.is_object()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      member.value() = rewrite_by_key(std::string_view(member.key()), std::move(member.value()), rewrite_text);
    }
  }
  return value;
}

}  // namespace

Json normalize_cli_runtime_input_with_key(const std::optional<std::string_view>& key, Json value) {
  return rewrite_by_key(key, std::move(value), [](std::string_view member, std::string text) -> Json {
    if (member == "scope" || member == "preferredScope") return replace_all(std::move(text), '-', '_');
    return text;
  });
}

Json normalize_cli_runtime_output_with_key(const std::optional<std::string_view>& key, Json value) {
  return rewrite_by_key(key, std::move(value), [](std::string_view member, std::string text) -> Json {
    if (member == "status") {
      if (text == vantor::cli_runtime::types::as_str(CliExecutionStatus::awaiting_escalation)) {
        return std::string(kWaitingApproval);
      }
      return replace_all(std::move(text), '_', '-');
    }
    if (member == "verificationStatus" || member == "scope" || member == "source" || member == "health") {
      return replace_all(std::move(text), '_', '-');
    }
    return text;
  });
}

std::string cli_runtime_execution_status_label(CliExecutionStatus status) {
  if (status == CliExecutionStatus::awaiting_escalation) return std::string(kWaitingApproval);
  return replace_all(std::string(vantor::cli_runtime::types::as_str(status)), '_', '-');
}

}  // namespace vantor::commands::cli_runtime
