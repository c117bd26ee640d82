/*
 * Covers the two ways to an IntentRoute. The rule path derives a route from mode, input and
 * optional metadata and gives one for each input tried here. The model path takes a parsed model
 * answer plus a rule route as fallback, and gives nothing unless the answer names a usable intent
 * and role; other values it lacks come from the fallback, the request text or the chosen intent.
 * The tests therefore build the rule route first and hand it to the model path.
 */
#include "runtime/agent_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::runtime::agent_engine {
namespace {

using runtime_records::IntentRoute;
using Strings = std::vector<std::string>;

// A null pointer stands for no metadata at all, which differs from metadata that is present but
// not an object. Malformed text makes parse throw, so a typo in a case fails the test.
std::optional<Json> route_meta(const char* text) {
  if (text == nullptr) return std::nullopt;
  return Json::parse(text);
}

TEST(IntentRuleRoute, ModeAndMetadataRules) {
  struct Case {
    const char* mode;
    const char* input;
    const char* metadata;
    std::string intent;
    std::string role;
    Strings capabilities;
    bool long_running;
    bool multi_agent;
    bool approval;
    double confidence;
  };
  // Metadata intents are trimmed but matched by case: "  direct_answer  " is taken, "Discussion"
  // is ignored and the chat default applies. A longCycleStep key counts even when null, yet not
  // under team, which stays a discussion. A non-empty subagentRoles asks for several agents even
  // beside forceMultiAgent false. Flags must be real booleans, so "true" as text asks for no
  // approval. Capabilities follow the intent, while the role can follow the mode: discussion gives
  // ops-coordinator under team and researcher under advisor-discussion.
  const std::vector<Case> cases = {
      {"default", "写一篇稿子", nullptr, "manuscript_creation", "copywriter", {"planning", "writing", "artifact-save"},
       false, false, false, 0.92},
      {"background-maintenance", "", nullptr, "automation", "ops-coordinator",
       {"task-graph", "background-runner", "artifact-save"}, true, false, false, 0.92},
      {"chat", "hi", R"({"intent":"  direct_answer  "})", "direct_answer", "planner", {"direct-answer"}, false, false,
       false, 0.55},
      {"chat", "hi", R"({"intent":"Discussion"})", "manuscript_creation", "copywriter",
       {"planning", "writing", "artifact-save"}, false, false, false, 0.92},
      {"knowledge", "x", R"({"intent":"image_creation"})", "image_creation", "researcher",
       {"planning", "image-generation", "artifact-save"}, false, false, false, 0.92},
      {"chat", "x", R"({"longCycleStep":null})", "long_running_task", "ops-coordinator",
       {"task-graph", "background-runner", "artifact-save"}, true, false, false, 0.92},
      {"team", "x", R"({"longCycleStep":null})", "discussion", "ops-coordinator", {"multi-agent-discussion"}, false,
       false, false, 0.92},
      {"chat", "x", R"({"runnerReason":1})", "automation", "ops-coordinator",
       {"task-graph", "background-runner", "artifact-save"}, true, false, false, 0.92},
      {"chat", "x", R"({"subagentRoles":[]})", "manuscript_creation", "copywriter",
       {"planning", "writing", "artifact-save"}, false, false, false, 0.92},
      {"chat", "x", R"({"subagentRoles":["planner"],"forceMultiAgent":false})", "manuscript_creation", "copywriter",
       {"planning", "writing", "artifact-save"}, false, true, false, 0.92},
      {"chat", "x", R"({"intent":"advisor_persona","preferredRole":"copy_agent"})", "advisor_persona", "copy_agent",
       {"knowledge-retrieval", "evidence-synthesis"}, false, true, false, 0.92},
      {"advisor-discussion", "x", R"({"preferredRole":7,"requiresHumanApproval":true})", "discussion", "researcher",
       {"multi-agent-discussion"}, false, false, true, 0.92},
      {"chat", "x", R"({"forceLongRunningTask":true,"requiresHumanApproval":"true"})", "manuscript_creation",
       "copywriter", {"planning", "writing", "artifact-save"}, true, false, false, 0.92},
      {"chat", "x", R"("not an object")", "manuscript_creation", "copywriter", {"planning", "writing", "artifact-save"},
       false, false, false, 0.92},
  };
  for (const auto& c : cases) {
    // The null check is needed because appending a null char pointer to a std::string is undefined
    // behaviour.
    const std::string label = std::string(c.mode) + " " + (c.metadata ? c.metadata : "-");
    IntentRoute route = runtime_direct_route_record(c.mode, c.input, route_meta(c.metadata));
    EXPECT_EQ(route.intent, c.intent) << label;
    EXPECT_EQ(route.recommended_role, c.role) << label;
    EXPECT_EQ(route.required_capabilities, c.capabilities) << label;
    EXPECT_EQ(route.requires_long_running_task, c.long_running) << label;
    EXPECT_EQ(route.requires_multi_agent, c.multi_agent) << label;
    EXPECT_EQ(route.requires_human_approval, c.approval) << label;
    // This is an exact comparison of doubles, so the route has to carry the very value 0.92 or
    // 0.55; a sum that merely comes close would fail.
    EXPECT_EQ(route.confidence.value, c.confidence) << label;
    EXPECT_EQ(route.source, "rule") << label;
    EXPECT_TRUE(route.secondary_intents.empty() && route.deliverables.empty()) << label;
  }
}

TEST(IntentRuleRoute, GoalAndReasoningTexts) {
  // U+3000 is the ideographic space, and trimming has to remove it like an ASCII blank. The input
  // is then empty and the goal becomes a fixed sentence instead of blank text.
  auto team = runtime_direct_route_record("team", " \u3000 ", std::nullopt);
  EXPECT_EQ(team.goal, "处理当前用户请求");
  EXPECT_EQ(team.reasoning, "runtime-mode-default:team; intent=discussion; role=ops-coordinator");
  EXPECT_EQ(runtime_direct_route_record("chat", "  写点东西 ", std::nullopt).goal, "写点东西");
}

TEST(IntentRuleRoute, VocabulariesAndNormalisation) {
  // The sizes pin both vocabularies, so adding or removing a name means changing these numbers
  // too.
  EXPECT_EQ(runtime_intent_names().size(), 12u);
  EXPECT_EQ(runtime_role_ids().size(), 23u);
  // Normalising strips surrounding whitespace, including the newline, but repairs nothing else: a
  // capital letter or an underscore in place of a hyphen gives no value.
  EXPECT_EQ(normalize_runtime_intent_name(" automation\n"), "automation");
  EXPECT_FALSE(normalize_runtime_intent_name("Automation"));
  EXPECT_FALSE(normalize_runtime_intent_name(std::nullopt));
  EXPECT_EQ(normalize_runtime_role_id("image-director"), "image-director");
  EXPECT_FALSE(normalize_runtime_role_id("image_director"));
  EXPECT_EQ(runtime_required_capabilities("kestrix_orchestration"),
            (Strings{"kestrix-task-graph", "multi-agent-creative-pipeline", "artifact-save",
                     "memory-learning-candidates"}));
  // An unknown intent gets the capabilities of a direct answer instead of an empty list.
  EXPECT_EQ(runtime_required_capabilities("nonsense"), Strings{"direct-answer"});
}

TEST(IntentModelRoute, AllOrNothingOnIntentAndRole) {
  const IntentRoute fallback = runtime_direct_route_record("chat", "req", std::nullopt);
  // The smallest answer that is accepted. Confidence and the multi-agent flag are copied from the
  // fallback, the goal is the request text with its blanks kept, and the capabilities come from
  // the new intent, not from the fallback's manuscript_creation.
  auto minimal = runtime_route_from_llm_parsed(Json::parse(R"({"intent":"discussion","role_id":"planner"})"),
                                               fallback, " req ");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->source, "llm");
  EXPECT_EQ(minimal->reasoning, "llm-route");
  EXPECT_EQ(minimal->goal, " req ");
  EXPECT_EQ(minimal->confidence.value, fallback.confidence.value);
  EXPECT_EQ(minimal->requires_multi_agent, fallback.requires_multi_agent);
  EXPECT_EQ(minimal->required_capabilities, Strings{"multi-agent-discussion"});

