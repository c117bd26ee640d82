/*
 * Pins the text that the generation commands log and the progress they report. Pure helpers are
 * checked first: the shortener for JSON log text, then the reader that turns a tool payload into
 * the names used for logging. The two emit functions then run against a world whose recorder keeps
 * the events sent through the app handle. Captured standard error and recorded events are
 * compared, which shows what is printed only and what also reaches a tool call.
 */
#include "commands/generation/generation_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::generation {
namespace {

struct GenerationLogWorld {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state =
      std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
  std::shared_ptr<state::ManagedAppHandle> app = std::make_shared<state::ManagedAppHandle>(recorder, state);
};

TEST(GenerationLogSummary, CutsAt400CodePoints) {
  // A JSON string of n characters dumps to n + 2 with its quotes.
  EXPECT_EQ(summarize_json_for_log(Json(std::string(398, 'a'))), "\"" + std::string(398, 'a') + "\"");
  // With its two quotes this text is 401 characters long, so the first 400 stay, the opening quote
  // and 399 letters, and the dots follow in place of the closing quote.
  EXPECT_EQ(summarize_json_for_log(Json(std::string(399, 'a'))), "\"" + std::string(399, 'a') + "...");
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "字";
  // The dump is 308 code points but 908 bytes, so a limit counted in bytes would cut it.
  EXPECT_EQ(summarize_json_for_log(Json{{"t", chinese}}), "{\"t\":\"" + chinese + "\"}");
  std::string long_chinese = chinese + chinese;
  std::string cut = summarize_json_for_log(Json(long_chinese));
  // Each of these characters takes three bytes in UTF-8, so 399 of them are 1197 bytes; the cut
  // must not land inside one.
  EXPECT_EQ(cut, "\"" + long_chinese.substr(0, 399 * 3) + "...");
  EXPECT_EQ(summarize_json_for_log(Json{{"b", 1}, {"a", {1, 2}}}), R"({"a":[1,2],"b":1})");
}

TEST(GenerationLogContext, ReadsPayloadNamesWithFallbacks) {
  // A blank or non-text value does not block its other spelling: the blank sessionId gives way to
  // session_id, and the number in toolCallId to tool_call_id.
  auto full = runtime_tool_log_context_from_payload(
      Json{{"toolName", " video "}, {"session_id", "s1"}, {"sessionId", "  "}, {"toolCallId", 5}, {"tool_call_id", "c1"}});
  EXPECT_EQ(full.tool_name, "video");
  EXPECT_EQ(full.session_id, std::optional<std::string>("s1"));
  EXPECT_EQ(full.tool_call_id, std::optional<std::string>("c1"));
  auto empty = runtime_tool_log_context_from_payload(Json());
  EXPECT_EQ(empty.tool_name, "workflow");
  EXPECT_FALSE(empty.session_id);
  EXPECT_FALSE(empty.tool_call_id);
}

TEST(GenerationLogProgress, PrintsAndSendsToTheToolCallWhenNamed) {
  GenerationLogWorld world;
  ::testing::internal::CaptureStderr();
  // Without a call id there is no tool call to update, so this line is printed but must leave no
  // event.
  emit_video_generation_progress(*world.app, {"workflow", "s1", std::nullopt}, "  no call id  ");
  emit_video_generation_progress(*world.app, {"video", std::nullopt, "call-7"}, " polling 2/10 ");
  // A message that is blank after trimming is dropped before both outputs, even though a call id
  // is given.
  emit_video_generation_progress(*world.app, {"video", "s1", "call-7"}, "   ");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[video-gen] no call id\n[video-gen] polling 2/10\n");

  auto envelopes = world.recorder->payloads_of("runtime:event");
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0]["eventType"], "runtime:tool-update");
  EXPECT_TRUE(envelopes[0]["sessionId"].is_null());
  EXPECT_EQ(envelopes[0]["payload"]["callId"], "call-7");
  EXPECT_EQ(envelopes[0]["payload"]["name"], "video");
  EXPECT_EQ(envelopes[0]["payload"]["output"],
            (Json{{"content", "polling 2/10"}, {"partial", true}, {"success", true}}));
}

TEST(GenerationLogImage, WritesTrimmedLinesToStandardError) {
  GenerationLogWorld world;
  ::testing::internal::CaptureStderr();
  emit_image_generation_log(*world.state, "  [image-gen] wave 1/2 \n");
  emit_image_generation_log(*world.state, " \t ");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[image-gen] wave 1/2\n");
}

}  // namespace
}  // namespace vantor::commands::generation
