/*
 * Checks how a user's message becomes an intent and a role along three paths: card words, a
 * model's JSON answer, and the rule route of runtime_direct_route_record. The fixture gives each
 * test its own home, prompt folder, stub provider and settings. A test picks the path by the
 * message, the prompt files and the stub's reply, then reads the source field or the provider's
 * recorded requests to see which one ran. Card words are tried before the model, and whatever
 * keeps the model from giving a usable answer ends in the rule route.
 */
#include "commands/runtime/runtime_routing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "helpers/prompt_library.h"
#include "runtime/agent_engine.h"
#include "support/cloud_service_stub.h"
#include "support/temp_home.h"

namespace vantor::commands::runtime_routing {
namespace {

using testing::CloudReply;
using testing::CloudServiceStub;
using Strings = std::vector<std::string>;

// The model's own JSON ends up as a string inside the completion's JSON, so the router has to
// parse twice.
std::string openai_answer(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}}.dump();
}

class RuntimeRoutingTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the provider's URL and the home's root can
  // be used here.
  RuntimeRoutingTest() {
    settings = {{"api_endpoint", provider.base_url() + "/v1"}, {"model_name", "router-model"}, {"api_key", "sk-x"}};
    helpers::set_prompt_library_root_override(home.root() / "lib");
  }
  // The override is set through a free function and would outlast the fixture. It is cleared here
  // while home still exists, since members are destroyed after this body.
  ~RuntimeRoutingTest() override { helpers::set_prompt_library_root_override(std::nullopt); }

  // A test that skips this call runs without prompt files, which is itself one of the cases below.
  void write_prompts(const std::string& system, const std::string& user) {
    std::filesystem::create_directories(home.root() / "lib" / "runtime" / "ai");
    std::ofstream(home.root() / "lib" / "runtime" / "ai" / "route_intent_system.txt") << system;
    std::ofstream(home.root() / "lib" / "runtime" / "ai" / "route_intent_user.txt") << user;
  }
  void answer(const std::string& content) {
    provider.on("/v1/chat/completions", CloudReply{200, openai_answer(content)});
  }

  testing::TempHome home;
  CloudServiceStub provider;
  Json settings;
};

TEST_F(RuntimeRoutingTest, CardWordsRouteWithoutTheModelUnlessAProjectWordVetoes) {
  write_prompts("sys", "{user_input}");
  // The stub's answer differs from the card route on purpose: "discussion" in a result can come
  // only from the model.
  answer(R"({"intent":"discussion","role_id":"planner"})");
  auto card = route_runtime_intent_with_settings(settings, "chat", "  帮我做一组小红书演示卡片 ",
                                                 Json::parse(R"({"forceLongRunningTask":true})"));
  EXPECT_EQ(card.intent, "image_creation");
  EXPECT_EQ(card.source, "heuristic");
  EXPECT_EQ(card.confidence.value, 0.98);
  // The spaces around the message are gone from the goal.
  EXPECT_EQ(card.goal, "帮我做一组小红书演示卡片");
  EXPECT_EQ(card.deliverables, Strings{"成套卡片图"});
  EXPECT_EQ(card.recommended_role, "image-director");
  EXPECT_EQ(card.reasoning, "explicit-card-image-route");
  // The caller's forceLongRunningTask does not carry over into a card route.
  EXPECT_FALSE(card.requires_long_running_task || card.requires_multi_agent || card.requires_human_approval);
  // Prompts, settings and a reply were all in place, so the empty list shows the card words
  // decided before any call.
  EXPECT_TRUE(provider.requests().empty());

  // The text still names cards, but "工程" hands the decision to the model.
  auto vetoed = route_runtime_intent_with_settings(settings, "chat", "知识卡片，保存到工程", std::nullopt);
  EXPECT_EQ(vetoed.source, "llm");
  EXPECT_EQ(vetoed.intent, "discussion");
  EXPECT_EQ(provider.requests().size(), 1u);
}

// Unlike the long-running flag, a demanded approval survives the card route.
TEST_F(RuntimeRoutingTest, CardRouteKeepsAnApprovalTheCallerDemanded) {
  auto card = route_runtime_intent_with_settings(settings, "chat", "做几张知识卡片",
                                                 Json::parse(R"({"requiresHumanApproval":true})"));
  EXPECT_EQ(card.source, "heuristic");
  EXPECT_TRUE(card.requires_human_approval);
}

