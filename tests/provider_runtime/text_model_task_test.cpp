/*
 * Runs the plain text task from stored settings against a stub service, checking the refusal
 * without a full configuration, the single user message that is sent, and that a provider failure
 * reaches the caller.
 */
#include "provider_runtime/chat_model_tasks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_service_stub.h"

namespace vantor::provider_runtime {
namespace {

TEST(TextModelTask, SendsThePromptAsTheOnlyUserMessage) {
  testing::CloudServiceStub provider;
  provider.on("/v1/chat/completions",
              testing::CloudReply{200, R"({"choices":[{"message":{"content":"答案"}}]})"});

  // A model name without an endpoint still counts as unconfigured, and the call stops before a
  // request goes out.
  auto missing = run_model_text_task_with_settings(Json{{"model_name", "m1"}}, {}, "问题");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "当前未配置可用模型");
  EXPECT_TRUE(provider.requests().empty());

  const Json settings = {{"api_endpoint", provider.base_url() + "/v1"}, {"model_name", "m1"}};
  auto answer = run_model_text_task_with_settings(settings, {}, "问题");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "答案");
  ASSERT_EQ(provider.requests().size(), 1u);
  const Json body = Json::parse(provider.requests()[0].body);
  EXPECT_EQ(body["model"], "m1");
  // No system message is added around the prompt.
  EXPECT_EQ(body["messages"], (Json::array({Json{{"role", "user"}, {"content", "问题"}}})));
}

TEST(TextModelTask, PassesTheProviderFailureThrough) {
  testing::CloudServiceStub provider;
  provider.on("/v1/chat/completions", testing::CloudReply{500, R"({"error":"boom"})"});
  const Json settings = {{"api_endpoint", provider.base_url() + "/v1"}, {"model_name", "m1"}};
  auto answer = run_model_text_task_with_settings(settings, {}, "问题");
  ASSERT_FALSE(answer);
  // Just the status is looked for, so the wording around it may change.
  EXPECT_NE(answer.error().message().find("500"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace vantor::provider_runtime
