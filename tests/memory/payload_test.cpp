#include "memory/payload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::memory {
namespace {

using Strings = std::vector<std::string>;

TEST(MemoryPayloadStringList, ReadsArraysAndCommaTextsAndNothingElse) {
  struct Case {
    Json payload;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {Json{{"tags", Json::array({"  a ", "", 3, "b", "   "})}}, {"a", "b"}},
      {Json{{"tags", Json::array()}}, {}},
      {Json{{"tags", " x , , y,z ,"}}, {"x", "y", "z"}},
      {Json{{"tags", "one item"}}, {"one item"}},
      {Json{{"tags", "甲，乙"}}, {"甲，乙"}},  // a full-width comma does not split
      {Json{{"tags", "   "}}, {}},
      {Json{{"tags", nullptr}}, {}},
      {Json{{"tags", 5}}, {}},
      {Json{{"other", "a"}}, {}},
      {Json::array({"tags"}), {}},
      {Json{{"tags", "a,a"}}, {"a", "a"}},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(payload_string_list(item.payload, "tags"), item.expected) << item.payload.dump();
  }
}

TEST(MemoryPayloadNumber, TakesNumbersAndWholeNumericTexts) {
  struct Case {
    Json value;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {0.9, 0.9},  {Json(3), 3.0}, {Json(std::uint64_t{7}), 7.0}, {"0.25", 0.25}, {" 0.25", std::nullopt},
      {"0.25 ", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {true, std::nullopt},
      {nullptr, std::nullopt}, {"1e2", 100.0}, {"-2.5", -2.5},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(payload_f64(Json{{"confidence", item.value}}, "confidence"), item.expected) << item.value.dump();
  }
  EXPECT_EQ(payload_f64(Json{{"other", 1}}, "confidence"), std::nullopt);
  EXPECT_EQ(payload_f64(Json::array({1}), "confidence"), std::nullopt);
}

TEST(MemoryPayloadOptionalString, TrimsAndDropsBlankTexts) {
  EXPECT_EQ(normalized_optional_string(std::nullopt), std::nullopt);
  EXPECT_EQ(normalized_optional_string("  \t"), std::nullopt);
  EXPECT_EQ(normalized_optional_string(" p1 "), "p1");
}

TEST(MemorySearchOptionsFromPayload, KeepsTheLimitWithinRangeAndTheDefaultForOtherValues) {
  struct Case {
    Json limit;
    std::size_t default_limit;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {0, 50, 1},     {-4, 8, 1},        {1, 50, 1},   {2, 50, 2},   {500, 8, 200},
      {2.5, 50, 50},  {"3", 8, 8},       {nullptr, 8, 8},
      {Json(std::uint64_t{18'000'000'000'000'000'000ull}), 8, 8},  // beyond signed 64 bits: the default
  };
  for (const auto& item : cases) {
    EXPECT_EQ(memory_search_options_from_payload(Json{{"limit", item.limit}}, item.default_limit).limit, item.expected)
        << item.limit.dump();
  }
  EXPECT_EQ(memory_search_options_from_payload(Json{{"query", "x"}}, 50).limit, 50u);
  EXPECT_EQ(memory_search_options_from_payload(Json::array(), 8).limit, 8u);
}

TEST(MemorySearchOptionsFromPayload, ReadsQueryFlagsListsAndIds) {
  auto options = memory_search_options_from_payload(Json{{"query", "  天气 "},
                                                         {"includeArchived", "true"},
                                                         {"scopes", Json::array()},
                                                         {"scope", "user, project"},
                                                         {"types", Json::array()},
                                                         {"type", "fact"},
                                                         {"projectId", "  "},
                                                         {"sessionId", " s1 "}},
                                                    50);
  EXPECT_EQ(options.query, "天气");
  EXPECT_FALSE(options.include_archived);  // only a JSON boolean counts
  EXPECT_EQ(options.scopes, (Strings{"user", "project"}));
  EXPECT_EQ(options.types, (Strings{"fact"}));
  EXPECT_EQ(options.project_id, std::nullopt);
  EXPECT_EQ(options.session_id, "s1");

  options = memory_search_options_from_payload(
      Json{{"includeArchived", true}, {"memoryTypes", "a"}, {"types", "b"}, {"scopes", Json::array({"x"})}}, 8);
  EXPECT_TRUE(options.include_archived);
  EXPECT_EQ(options.types, (Strings{"a"}));
  EXPECT_EQ(options.scopes, (Strings{"x"}));
  EXPECT_EQ(options.query, "");
}

TEST(MemoryValueMatchesOptions, AppliesStatusScopeTypeProjectAndSessionExactly) {
  index::MemorySearchOptions any;
  index::MemorySearchOptions archived_too;
  archived_too.include_archived = true;
  index::MemorySearchOptions user_scope;
  user_scope.scopes = {"user"};
  index::MemorySearchOptions general_type;
  general_type.types = {"general"};
  index::MemorySearchOptions project;
  project.project_id = "p1";
  index::MemorySearchOptions session;
  session.session_id = "s1";

  struct Case {
    Json memory;
    const index::MemorySearchOptions* options;
    bool expected;
  };
  const std::vector<Case> cases = {
      {Json{{"id", "a"}}, &any, true},
      {Json{{"status", nullptr}}, &any, true},
      {Json{{"status", "archived"}}, &any, false},
      {Json{{"status", "archived"}}, &archived_too, true},
      {Json{{"status", "Active"}}, &any, false},
      {Json{{"scope", nullptr}}, &user_scope, true},
      {Json{{"scope", "project"}}, &user_scope, false},
      {Json{{"scope", "User"}}, &user_scope, false},
      {Json{{"type", 3}}, &general_type, true},
      {Json{{"type", "fact"}}, &general_type, false},
      {Json{{"projectId", nullptr}}, &project, false},
      {Json{{"projectId", "p1"}}, &project, true},
      {Json{{"projectId", "p1 "}}, &project, false},
      {Json::object(), &session, false},
      {Json{{"sessionId", "s1"}}, &session, true},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(memory_value_matches_options(item.memory, *item.options), item.expected) << item.memory.dump();
  }
}

}  // namespace
}  // namespace vantor::memory
