#include "cli_runtime/types/request_records.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliCreateEnvironmentRequest;
using cli_runtime::types::CliApproveEscalationRequest;
using cli_runtime::types::CliDenyEscalationRequest;
using cli_runtime::types::CliDetectRequest;
using cli_runtime::types::CliDiagnoseRequest;
using cli_runtime::types::CliDiscoverRequest;
using cli_runtime::types::CliVerifyExecutionRequest;
using cli_runtime::types::CliExecuteRequest;
using cli_runtime::types::CliExecutionMode;
using cli_runtime::types::CliInstallRequest;
using cli_runtime::types::CliInstallResult;
using cli_runtime::types::CliVerifierKind;
using cli_runtime::types::CliVerifyResult;
using cli_runtime::types::CliVerifyRule;

template <>
struct record_io::EnumNames<CliExecutionMode> {
  using E = CliExecutionMode;
  static constexpr std::string_view name = "CliExecutionMode";
  static constexpr std::array values{std::pair{E::managed, std::string_view("managed")},
                                     std::pair{E::host_compatible, std::string_view("host_compatible")},
                                     std::pair{E::unrestricted, std::string_view("unrestricted")}};
};

VANTOR_RECORD(CliExecuteRequest, "CliExecuteRequest",
    defaulted("sessionId", &R::session_id), defaulted("taskId", &R::task_id),
    defaulted("runtimeId", &R::runtime_id), defaulted("environmentId", &R::environment_id),
    defaulted("toolId", &R::tool_id), defaulted("executionMode", &R::execution_mode),
    defaulted("argv", &R::argv), defaulted("cwd", &R::cwd), defaulted("usePty", &R::use_pty),
    defaulted("verificationRules", &R::verification_rules), defaulted("env", &R::env));

VANTOR_RECORD(CliInstallRequest, "CliInstallRequest",
    defaulted("sessionId", &R::session_id), defaulted("taskId", &R::task_id),
    defaulted("runtimeId", &R::runtime_id), defaulted("environmentId", &R::environment_id),
    defaulted("executionMode", &R::execution_mode), defaulted("installMethod", &R::install_method),
    defaulted("spec", &R::package), defaulted("toolName", &R::tool_name), defaulted("env", &R::env));

VANTOR_RECORD(CliDiagnoseRequest, "CliDiagnoseRequest",
    defaulted("command", &R::command), defaulted("environmentId", &R::environment_id),
    defaulted("cwd", &R::cwd), defaulted("executionMode", &R::execution_mode));

VANTOR_RECORD(CliCreateEnvironmentRequest, "CliCreateEnvironmentRequest",
    defaulted("scope", &R::scope), defaulted("workspaceRoot", &R::workspace_root),
    defaulted("taskId", &R::task_id));

VANTOR_RECORD(CliDetectRequest, "CliDetectRequest",
    defaulted("commands", &R::commands), defaulted("sessionId", &R::session_id),
    defaulted("taskId", &R::task_id));

VANTOR_RECORD(CliDiscoverRequest, "CliDiscoverRequest",
    defaulted("query", &R::query), defaulted("limit", &R::limit), defaulted("sessionId", &R::session_id),
    defaulted("taskId", &R::task_id));

VANTOR_RECORD(CliVerifyExecutionRequest, "CliVerifyExecutionRequest",
    defaulted("executionId", &R::execution_id), defaulted("rules", &R::rules));

VANTOR_RECORD(CliApproveEscalationRequest, "CliApproveEscalationRequest",
    defaulted("escalationId", &R::escalation_id), defaulted("scope", &R::scope));

VANTOR_RECORD(CliDenyEscalationRequest, "CliDenyEscalationRequest",
    defaulted("escalationId", &R::escalation_id), defaulted("reason", &R::reason));

VANTOR_RECORD(CliVerifyResult, "CliVerifyResult",
    defaulted("success", &R::success), defaulted("executionId", &R::execution_id),
    defaulted("status", &R::status), defaulted("summary", &R::summary),
    defaulted("verifications", &R::verifications), optional("execution", &R::execution));

