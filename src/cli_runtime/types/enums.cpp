#include "cli_runtime/types/enums.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor::cli_runtime::types {

template <class E>
std::optional<E> from_str(std::string_view text) {
  return record_io::enum_from_text<E>(text);
}

#define VANTOR_CLI_ENUM_TEXT(Type)                                              \
  std::string_view as_str(Type value) { return record_io::enum_text(value); } \
  template std::optional<Type> from_str<Type>(std::string_view text);

VANTOR_CLI_ENUM_TEXT(CliToolSource)
VANTOR_CLI_ENUM_TEXT(CliToolHealth)
VANTOR_CLI_ENUM_TEXT(CliResolvedFrom)
VANTOR_CLI_ENUM_TEXT(CliInstallMethod)
VANTOR_CLI_ENUM_TEXT(CliOutputParser)
VANTOR_CLI_ENUM_TEXT(CliEnvironmentScope)
VANTOR_CLI_ENUM_TEXT(CliEscalationReason)
VANTOR_CLI_ENUM_TEXT(CliEscalationStatus)
VANTOR_CLI_ENUM_TEXT(CliExecutionStatus)
VANTOR_CLI_ENUM_TEXT(CliVerificationStatus)
VANTOR_CLI_ENUM_TEXT(CliVerifierKind)

#undef VANTOR_CLI_ENUM_TEXT

bool is_final(CliExecutionStatus status) {
  return status == CliExecutionStatus::completed || status == CliExecutionStatus::failed ||
         status == CliExecutionStatus::cancelled;
}

}  // namespace vantor::cli_runtime::types