  // A primary_intent key that is present but null blocks the valid intent beside it. The others
  // fail on a role with the wrong case, on a missing intent and on an answer that is not an
  // object. The fallback does not fill in for either name.
  for (const char* rejected : {R"({"primary_intent":null,"intent":"discussion","role_id":"planner"})",
                               R"({"intent":"discussion","role_id":"Planner","requires_multi_agent":true})",
                               R"({"recommended_role":"planner"})", R"(["discussion"])"}) {
    EXPECT_FALSE(runtime_route_from_llm_parsed(Json::parse(rejected), fallback, "req")) << rejected;
  }
}

TEST(IntentModelRoute, ReadsEveryField) {
  const IntentRoute fallback = runtime_direct_route_record("chat", "req", std::nullopt);
  // Where two spellings of a key are present, one wins outright: primary_intent hides the bogus
  // intent, and secondary_intents hides secondaryIntents, so discussion does not appear. List
  // entries that are unknown, blank or not text are dropped, but duplicates stay.
  auto route = runtime_route_from_llm_parsed(Json::parse(R"({
      "primary_intent":" cover_generation ","intent":"bogus","recommended_role":"image-director",
      "secondary_intents":["image_creation","nope",3,"image_creation"],"secondaryIntents":["discussion"],
      "deliverables":[" 封面 ","",7],"required_capabilities":["  ",""],"goal":"  做封面 ",
      "requiresLongRunningTask":true,"requires_multi_agent":"yes","confidence":3,
      "reasoning":" because ","source":" model-x "})"),
                                             fallback, "req");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->intent, "cover_generation");
  EXPECT_EQ(route->secondary_intents, (Strings{"image_creation", "image_creation"}));
  EXPECT_EQ(route->deliverables, Strings{"封面"});
  // Both given capabilities are blank, which leaves nothing after trimming, so the list is derived
  // from cover_generation.
  EXPECT_EQ(route->required_capabilities, (Strings{"planning", "image-generation", "artifact-save"}));
  EXPECT_EQ(route->goal, "做封面");
  EXPECT_TRUE(route->requires_long_running_task);
  EXPECT_FALSE(route->requires_multi_agent);  // unusable value, no backup from the second key
  // The model's confidence is passed on as it is, without being limited to 1.
  EXPECT_EQ(route->confidence.value, 3.0);
  EXPECT_EQ(route->reasoning, "because");
  EXPECT_EQ(route->source, "model-x");
}

// Approval is demanded if either side demands it. The model can add the demand, as says_yes shows,
// but its false does not lift one that the caller's metadata made.
TEST(IntentModelRoute, AnswerCannotWaiveTheCallersApproval) {
  const IntentRoute demanded =
      runtime_direct_route_record("chat", "req", Json::parse(R"({"requiresHumanApproval":true})"));
  const IntentRoute not_demanded = runtime_direct_route_record("chat", "req", std::nullopt);
  const Json says_no = Json::parse(R"({"intent":"automation","role_id":"planner","requires_human_approval":false})");
  const Json says_yes = Json::parse(R"({"intent":"automation","role_id":"planner","requiresHumanApproval":true})");
  EXPECT_TRUE(runtime_route_from_llm_parsed(says_no, demanded, "req")->requires_human_approval);
  EXPECT_FALSE(runtime_route_from_llm_parsed(says_no, not_demanded, "req")->requires_human_approval);
  EXPECT_TRUE(runtime_route_from_llm_parsed(says_yes, not_demanded, "req")->requires_human_approval);
}

}  // namespace
}  // namespace vantor::runtime::agent_engine
