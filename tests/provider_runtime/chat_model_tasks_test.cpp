/*
 * Runs the settings-based structured task against a stub service and checks that an unconfigured
 * model fails before a request is made, while a configured one returns the model's text.
 */
#include "provider_runtime/chat_model_tasks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_service_stub.h"

namespace vantor::provider_runtime {
namespace {

TEST(StructuredModelTask, NeedsAConfiguredModelAndReturnsTheAnswerText) {
  testing::CloudServiceStub provider;
  provider.on("/v1/chat/completions",
              testing::CloudReply{200, R"({"choices":[{"message":{"content":"prose {\"a\":1}"}}]})"});
  auto missing = run_model_structured_task_with_settings(Json::object(), {}, "s", "u", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kNoChatModelConfigured);
  EXPECT_TRUE(provider.requests().empty());

  const Json settings = {{"api_endpoint", provider.base_url() + "/v1"}, {"model_name", "m1"}};
  auto answer = run_model_structured_task_with_settings(settings, {}, "s", "u", false);
  ASSERT_TRUE(answer) << answer.error();
  // The text comes back as the model wrote it, prose included; the embedded JSON is not cut out.
  EXPECT_EQ(*answer, R"(prose {"a":1})");
  const Json body = Json::parse(provider.requests().at(0).body);
  EXPECT_EQ(body["model"], "m1");
  // The final argument was false, so no response format is asked for.
  EXPECT_FALSE(body.contains("response_format"));
}

}  // namespace
}  // namespace vantor::provider_runtime