VANTOR_RECORD(CliInstallResult, "CliInstallResult",
    defaulted("success", &R::success), defaulted("installed", &R::installed),
    defaulted("installId", &R::install_id), defaulted("status", &R::status),
    defaulted("environmentId", &R::environment_id), optional("toolId", &R::tool_id),
    optional("toolName", &R::tool_name), defaulted("installMethod", &R::install_method),
    defaulted("spec", &R::package), defaulted("summary", &R::summary), optional("execution", &R::execution),
    optional("tool", &R::tool));

namespace cli_runtime::types {

VANTOR_DEFINE_RECORD_IO(CliExecuteRequest)
VANTOR_DEFINE_RECORD_IO(CliInstallRequest)
VANTOR_DEFINE_RECORD_IO(CliDiagnoseRequest)
VANTOR_DEFINE_RECORD_IO(CliDetectRequest)
VANTOR_DEFINE_RECORD_IO(CliDiscoverRequest)
VANTOR_DEFINE_RECORD_IO(CliVerifyExecutionRequest)
VANTOR_DEFINE_RECORD_IO(CliApproveEscalationRequest)
VANTOR_DEFINE_RECORD_IO(CliDenyEscalationRequest)
VANTOR_DEFINE_RECORD_IO(CliCreateEnvironmentRequest)
VANTOR_DEFINE_RECORD_IO(CliVerifyResult)
VANTOR_DEFINE_RECORD_IO(CliInstallResult)

std::string_view as_str(CliExecutionMode value) { return record_io::enum_text(value); }

Result<CliExecutionMode> read_cli_execution_mode(Json value) {
  return record_io::from_value<CliExecutionMode>(std::move(value));
}

CliVerifierKind CliVerifyRule::kind() const {
  return static_cast<CliVerifierKind>(rule.index());
}

namespace {

// The rule's variants by tag, in the order of `CliVerifyRule::rule` (and of
// `CliVerifierKind`), with the number of values each takes in the positional form.
struct RuleVariant {
  std::string_view tag;
  std::string_view name;
  std::size_t fields;
};
constexpr std::array<RuleVariant, 5> kRuleVariants{{{"exit_code", "ExitCode", 1},
                                                    {"file_exists", "FileExists", 1},
                                                    {"output_contains", "OutputContains", 2},
                                                    {"json_schema", "JsonSchema", 2},
                                                    {"custom_command", "CustomCommand", 2}}};

// The variant a tag names, or the error text for the tag.
std::optional<std::size_t> rule_variant(const Json& tag, std::string& error) {
  if (!tag.is_string()) {
    error = record_io::invalid_type(tag, "variant identifier");
    return std::nullopt;
  }
  const auto& text = tag.get_ref<const std::string&>();
  for (std::size_t index = 0; index < kRuleVariants.size(); ++index) {
    if (kRuleVariants[index].tag == text) return index;
  }
  std::vector<std::string_view> names;
  for (const auto& variant : kRuleVariants) names.push_back(variant.tag);
  error = record_io::unknown_variant(text, names);
  return std::nullopt;
}

// The value under `key` of an object form, or of the n-th value of a positional form.
// Positional forms always have every value (their length is checked first); a missing
// key of an object form is null for optional fields and an error for required ones.
class RuleFields {
 public:
  RuleFields(Json* object, std::vector<Json>* values) : object_(object), values_(values) {}

  template <class T>
  bool read(std::string_view key, std::size_t position, bool required, T& out,
            std::string& error) {
    Json value;
    if (values_ != nullptr) {
      value = std::move((*values_)[position]);
    } else if (auto found = object_->find(key); found != object_->end()) {
      value = std::move(*found);
    } else if (required) {
      error = fmt::format("missing field `{}`", key);
      return false;
    }
    return record_io::Codec<T>::read_value(std::move(value), out, error);
  }

