/*
 * Selects the output contracts that a task context puts on its node and turns an artifact's
 * departures from them into JSON issue objects. The list from applicable_output_contracts is meant
 * to be passed with the artifact text to contract_issues, which parses the text once and runs
 * validate_contract_value on the parsed value per contract. An ill-typed context gives no
 * contracts, and no contracts give no issues, so such a run accepts whatever the artifact holds.
 */
#include "runtime/subagents/contract_check.h"

#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "base/json_schema_check.h"
#include "base/text_helpers.h"
#include "workspace/markdown.h"

namespace vantor::runtime::subagents::spawner {

namespace {

Json contract_issue(std::string_view code, std::string_view message) {
  Json issue = Json::object();
  issue["code"] = code;
  issue["message"] = message;
  return issue;
}

}  // namespace

void validate_contract_value(const Json& value, const Json& schema, std::string_view path,
                             std::vector<std::string>& errors) {
  // The contracts' issues are stored with the runs, so their rules and wording stay
  // those of the contracts' own subset: one type name, no "null" type, "required"
  // reported on any value, and no limits.
  SchemaRules rules;
  rules.limit = std::numeric_limits<std::size_t>::max();
  rules.null_type = false;
  rules.type_lists = false;
  rules.required_only_on_objects = false;
  rules.limits = false;
  // Messages keep the order in which the checker returns its violations. A violation at "artifact"
  // that expected "object" becomes "artifact expected object".
  for (const SchemaViolation& violation : check_json_schema(value, schema, path, rules)) {
    switch (violation.rule) {
      case SchemaRule::type:
        errors.push_back(fmt::format("{} expected {}", violation.path, violation.expected));
        break;
      case SchemaRule::enum_value:
        errors.push_back(fmt::format("{} is not one of the allowed enum values", violation.path));
        break;
      default:
        errors.push_back(fmt::format("{} {}", violation.path, violation.reason));
        break;
    }
  }
}

std::vector<Json> applicable_output_contracts(const std::optional<Json>& task_context) {
  std::vector<Json> contracts;
  if (!task_context || !task_context->is_object()) return contracts;

  // Empty means that no schema filters the profiles: a node without the key, with a non-string
  // value or with an empty text is treated alike.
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
      // Once the node names a schema, a profile that names none is skipped too, and the comparison
      // is exact, without trimming.
      const auto name = profile.find("outputSchema");
      if (name == profile.end() || !name->is_string() || name->get_ref<const std::string&>() != node_schema) continue;
    }
    // The contract is taken whatever its JSON type. One that is not an object checks nothing, yet
    // it still makes the list non-empty, so contract_issues then requires an artifact that parses
    // as JSON.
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
  const auto parsed = workspace::parse_json_value_from_text(trim_text(*artifact));
  if (!parsed) {
    issues.push_back(
        contract_issue("artifact_not_json", "artifact must be a JSON string matching the Kestrix output contract"));
    return issues;
  }
  for (const auto& contract : contracts) {
    // Errors are collected afresh per contract: an artifact that breaks two of three contracts
    // gets two issues, each listing only its own errors.
    std::vector<std::string> errors;
    validate_contract_value(*parsed, contract, "artifact", errors);
    if (errors.empty()) continue;
    Json issue = contract_issue("artifact_contract_violation", "artifact does not match the Kestrix output contract");
    issue["errors"] = errors;
    issues.push_back(std::move(issue));
  }
  return issues;
}

}  // namespace vantor::runtime::subagents::spawner