TEST_F(RuntimeRoutingTest, ModelRouteFromFilledTemplate) {
  write_prompts("  You route requests. {runtime_mode}  ",
                "mode={runtime_mode} input={{user_input}} ctx={context_type}/{context_id}/{associated_file_path} "
                "fb={fallback_intent},{fallback_role},{fallback_reasoning}\nI:{intent_names}\nR:{role_ids}");
  // The JSON object must be found between prose and a code fence. It also uses the keys
  // primary_intent and recommended_role where the other tests send intent and role_id.
  answer("Here you go:\n```json\n{\"primary_intent\":\"knowledge_retrieval\",\"recommended_role\":\"researcher\","
         "\"requires_human_approval\":false,\"confidence\":0.7}\n```");
  auto route = route_runtime_intent_with_settings(
      settings, "chat", " find notes ",
      Json::parse(R"({"contextType":"file","contextId":7,"associatedFilePath":"a.md","requiresHumanApproval":true})"));
  EXPECT_EQ(route.intent, "knowledge_retrieval");
  EXPECT_EQ(route.source, "llm");
  EXPECT_EQ(route.confidence.value, 0.7);
  EXPECT_TRUE(route.requires_human_approval);  // the answer's false does not waive it

  auto requests = provider.requests_to("/v1/chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  // The system prompt is trimmed but not filled: its placeholder arrives as written.
  EXPECT_EQ(body["messages"][0]["content"], "You route requests. {runtime_mode}");
  const std::string user = body["messages"][1]["content"];
  // In the user prompt both {name} and {{name}} are replaced. The message keeps its outer spaces,
  // and the numeric contextId 7 is filled in as blank, hence "file//a.md". The fallback values are
  // those of the rule route for this mode.
  EXPECT_EQ(user.substr(0, user.find('\n')),
            "mode=chat input= find notes  ctx=file//a.md fb=manuscript_creation,copywriter,"
            "runtime-mode-default:chat; intent=manuscript_creation; role=copywriter");
  EXPECT_NE(user.find("I:direct_answer, file_operation, manuscript_creation,"), std::string::npos);
  EXPECT_NE(user.find("R:planner, researcher, copywriter, image-director,"), std::string::npos);
  EXPECT_NE(user.find("compliance_agent, review_agent"), std::string::npos);
}

TEST_F(RuntimeRoutingTest, WithoutPromptFilesTheRuleRouteIsUsedAndNoModelIsAsked) {
  answer(R"({"intent":"discussion","role_id":"planner"})");
  // The expectation comes from the rule function itself, so a change to its rules does not break
  // this test.
  const auto expected = runtime::agent_engine::runtime_direct_route_record("team", "hi", std::nullopt);
  EXPECT_EQ(route_runtime_intent_with_settings(settings, "team", "hi", std::nullopt), expected);
  std::filesystem::create_directories(home.root() / "lib" / "runtime" / "ai");
  std::ofstream(home.root() / "lib" / "runtime" / "ai" / "route_intent_system.txt") << "sys";
  // A user prompt of nothing but whitespace counts as absent, even beside a usable system prompt.
  std::ofstream(home.root() / "lib" / "runtime" / "ai" / "route_intent_user.txt") << " \n ";
  EXPECT_EQ(route_runtime_intent_with_settings(settings, "team", "hi", std::nullopt), expected);
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(RuntimeRoutingTest, EveryModelFailureGivesTheRuleRoute) {
  write_prompts("sys", "{user_input}");
  const auto expected = runtime::agent_engine::runtime_direct_route_record("knowledge", "q", std::nullopt);
  EXPECT_EQ(route_runtime_intent_with_settings(Json::object(), "knowledge", "q", std::nullopt), expected);
  // Must stand before the loop, whose cases do reach the provider.
  EXPECT_TRUE(provider.requests().empty());
  struct Case {
    const char* label;
    CloudReply reply;
  };
  // The last case pairs a known intent with an unknown role: the whole answer is dropped, and the
  // intent is not kept on its own.
  const std::vector<Case> cases = {
      {"provider error", CloudReply{500, R"({"error":"boom"})"}},
      {"no JSON", CloudReply{200, openai_answer("I think it is knowledge.")}},
      {"not an object", CloudReply{200, openai_answer(R"(["knowledge_retrieval"])")}},
      {"unknown role", CloudReply{200, openai_answer(R"({"intent":"discussion","role_id":"boss"})")}},
  };
  for (const auto& c : cases) {
    provider.on("/v1/chat/completions", c.reply);
    EXPECT_EQ(route_runtime_intent_with_settings(settings, "knowledge", "q", std::nullopt), expected) << c.label;
  }
}

}  // namespace
}  // namespace vantor::commands::runtime_routing