 private:
  Json* object_;
  std::vector<Json>* values_;
};

bool read_rule_fields(std::size_t variant, RuleFields fields, CliVerifyRule& out,
                      std::string& error) {
  switch (variant) {
    case 0: {
      std::optional<std::int32_t> expected;
      if (!fields.read("expected", 0, false, expected, error)) return false;
      out.rule = CliVerifyRule::ExitCode{expected.value_or(0)};
      return true;
    }
    case 1: {
      CliVerifyRule::FileExists rule;
      if (!fields.read("path", 0, true, rule.path, error)) return false;
      out.rule = std::move(rule);
      return true;
    }
    case 2: {
      CliVerifyRule::OutputContains rule;
      if (!fields.read("stream", 0, false, rule.stream, error)) return false;
      if (!fields.read("text", 1, true, rule.text, error)) return false;
      out.rule = std::move(rule);
      return true;
    }
    case 3: {
      CliVerifyRule::JsonSchema rule;
      if (!fields.read("stream", 0, false, rule.stream, error)) return false;
      if (!fields.read("required_keys", 1, true, rule.required_keys, error)) return false;
      out.rule = std::move(rule);
      return true;
    }
    default: {
      CliVerifyRule::CustomCommand rule;
      if (!fields.read("argv", 0, true, rule.argv, error)) return false;
      if (!fields.read("cwd", 1, false, rule.cwd, error)) return false;
      out.rule = std::move(rule);
      return true;
    }
  }
}

// The rule's keys and values, tag first, as a list of members.
std::vector<std::pair<std::string, Json>> rule_members(const CliVerifyRule& rule) {
  auto nullable = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  std::vector<std::pair<std::string, Json>> members{
      {"type", std::string(kRuleVariants[rule.rule.index()].tag)}};
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, CliVerifyRule::ExitCode>) {
          members.emplace_back("expected", variant.expected);
        } else if constexpr (std::is_same_v<V, CliVerifyRule::FileExists>) {
          members.emplace_back("path", variant.path);
        } else if constexpr (std::is_same_v<V, CliVerifyRule::OutputContains>) {
          members.emplace_back("stream", nullable(variant.stream));
          members.emplace_back("text", variant.text);
        } else if constexpr (std::is_same_v<V, CliVerifyRule::JsonSchema>) {
          members.emplace_back("stream", nullable(variant.stream));
          members.emplace_back("required_keys", variant.required_keys);
        } else {
          members.emplace_back("argv", variant.argv);
          members.emplace_back("cwd", nullable(variant.cwd));
        }
      },
      rule.rule);
  return members;
}

}  // namespace

bool read_record_value(Json&& value, CliVerifyRule& out, std::string& error) {
  out = CliVerifyRule{};
  if (value.is_object()) {
    auto tag = value.find("type");
    if (tag == value.end()) {
      error = "missing field `type`";
      return false;
    }
    auto variant = rule_variant(*tag, error);
    if (!variant) return false;
    return read_rule_fields(*variant, RuleFields(&value, nullptr), out, error);
  }
  if (value.is_array()) {
    if (value.empty()) {
      error = "missing field `type`";
      return false;
    }
    auto variant = rule_variant(value[0], error);
    if (!variant) return false;
    std::vector<Json> values(std::make_move_iterator(value.begin() + 1),
                             std::make_move_iterator(value.end()));
    const RuleVariant& shape = kRuleVariants[*variant];
    if (values.size() < shape.fields) {
      error = fmt::format("invalid length {}, expected struct variant CliVerifyRule::{} with {} {}",
                          values.size(), shape.name, shape.fields,
                          shape.fields == 1 ? "element" : "elements");
      return false;
    }
    if (values.size() > shape.fields) {
      error = fmt::format("invalid length {}, expected {} elements in sequence", values.size(),
                          shape.fields);
      return false;
    }
    return read_rule_fields(*variant, RuleFields(nullptr, &values), out, error);
  }
  error = record_io::invalid_type(value, "internally tagged enum CliVerifyRule");
  return false;
}

bool read_record_text(JsonCursor& cursor, CliVerifyRule& out) {
  Json value;
  if (!cursor.parse_value(value)) return false;
  std::string error;
  if (!read_record_value(std::move(value), out, error)) return cursor.fail_here(std::move(error));
  return true;
}

OrderedJson write_record_ordered(const CliVerifyRule& rule) {
  OrderedJson out = OrderedJson::object();
  for (auto& [key, value] : rule_members(rule)) out[key] = OrderedJson(value);
  return out;
}

Json write_record_value(const CliVerifyRule& rule) {
  Json out = Json::object();
  for (auto& [key, value] : rule_members(rule)) out[key] = std::move(value);
  return out;
}

}  // namespace cli_runtime::types

}  // namespace vantor
