#include "tools/compat/voice_speech.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::J;

TEST(VoiceSpeechPayload, EdgeCases) {
  struct Case {
    std::string_view payload, expected;
  };
  const Case cases[] = {
      {R"({})", R"({"waitForCompletion": true})"},
      {R"("text")", R"({"waitForCompletion": true})"},
      {R"(null)", R"({"waitForCompletion": true})"},
      {R"({"text": "hello", "voice": "calm"})", R"({"input": "hello", "voiceId": "calm", "waitForCompletion": true})"},
      {R"({"input": {"text": "hello", "voice_ref": "speaker"}, "voiceId": "keep"})",
       R"({"input": "hello", "voiceId": "keep", "waitForCompletion": true})"},
      {R"({"input": {"voice": "inner"}, "voice": "outer"})",
       R"({"voice": "outer", "voiceId": "inner", "waitForCompletion": true})"},
      {R"({"input": {"voiceId": "inner"}, "voice_id": "outer"})", R"({"voice_id": "outer", "waitForCompletion": true})"},
      {R"({"input": {"other": 1}, "text": "outer"})", R"({"input": "outer", "waitForCompletion": true})"},
      {R"({"input": "plain", "script": "outline", "id": "speaker"})",
       R"({"input": "plain", "script": "outline", "voiceId": "speaker", "waitForCompletion": true})"},
      {R"({"input": null, "text": "hello"})", R"({"input": null, "text": "hello", "waitForCompletion": true})"},
      {R"({"waitForCompletion": false, "text": "first", "script": "second", "voiceRef": "speaker", "voice_ref": "other"})",
       R"({"input": "first", "script": "second", "voiceId": "speaker", "voice_ref": "other", "waitForCompletion": false})"},
      {R"({"text": "", "voice": ""})", R"({"input": "", "voiceId": "", "waitForCompletion": true})"},
      {R"({"input": {"script": "s", "id": 7}, "waitForCompletion": "no"})",
       R"({"input": "s", "voiceId": 7, "waitForCompletion": "no"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_voice_speech_payload(J(c.payload)), J(c.expected)) << c.payload;
  }
}

}  // namespace
}  // namespace vantor::tools::compat
