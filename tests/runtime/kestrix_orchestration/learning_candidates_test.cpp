/*
 * Checks how learning_candidates_from_outputs turns the JSON outputs of agents into a flat list of
 * pending learning candidates. Each test parses literal outputs through the two helpers, runs the
 * function with a task id and inspects the result. Only outputs whose role is review_agent or
 * reviewer contribute: first their listed items, then one summary candidate if they report issues.
 * Tests that compare full text pin the clock, since ids and timestamps come from it; the test for
 * distinct ids leaves it running.
 */
#include "runtime/kestrix_orchestration/learning_candidates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock_pin.h"

namespace vantor::runtime::kestrix_orchestration {
namespace {

constexpr std::int64_t kPinnedMs = 1700000000123;

// A failed parse is recorded with its text and gives a null value, so the calling test goes on.
// ASSERT would not compile here, because it needs a function that returns void.
Json learning_json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

std::vector<Json> learning_outputs(std::initializer_list<std::string_view> texts) {
  std::vector<Json> outputs;
  for (std::string_view text : texts) outputs.push_back(learning_json(text));
  return outputs;
}

// Defaults fill only keys that are absent. The third item has null for confidence and scope, and
// both nulls are kept instead of turning into 0.5 and "project".
TEST(KestrixLearningCandidates, ItemsAreCopiedWithDefaultsForWhatTheyLack) {
  ScopedClockPin pin(kPinnedMs);
  const auto outputs = learning_outputs({
      R"({"roleId":"  review_agent ","learningCandidates":[
            "短标题更好",
            {"statement":{"rule":"x"},"scope":"global","evidence":"e","confidence":"high"},
            {"statement":"s","confidence":null,"scope":null},
            {"confidence":7}
          ]})",
  });
  const auto candidates = learning_candidates_from_outputs(outputs, "task-9");
  // The blanks around the role id are gone in proposedBy. A bare string becomes the statement
  // itself, and missing evidence is replaced by a list that holds the task id. The four ids are
  // equal because the pinned clock does not move.
  const std::string_view expected[] = {
      R"({"confidence":0.5,"createdAt":"1700000000123","evidence":[{"taskId":"task-9"}],)"
      R"("id":"kestrix-learning-1700000000123","proposedBy":"review_agent","scope":"project",)"
      R"("statement":"短标题更好","status":"pending"})",
      R"({"confidence":"high","createdAt":"1700000000123","evidence":"e",)"
      R"("id":"kestrix-learning-1700000000123","proposedBy":"review_agent","scope":"global",)"
      R"("statement":{"rule":"x"},"status":"pending"})",
      R"({"confidence":null,"createdAt":"1700000000123","evidence":[{"taskId":"task-9"}],)"
      R"("id":"kestrix-learning-1700000000123","proposedBy":"review_agent","scope":null,)"
      R"("statement":"s","status":"pending"})",
      // no statement: the whole item stands for it; a confidence above 1 stays
      R"({"confidence":7,"createdAt":"1700000000123","evidence":[{"taskId":"task-9"}],)"
      R"("id":"kestrix-learning-1700000000123","proposedBy":"review_agent","scope":"project",)"
      R"("statement":{"confidence":7},"status":"pending"})",
  };
  // The loop indexes expected by candidate position, so a longer result must stop the test here.
  ASSERT_EQ(candidates.size(), std::size(expected));
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    EXPECT_EQ(dump_compact(candidates[index]), expected[index]) << index;
  }
}

TEST(KestrixLearningCandidates, IssuesBecomeOneCandidateAfterTheItems) {
  ScopedClockPin pin(kPinnedMs);
  const auto outputs = learning_outputs({
      R"({"roleId":"reviewer","learningCandidates":["a","b"],
          "issues":[{"message":"1"},"2",{"code":"artifact_missing"}]})",
  });
  // Three issues of mixed shape, an object, a string and another object, give a single candidate.
  // They are carried unchanged in its evidence beside the task id, and its confidence is 0.6 where
  // plain items get 0.5.
  const auto candidates = learning_candidates_from_outputs(outputs, "task-1");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0]["statement"], "a");
  EXPECT_EQ(candidates[1]["statement"], "b");
  EXPECT_EQ(dump_compact(candidates[2]),
            R"({"confidence":0.6,"createdAt":"1700000000123",)"
            R"("evidence":[{"issues":[{"message":"1"},"2",{"code":"artifact_missing"}],"taskId":"task-1"}],)"
            R"("id":"kestrix-learning-1700000000123","proposedBy":"reviewer","scope":"project",)"
            R"("statement":"Review Agent found reusable quality issues for this Kestrix run.","status":"pending"})");
}

