/*
 * Checks how rounds of tool calls are turned into comparable text and how a guard reacts when a
 * round repeats. A digest holds a tool's name, canonical arguments, success flag and shortened
 * result, and a round's signature joins its digests in order. The guard compares each new
 * signature with the one just before it. On a match it returns the stop notice and also holds it
 * as pending until it is taken.
 */
#include "runtime/interactive_loop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantor::runtime::interactive_loop {
namespace {

// Defaults to a successful call with the result "ok", so a test spells out just the part it wants
// to differ.
InteractiveToolOutcomeDigest loop_digest(std::string name, const Json& arguments, bool success = true,
                                         std::string result = "ok") {
  return build_interactive_tool_outcome_digest(name, arguments, success, result);
}

TEST(InteractiveLoopGuard, StopNoticeIsTheFixedText) {
  EXPECT_EQ(kLoopGuardStopNotice.size(), 186u);
}

TEST(InteractiveLoopGuard, CanonicalFormIgnoresKeyOrderAtEveryDepth) {
  const Json first = Json::parse(R"({"b":[{"y":1,"x":2}],"a":{"d":null,"c":"t"},"ab":1.5})");
  // ordered_json keeps keys as written, so its dump gives the second parse the same data in
  // another key order.
  nlohmann::ordered_json shuffled =
      nlohmann::ordered_json::parse(R"({"ab":1.5,"a":{"c":"t","d":null},"b":[{"x":2,"y":1}]})");
  const Json second = Json::parse(shuffled.dump());
  EXPECT_EQ(canonicalize_value(first), canonicalize_value(second));
  EXPECT_EQ(dump_compact(canonicalize_value(first)), R"({"a":{"c":"t","d":null},"ab":1.5,"b":[{"x":2,"y":1}]})");
  // Only object keys are sorted. Array order carries meaning and has to survive, so [3,1,2] stays
  // as it is.
  EXPECT_EQ(canonicalize_value(Json::parse("[3,1,2]")), Json::parse("[3,1,2]"));
}

TEST(InteractiveLoopGuard, DigestTextAndSummarySnippet) {
  // Leading blanks are dropped and the newline becomes a space, which leaves an 18-character head.
  // The cut at 240 then keeps 222 of the 300 x's and loses "tail".
  std::string long_result = "  line one\nline two " + std::string(300, 'x') + "tail";
  auto digest = loop_digest("Read", Json{{"path", "a.md"}}, false, long_result);
  EXPECT_EQ(digest.summary.size(), 240u);
  EXPECT_EQ(digest.summary.substr(0, 18), "line one line two ");
  auto short_digest = loop_digest("Read", Json{{"path", "a.md"}}, true, "done\n");
  EXPECT_EQ(to_json_text(short_digest), R"({"name":"Read","arguments":{"path":"a.md"},"success":true,"summary":"done"})");
  std::vector<InteractiveToolOutcomeDigest> round = {short_digest, short_digest};
  EXPECT_EQ(interactive_round_signature(round), "[" + to_json_text(short_digest) + "," + to_json_text(short_digest) + "]");
  // An empty round still has a signature text here, but the guard does not store it as its
  // previous round.
  EXPECT_EQ(interactive_round_signature({}), "[]");
}

TEST(InteractiveLoopGuard, ReturnsTheNoticeOnEveryExactRepeat) {
  InteractiveLoopGuard guard;
  const Json args = Json::parse(R"({"q":"x","limit":3})");
  const Json same_args_other_order = Json::parse(nlohmann::ordered_json::parse(R"({"limit":3,"q":"x"})").dump());
  std::vector<InteractiveToolOutcomeDigest> round1 = {loop_digest("search", args)};
  std::vector<InteractiveToolOutcomeDigest> round2 = {loop_digest("search", same_args_other_order)};
  EXPECT_FALSE(guard.observe_tool_round(round1));
  EXPECT_FALSE(guard.take_pending_notice());
  auto notice = guard.observe_tool_round(round2);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kLoopGuardStopNotice);
  // A repeat leaves the stored signature in place, so the third identical round matches again. The
  // pending notice does not pile up: one take empties it after two hits.
  EXPECT_EQ(guard.observe_tool_round(round2), notice);  // third identical round
  EXPECT_EQ(guard.take_pending_notice(), notice);
  EXPECT_FALSE(guard.take_pending_notice());  // taken once
}

TEST(InteractiveLoopGuard, DifferentRoundsBreakTheRepeat) {
  const auto a = loop_digest("a", Json{{"k", 1}});
  const auto b = loop_digest("b", Json{{"k", 1}});
  const auto a_failed = loop_digest("a", Json{{"k", 1}}, false);
  const auto a_same_prefix = loop_digest("a", Json{{"k", 1}}, true, std::string(240, 'r') + "1");
  // Both results share their first 240 characters, so the summaries and therefore the signatures
  // are equal, and the guard sees a repeat.
  const auto a_same_prefix2 = loop_digest("a", Json{{"k", 1}}, true, std::string(240, 'r') + "2");
  using Round = std::vector<InteractiveToolOutcomeDigest>;
  struct Case {
    const char* label;
    std::vector<Round> rounds;
    bool last_returns_notice;
  };
  const std::vector<Case> cases = {
      {"first round never", {Round{a}}, false},
      {"other round between", {Round{a}, Round{b}, Round{a}}, false},
      {"empty round between", {Round{a}, Round{}, Round{a}}, false},
      {"opposite order", {Round{a, b}, Round{b, a}}, false},
      {"success then failure", {Round{a}, Round{a_failed}}, false},
      {"differs after 240 chars", {Round{a_same_prefix}, Round{a_same_prefix2}}, true},
  };
  for (const auto& c : cases) {
    // A new guard for each case keeps a signature from one row from matching the first round of
    // the next.
    InteractiveLoopGuard guard;
    std::optional<std::string> last;
    // Keeps only the answer to the final round; earlier answers are overwritten.
    for (const auto& round : c.rounds) last = guard.observe_tool_round(round);
    EXPECT_EQ(last.has_value(), c.last_returns_notice) << c.label;
  }
}

TEST(InteractiveLoopGuard, EmptyRoundKeepsAPendingNotice) {
  InteractiveLoopGuard guard;
  std::vector<InteractiveToolOutcomeDigest> round = {loop_digest("a", Json::object())};
  guard.observe_tool_round(round);
  ASSERT_TRUE(guard.observe_tool_round(round));
  EXPECT_FALSE(guard.observe_tool_round({}));
  // The empty round clears the remembered signature, so a later round has nothing to match, yet
  // the notice already pending stays available.
  EXPECT_FALSE(guard.previous_round_signature);
  EXPECT_TRUE(guard.take_pending_notice());
}

}  // namespace
}  // namespace vantor::runtime::interactive_loop
