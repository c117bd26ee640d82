#include "runtime/subagents/contract_check.h"

#include <cstddef>
#include <fmt/format.h>

#include "base/text_helpers.h"
#include "workspace/markdown.h"

namespace vantor::subagents::spawner {

namespace {

bool has_contract_type(const Json& value, std::string_view type, bool& known) {
  known = true;
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number();
  // Only a number read without fraction or exponent is whole; 3.0 is not.
  if (type == "integer") return value.is_number_integer();
  known = false;
  return true;
}

// Equality of JSON values where an integer never equals a floating-point number, at
// any depth (nlohmann's == compares numbers by value).
bool same_json_value(const Json& a, const Json& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_json_value(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

Json contract_issue(std::string_view code, std::string_view message) {
  Json issue = Json::object();
  issue["code"] = code;
  issue["message"] = message;
  return issue;
}

}  // namespace

void validate_contract_value(const Json& value, const Json& schema, std::string_view path,
                             std::vector<std::string>& errors) {
  if (!schema.is_object()) return;

  if (const auto type = schema.find("type"); type != schema.end() && type->is_string()) {
    const auto& name = type->get_ref<const std::string&>();
    bool known = false;
    if (!has_contract_type(value, name, known) && known) {
      errors.push_back(fmt::format("{} expected {}", path, name));
      return;
    }
  }

  if (const auto allowed = schema.find("enum"); allowed != schema.end() && allowed->is_array() && !allowed->empty()) {
    bool found = false;
    for (const auto& candidate : *allowed) {
      if (same_json_value(value, candidate)) {
        found = true;
        break;
      }
    }
    if (!found) errors.push_back(fmt::format("{} is not one of the allowed enum values", path));
  }

  if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const auto& key : *required) {
      if (!key.is_string()) continue;
      const auto& name = key.get_ref<const std::string&>();
      if (!value.is_object() || !value.contains(name)) errors.push_back(fmt::format("{}.{} is required", path, name));
    }
  }

  if (const auto properties = schema.find("properties");
      properties != schema.end() && properties->is_object() && value.is_object()) {
    // Json objects iterate their keys in byte order.
    for (auto it = properties->begin(); it != properties->end(); ++it) {
      const auto member = value.find(it.key());
      if (member == value.end()) continue;
      validate_contract_value(*member, *it, fmt::format("{}.{}", path, it.key()), errors);
    }
  }

  if (const auto items = schema.find("items"); items != schema.end() && value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      validate_contract_value(value[i], *items, fmt::format("{}[{}]", path, i), errors);
    }
  }
}

std::vector<Json> applicable_output_contracts(const std::optional<Json>& task_context) {
  std::vector<Json> contracts;
  if (!task_context || !task_context->is_object()) return contracts;

  std::string node_schema;
  if (const auto node = task_context->find("node"); node != task_context->end() && node->is_object()) {
    if (const auto name = node->find("outputSchema"); name != node->end() && name->is_string()) {
      node_schema = name->get<std::string>();
    }
  }

  const auto profiles = task_context->find("skillProfiles");
  if (profiles == task_context->end() || !profiles->is_array()) return contracts;
  for (const auto& profile : *profiles) {
    if (!profile.is_object()) continue;
    if (!node_schema.empty()) {
      const auto name = profile.find("outputSchema");
      if (name == profile.end() || !name->is_string() || name->get_ref<const std::string&>() != node_schema) continue;
    }
    if (const auto contract = profile.find("outputContract"); contract != profile.end()) {
      contracts.push_back(*contract);
    }
  }
  return contracts;
}

std::vector<Json> contract_issues(const std::optional<std::string>& artifact, const std::vector<Json>& contracts) {
  std::vector<Json> issues;
  if (contracts.empty()) return issues;
  if (!artifact || trim_text(*artifact).empty()) {
    issues.push_back(contract_issue("artifact_missing", "artifact is required for this Kestrix node output contract"));
    return issues;
  }
  const auto parsed = helpers::parse_json_value_from_text(trim_text(*artifact));
  if (!parsed) {
    issues.push_back(
        contract_issue("artifact_not_json", "artifact must be a JSON string matching the Kestrix output contract"));
    return issues;
  }
  for (const auto& contract : contracts) {
    std::vector<std::string> errors;
    validate_contract_value(*parsed, contract, "artifact", errors);
    if (errors.empty()) continue;
    Json issue = contract_issue("artifact_contract_violation", "artifact does not match the Kestrix output contract");
    issue["errors"] = errors;
    issues.push_back(std::move(issue));
  }
  return issues;
}

}  // namespace vantor::subagents::spawner