TEST(KestrixLearningCandidates, WhatContributesNothing) {
  struct Case {
    std::string_view output;
    std::size_t count;
  };
  // The role must match in case and be a string. A list field of another type is ignored without
  // spoiling its neighbour: "not a list" adds nothing, yet the issues beside it still give one
  // candidate. An empty issues list gives none, and neither does an output that is not an object.
  const Case cases[] = {
      {R"({"roleId":"Reviewer","learningCandidates":["a"],"issues":["x"]})", 0},
      {R"({"roleId":"editor_agent","learningCandidates":["a"],"issues":["x"]})", 0},
      {R"({"learningCandidates":["a"],"issues":["x"]})", 0},
      {R"({"roleId":["reviewer"],"learningCandidates":["a"]})", 0},
      {R"({"roleId":"reviewer ","issues":[]})", 0},
      {R"({"roleId":"reviewer","learningCandidates":[],"issues":{"a":1}})", 0},
      {R"({"roleId":"reviewer","learningCandidates":"not a list","issues":["x"]})", 1},
      {R"({"roleId":"reviewer","learning_candidates":["a"]})", 0},
      {R"(["reviewer"])", 0},
      {R"("reviewer")", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(learning_candidates_from_outputs(learning_outputs({c.output}), "t").size(), c.count) << c.output;
  }
  EXPECT_TRUE(learning_candidates_from_outputs({}, "t").empty());
}

TEST(KestrixLearningCandidates, ReviewerOutputsContributeInOutputOrder) {
  const auto outputs = learning_outputs({
      R"({"roleId":"review_agent","learningCandidates":["first"]})",
      R"({"roleId":"copy_agent","learningCandidates":["skipped"],"issues":["skipped"]})",
      R"({"roleId":"reviewer","learningCandidates":["second","third"],"issues":["i"]})",
  });
  const auto candidates = learning_candidates_from_outputs(outputs, "task-2");
  // Two reviewer outputs yield one item, then two items plus one for the issues, so four in all;
  // the copy_agent output between them leaves no gap.
  ASSERT_EQ(candidates.size(), 4u);
  const std::string_view statements[] = {"first", "second", "third"};
  const std::string_view roles[] = {"review_agent", "reviewer", "reviewer", "reviewer"};
  // The fourth statement is the fixed summary sentence, so the statements are compared for the
  // first three only, while the role is checked on all four.
  for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ(candidates[index]["statement"], statements[index]);
  for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(candidates[index]["proposedBy"], roles[index]);
  EXPECT_EQ(candidates[3]["evidence"][0]["issues"], Json::array({"i"}));
}

// The items of one output are made within the same millisecond; they still get
// distinct ids, rising in list order.
TEST(KestrixLearningCandidates, IdsAreDistinctWithinOneList) {
  // Six items and one issue summary make seven candidates, enough for several to share a
  // millisecond of the running clock.
  const auto outputs = learning_outputs({
      R"({"roleId":"reviewer","learningCandidates":["a","b","c","d","e","f"],"issues":["x"]})",
  });
  const auto candidates = learning_candidates_from_outputs(outputs, "task-3");
  ASSERT_EQ(candidates.size(), 7u);
  std::set<std::string> ids;
  std::int64_t previous = 0;
  for (const Json& candidate : candidates) {
    const std::string id = candidate["id"].get<std::string>();
    // The prefix has to be confirmed before it is cut off, since stoll throws when the remaining
    // text does not start with a number.
    ASSERT_TRUE(id.starts_with("kestrix-learning-")) << id;
    const std::int64_t ms = std::stoll(id.substr(std::string_view("kestrix-learning-").size()));
    // The comparison is strict and numeric, so a repeated id fails as well as a falling one.
    EXPECT_GT(ms, previous) << id;
    previous = ms;
    ids.insert(id);
    // Eight keys: confidence, createdAt, evidence, id, proposedBy, scope, statement and status.
    EXPECT_EQ(candidate.size(), 8u) << id;
  }
  EXPECT_EQ(ids.size(), candidates.size());
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
