/*
 * Checks how an agent's artifact is tested against the output contracts of its node. First comes
 * the validator, which walks a value along a small part of JSON Schema and collects errors with
 * their paths; its verdicts are also compared with a full validator. Then comes the choice of
 * contracts from the task context, whose result is passed to contract_issues to turn a missing,
 * unreadable or mismatched artifact into issue objects.
 */
#include "runtime/subagents/contract_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "runtime/kestrix_orchestration/output_contracts.h"
#include "tools/action_schemas/schema_oracle.h"

namespace vantor::runtime::subagents::spawner {
namespace {

namespace contract_oracle = tools::action_schemas::oracle;
using runtime::kestrix_orchestration::schema_contract;

// The name "artifact" is the root of the reported paths, so a missing title in it reads
// "artifact.title is required". The errors stay in the order in which they were found.
std::vector<std::string> contract_errors_of(const Json& value, const Json& schema) {
  std::vector<std::string> errors;
  validate_contract_value(value, schema, "artifact", errors);
  return errors;
}

// A complete package that meets the copy contract. Tests copy it and change one thing, so a
// failure can be traced to that change.
Json good_copy_package() {
  return Json{{"titles", {"a", "b"}}, {"coverTitle", "c"}, {"openingHook", "h"}, {"body", "b"},
              {"cta", "go"},          {"hashtags", {"#x"}}, {"toneNotes", Json::array()}};
}

TEST(SubagentContractValidator, ReportsEachRuleWithItsPath) {
  // The 7 among the required names and the empty enum of "open" are odd on purpose: neither may
  // produce an error.
  const Json schema = {
      {"type", "object"},
      {"required", {"title", 7, "items"}},
      {"properties",
       {{"count", {{"type", "integer"}, {"enum", {1, 2}}}},
        {"kind", {{"enum", {"a", "b"}}}},
        {"open", {{"enum", Json::array()}}},
        {"items", {{"type", "array"}, {"items", {{"type", "object"}, {"required", {"text"}}}}}}}}};
  struct Case {
    Json value;
    std::vector<std::string> errors;
  };
  // Errors are compared as a whole, order included. 3.0 is refused because a float is no integer
  // here, even with a whole value. "open" takes 42 since an empty enum sets no limit. Items count
  // from zero, and checking goes on after a bad one, so items 1 and 2 are both reported.
  const std::vector<Case> cases = {
      {Json::array(), {"artifact expected object"}},
      // A key holding null counts as present; non-string "required" members are skipped.
      {{{"title", nullptr}, {"items", Json::array()}}, {}},
      {{{"items", Json::array()}}, {"artifact.title is required"}},
      // A wrong type stops that property's check: no enum error follows it.
      {{{"title", "t"}, {"items", Json::array()}, {"count", "3"}}, {"artifact.count expected integer"}},
      {{{"title", "t"}, {"items", Json::array()}, {"count", 3.0}}, {"artifact.count expected integer"}},
      {{{"title", "t"}, {"items", Json::array()}, {"count", 3}}, {"artifact.count is not one of the allowed enum values"}},
      {{{"title", "t"}, {"items", Json::array()}, {"kind", 1}, {"open", 42}},
       {"artifact.kind is not one of the allowed enum values"}},
      {{{"title", "t"}, {"items", {{{"text", "x"}}, {{"other", 1}}, 5}}},
       {"artifact.items[1].text is required", "artifact.items[2] expected object"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contract_errors_of(c.value, schema), c.errors) << c.value.dump();
  }
}

// The library's own comparison treats 1 and 1.0 as equal, so the enum check has to look at number
// types too, also inside objects such as {"n": 2.0}.
TEST(SubagentContractValidator, EnumMatchesOnlyTheSameJsonType) {
  const Json schema = {{"enum", {1, Json{{"n", 2}}, "x"}}};
  EXPECT_TRUE(contract_errors_of(1, schema).empty());
  EXPECT_TRUE(contract_errors_of(Json{{"n", 2}}, schema).empty());
  EXPECT_EQ(contract_errors_of(1.0, schema).size(), 1U);
  EXPECT_EQ(contract_errors_of(Json{{"n", 2.0}}, schema).size(), 1U);
  EXPECT_EQ(contract_errors_of(true, schema).size(), 1U);
}

// What the validator does not know it lets pass: the type "null", a list of types, a schema that
// is plain text, and an item schema that is no object.
TEST(SubagentContractValidator, UnknownTypesAndNonObjectSchemasCheckNothing) {
  EXPECT_TRUE(contract_errors_of(5, Json{{"type", "null"}}).empty());
  EXPECT_TRUE(contract_errors_of(5, Json{{"type", {"string"}}}).empty());
  EXPECT_TRUE(contract_errors_of(5, Json("string")).empty());
  EXPECT_TRUE(contract_errors_of(Json::array({1, "a"}), Json{{"items", "not a schema"}}).empty());
  EXPECT_TRUE(contract_errors_of(2.5, Json{{"type", "number"}}).empty());
}

// Where our subset and a full JSON Schema validator overlap, their verdicts agree.
TEST(SubagentContractValidator, VerdictsAgreeWithAFullValidator) {
  Json missing_titles = good_copy_package();
  missing_titles.erase("titles");
  Json bad_hashtags = good_copy_package();
  bad_hashtags["hashtags"] = {"#a", 3};
  // No verdict on the extra key is fixed here; the two validators just have to agree on it.
  Json extra_key = good_copy_package();
  extra_key["commentPrompt"] = "ask";
  const std::vector<Json> samples = {good_copy_package(), missing_titles, bad_hashtags, extra_key,
                                     Json::array(),       Json("text"),   Json::object()};
  std::vector<contract_oracle::SchemaOracleCase> cases;
  // Our validator sorts the samples into accepted and refused for each contract, and the oracle
  // then confirms or rejects that sorting.
  for (const char* name : {"XhsCopyPackage", "XhsVisualBrief", "ReviewAgentOutput"}) {
    contract_oracle::SchemaOracleCase c{name, schema_contract(name)};
    for (const Json& sample : samples) {
      (contract_errors_of(sample, c.schema).empty() ? c.accept : c.refuse).push_back(sample);
    }
    cases.push_back(std::move(c));
  }
  // If one of these lists were empty, agreement would say little, since a validator that accepts
  // or refuses everything could pass.
  EXPECT_FALSE(cases[0].accept.empty());
  EXPECT_FALSE(cases[0].refuse.empty());
  EXPECT_TRUE(contract_oracle::schema_oracle_check(cases));
}

// The node asks for the copy package, so profiles with another output schema should be passed
// over.
Json copy_node_context(Json profiles) {
  return Json{{"node", {{"outputSchema", "XhsCopyPackage"}}}, {"skillProfiles", std::move(profiles)}};
}

TEST(SubagentContractChoice, NodeSchemaPicksItsProfilesAndNoNodeTakesAll) {
  // The three profiles differ in one point each: this one matches and has a contract, the next has
  // another schema, and the last matches but brings no contract.
  const Json copy_profile = {{"outputSchema", "XhsCopyPackage"}, {"outputContract", schema_contract("XhsCopyPackage")}};
  const Json brief_profile = {{"outputSchema", "XhsVisualBrief"}, {"outputContract", "any value"}};
  const Json no_contract = {{"outputSchema", "XhsCopyPackage"}};

  EXPECT_TRUE(applicable_output_contracts(std::nullopt).empty());
  EXPECT_EQ(applicable_output_contracts(copy_node_context({copy_profile, brief_profile, no_contract})),
            std::vector<Json>{schema_contract("XhsCopyPackage")});

  // Without a node there is nothing to filter by, so both contracts are taken in profile order.
  // They are handed over unchecked, even one that is just text.
  const Json no_node = {{"skillProfiles", {copy_profile, brief_profile, no_contract}}};
  EXPECT_EQ(applicable_output_contracts(no_node), (std::vector<Json>{schema_contract("XhsCopyPackage"), "any value"}));
  EXPECT_TRUE(applicable_output_contracts(Json{{"node", {{"outputSchema", "X"}}}, {"skillProfiles", "no"}}).empty());
}

// A copy-package node: the three ways an artifact can fail its contract.
TEST(SubagentContractChoice, CopyPackageNodeIssues) {
  const auto contracts = applicable_output_contracts(copy_node_context(
      {{{"outputSchema", "XhsCopyPackage"}, {"outputContract", schema_contract("XhsCopyPackage")}}}));
  ASSERT_EQ(contracts.size(), 1U);

  // An artifact of blanks is treated like one that is absent.
  for (const std::optional<std::string>& absent : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    const auto issues = contract_issues(absent, contracts);
    ASSERT_EQ(issues.size(), 1U);
    EXPECT_EQ(issues[0], (Json{{"code", "artifact_missing"},
                               {"message", "artifact is required for this Kestrix node output contract"}}));
  }

  const auto prose = contract_issues(std::string("Titles: a fine post"), contracts);
  ASSERT_EQ(prose.size(), 1U);
  EXPECT_EQ(prose[0], (Json{{"code", "artifact_not_json"},
                            {"message", "artifact must be a JSON string matching the Kestrix output contract"}}));

  Json missing_titles = good_copy_package();
  missing_titles.erase("titles");
  // The code fence around the JSON is removed before parsing; otherwise this would be reported as
  // not being JSON.
  const auto violation = contract_issues("```json\n" + missing_titles.dump() + "\n```", contracts);
  ASSERT_EQ(violation.size(), 1U);
  // Comparing the dumped text pins down the order of the keys as well as their values.
  EXPECT_EQ(violation[0].dump(),
            R"({"code":"artifact_contract_violation","errors":["artifact.titles is required"],)"
            R"("message":"artifact does not match the Kestrix output contract"})");

  EXPECT_TRUE(contract_issues(good_copy_package().dump(), contracts).empty());
  // With no contract to meet, a missing artifact is no issue.
  EXPECT_TRUE(contract_issues(std::nullopt, {}).empty());
}

// The contracts are checked one by one. {"c": 1} lacks "a" and "b" but is an object, so the first
// and third contract each add an issue, in that order, and the second adds none.
TEST(SubagentContractChoice, EachFailingContractAddsItsOwnIssue) {
  const std::vector<Json> contracts = {Json{{"required", {"a"}}}, Json{{"type", "object"}}, Json{{"required", {"b"}}}};
  const auto issues = contract_issues(std::string(R"({"c": 1})"), contracts);
  ASSERT_EQ(issues.size(), 2U);
  EXPECT_EQ(issues[0]["errors"], Json({"artifact.a is required"}));
  EXPECT_EQ(issues[1]["errors"], Json({"artifact.b is required"}));
}

}  // namespace
}  // namespace vantor::runtime::subagents::spawner
