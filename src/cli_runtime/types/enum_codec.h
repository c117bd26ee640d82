#pragma once

// The texts of the command-line runtime's vocabularies and the codec that reads them.
// Include only in .cpp files (it pulls in the whole JSON library through record_io).
//
// Besides the plain text ("ready"), every vocabulary value may be given as an object
// with that text as its single key and null as its value ({"ready": null}); values are
// always written as the plain text. The codec below adds that second form for the
// enumerations whose EnumNames carry `unit_variant_object`.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_runtime/types/enums.h"
#include "record_io/codec.h"

namespace vantor::record_io {

template <class E>
concept UnitVariantObjectEnum = NamedEnum<E> && requires { EnumNames<E>::unit_variant_object; };

template <UnitVariantObjectEnum E>
struct Codec<E> {
  static std::vector<std::string_view> names() {
    std::vector<std::string_view> all;
    for (const auto& entry : EnumNames<E>::values) all.push_back(entry.second);
    return all;
  }

  static bool read_text(JsonCursor& cursor, E& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() == '"') return read_name_text(cursor, out);
    if (cursor.peek() != '{') return cursor.fail_at_peek("expected value");
    if (!cursor.enter()) return false;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
    if (cursor.peek() != '"') return fail_invalid_type(cursor, "variant identifier");
    if (!read_name_text(cursor, out)) return false;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
    if (cursor.peek() != ':') return cursor.fail_at_peek("expected `:`");
    cursor.advance();
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() != 'n') return fail_invalid_type(cursor, "unit");
    Json null_value;
    if (!cursor.parse_value(null_value)) return false;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
    if (cursor.peek() != '}') return cursor.fail_here("expected value");
    cursor.advance();
    cursor.leave();
    return true;
  }

  static bool read_value(Json&& value, E& out, std::string& error) {
    if (value.is_string()) return lookup(value.get_ref<const std::string&>(), out, error);
    if (!value.is_object()) {
      error = invalid_type(value, "string or map");
      return false;
    }
    if (value.size() != 1) {
      error = fmt::format("invalid value: {}, expected map with a single key", describe(value));
      return false;
    }
    auto entry = value.begin();
    if (!lookup(entry.key(), out, error)) return false;
    if (!entry.value().is_null()) {
      error = invalid_type(entry.value(), "unit");
      return false;
    }
    return true;
  }

  static OrderedJson to_ordered(E value) { return std::string(enum_text(value)); }
  static Json to_value(E value) { return std::string(enum_text(value)); }

 private:
  static bool read_name_text(JsonCursor& cursor, E& out) {
    std::string text;
    if (!cursor.parse_string(text)) return false;
    auto found = enum_from_text<E>(text);
    if (!found) return cursor.fail_here(unknown_variant(text, names()));
    out = *found;
    return true;
  }

  static bool lookup(const std::string& text, E& out, std::string& error) {
    auto found = enum_from_text<E>(text);
    if (!found) {
      error = unknown_variant(text, names());
      return false;
    }
    out = *found;
    return true;
  }
};

#define VANTOR_CLI_ENUM_NAMES(Type, ...)                                 \
  template <>                                                            \
  struct EnumNames<::vantor::cli_runtime::types::Type> {                 \
    using E = ::vantor::cli_runtime::types::Type;                        \
    static constexpr std::string_view name = #Type;                      \
    static constexpr bool unit_variant_object = true;                    \
    static constexpr std::array values{__VA_ARGS__};                     \
  }
#define VANTOR_CLI_ENUM_CASE(value) std::pair{E::value, std::string_view(#value)}

VANTOR_CLI_ENUM_NAMES(CliToolSource, VANTOR_CLI_ENUM_CASE(system),
                      VANTOR_CLI_ENUM_CASE(app_managed),
                      VANTOR_CLI_ENUM_CASE(workspace_managed),
                      VANTOR_CLI_ENUM_CASE(user_declared));
