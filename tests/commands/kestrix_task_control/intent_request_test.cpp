#include "commands/kestrix_task_control/intent_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::commands::kestrix_task_control {
namespace intent_request_test {

// The intent a preview request carries, as the handler reads it.
Result<scheduler::task_policy::TaskIntentSchema> read_intent(const Json& payload) {
  auto request = read_task_intent_request(payload, false);
  if (!request) return fail(request.error());
  return std::move(request->intent);
}

TEST(KestrixTaskIntent, DefaultsAliasesAndValidation) {
  struct Case {
    Json payload;
    std::string error;  // empty: the intent parses
    Json expected;      // members of the written intent to compare when it parses
  };
  const std::vector<Case> cases = {
      {Json::object(), "scheduled 任务至少需要 prompt 或 goal", nullptr},
      {Json{{"objective", ""}}, "long_cycle 需要 objective", nullptr},
      {Json{{"objective", "grow"}, {"stepPrompt", "   "}}, "long_cycle 需要 stepPrompt", nullptr},
      {Json{{"kind", "long_cycle"}, {"objective", "grow"}, {"stepPrompt", "step"}},
       "",
       {{"kind", "long_cycle"}, {"name", "长周期任务"}, {"actionType", "long_cycle"}, {"ownerScope", "manual:kestrix"}}},
      {Json{{"goal", "g"}},
       "",
       {{"kind", "scheduled"}, {"name", "定时任务"}, {"actionType", "kestrix_prompt"}, {"ownerScope", "manual:kestrix"}}},
      // An "intent" object is the whole source; the outer prompt is not read.
      {Json{{"intent", {{"goal", "inner"}}}, {"prompt", "outer"}}, "", {{"goal", "inner"}, {"prompt", nullptr}}},
      // An "intent" text makes the whole payload the source.
      {Json{{"intent", "daily-digest"}, {"prompt", "p"}}, "", {{"intent", "daily-digest"}, {"prompt", "p"}}},
      {Json{{"schedule", "0 9 * * *"}, {"message", "m"}}, "", {{"cron", "0 9 * * *"}, {"prompt", "m"}}},
      // A present null keeps the canonical key null.
      {Json{{"cron", nullptr}, {"schedule", "0 9 * * *"}, {"goal", "g"}}, "", {{"cron", nullptr}}},
      {Json{{"description", "d"}}, "", {{"goal", "d"}, {"prompt", "d"}}},
      {Json{{"description", "d"}, {"message", "m"}}, "", {{"goal", "d"}, {"prompt", "m"}}},
      {Json{{"type", "publish"}, {"goal", "g"}}, "", {{"actionType", "publish"}}},
      // A kind that only looks like long_cycle follows the scheduled rules.
      {Json{{"kind", " long_cycle "}, {"goal", "g"}},
       "",
       {{"kind", " long_cycle "}, {"name", "定时任务"}, {"actionType", "kestrix_prompt"}}},
      {Json{{"name", "  Morning  "}, {"goal", "g"}}, "", {{"name", "  Morning  "}}},
      // The positional form follows the key order.
      {Json::array({"scheduled", "", "n", nullptr, "g"}), "", {{"goal", "g"}, {"name", "n"}}},
  };
  for (const Case& item : cases) {
    auto intent = read_intent(item.payload);
    if (!item.error.empty()) {
      ASSERT_FALSE(intent) << item.payload;
      EXPECT_EQ(intent.error().message(), item.error) << item.payload;
      continue;
    }
    ASSERT_TRUE(intent) << item.payload << ": " << intent.error();
    const Json written = scheduler::task_policy::to_value_json(*intent);
    for (const auto& [key, value] : item.expected.items()) EXPECT_EQ(written[key], value) << item.payload << " " << key;
  }

  auto wrong = read_intent(Json{{"goal", "g"}, {"intervalMinutes", "30"}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("invalid task intent: ")) << wrong.error();
  EXPECT_FALSE(read_intent(Json("just text")));
}

}  // namespace intent_request_test
}  // namespace vantor::commands::kestrix_task_control