VANTOR_CLI_ENUM_NAMES(CliToolHealth, VANTOR_CLI_ENUM_CASE(unknown), VANTOR_CLI_ENUM_CASE(ready),
                      VANTOR_CLI_ENUM_CASE(missing), VANTOR_CLI_ENUM_CASE(broken));
VANTOR_CLI_ENUM_NAMES(CliResolvedFrom, VANTOR_CLI_ENUM_CASE(unknown),
                      VANTOR_CLI_ENUM_CASE(host_shell_path),
                      VANTOR_CLI_ENUM_CASE(extra_bin_path),
                      VANTOR_CLI_ENUM_CASE(managed_environment),
                      VANTOR_CLI_ENUM_CASE(explicit_path));
VANTOR_CLI_ENUM_NAMES(CliInstallMethod, VANTOR_CLI_ENUM_CASE(manual), VANTOR_CLI_ENUM_CASE(npm),
                      VANTOR_CLI_ENUM_CASE(pnpm), VANTOR_CLI_ENUM_CASE(python),
                      VANTOR_CLI_ENUM_CASE(uv), VANTOR_CLI_ENUM_CASE(cargo),
                      VANTOR_CLI_ENUM_CASE(go), VANTOR_CLI_ENUM_CASE(binary));
VANTOR_CLI_ENUM_NAMES(CliOutputParser, VANTOR_CLI_ENUM_CASE(text), VANTOR_CLI_ENUM_CASE(json),
                      VANTOR_CLI_ENUM_CASE(lines));
VANTOR_CLI_ENUM_NAMES(CliEnvironmentScope, VANTOR_CLI_ENUM_CASE(app_global),
                      VANTOR_CLI_ENUM_CASE(workspace_local),
                      VANTOR_CLI_ENUM_CASE(task_ephemeral));
VANTOR_CLI_ENUM_NAMES(CliEscalationReason, VANTOR_CLI_ENUM_CASE(dangerous_command),
                      VANTOR_CLI_ENUM_CASE(path_outside_workspace),
                      VANTOR_CLI_ENUM_CASE(sensitive_path),
                      VANTOR_CLI_ENUM_CASE(network_access),
                      VANTOR_CLI_ENUM_CASE(global_install),
                      VANTOR_CLI_ENUM_CASE(elevated_privilege));
VANTOR_CLI_ENUM_NAMES(CliEscalationStatus, VANTOR_CLI_ENUM_CASE(pending),
                      VANTOR_CLI_ENUM_CASE(approved), VANTOR_CLI_ENUM_CASE(denied));
VANTOR_CLI_ENUM_NAMES(CliExecutionStatus, VANTOR_CLI_ENUM_CASE(pending),
                      VANTOR_CLI_ENUM_CASE(awaiting_escalation), VANTOR_CLI_ENUM_CASE(running),
                      VANTOR_CLI_ENUM_CASE(completed), VANTOR_CLI_ENUM_CASE(failed),
                      VANTOR_CLI_ENUM_CASE(cancelled));
VANTOR_CLI_ENUM_NAMES(CliVerificationStatus, VANTOR_CLI_ENUM_CASE(unknown),
                      VANTOR_CLI_ENUM_CASE(pending), VANTOR_CLI_ENUM_CASE(passed),
                      VANTOR_CLI_ENUM_CASE(failed), VANTOR_CLI_ENUM_CASE(skipped));
VANTOR_CLI_ENUM_NAMES(CliVerifierKind, VANTOR_CLI_ENUM_CASE(exit_code),
                      VANTOR_CLI_ENUM_CASE(file_exists), VANTOR_CLI_ENUM_CASE(output_contains),
                      VANTOR_CLI_ENUM_CASE(json_schema), VANTOR_CLI_ENUM_CASE(custom_command));

#undef VANTOR_CLI_ENUM_CASE
#undef VANTOR_CLI_ENUM_NAMES

}  // namespace vantor::record_io
