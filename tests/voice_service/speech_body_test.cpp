#include "voice_service/speech_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::voice_service {
namespace {

constexpr const char* kCosy = "cosyvoice-v3.5-plus";
constexpr const char* kMinimax = "speech-02-hd";

// The request as the speech channel reads it.
SpeechRequest body_request(const Json& payload) {
  auto request = read_speech_request(payload);
  EXPECT_TRUE(request) << request.error();
  return request ? *request : SpeechRequest{};
}

Result<Json> speech_body(const Json& payload, std::string input, std::string model) {
  return build_speech_request_body(body_request(payload), std::move(input), "v1", std::move(model), "mp3");
}

TEST(SpeechRequestBodyErrors, EachRefusalHasItsOwnText) {
  struct Case {
    const char* model;
    std::string input;
    Json payload;
    std::string error;
  };
  const std::string rate_range = "CosyVoice SSML `<speak>` attribute `rate` must be in [0.5, 2], got `3`";
  const std::vector<Case> cases = {
      {kCosy, "<PROSODY rate='1'>hi</PROSODY>", Json::object(),
       "CosyVoice does not support `<prosody>`; use `<speak rate=\"0.9\" pitch=\"0.95\" volume=\"60\">...</speak>` "
       "or plain text."},
      {kCosy, "hi</prosody>", Json::object(),
       "CosyVoice does not support `<prosody>`; remove the tag before calling voice.speech."},
      {kCosy, "<emphasis>hi</emphasis>", Json::object(),
       "CosyVoice does not support `<emphasis>`; express emphasis with punctuation and `<break/>`."},
      {kCosy, "<voice name='x'>hi</voice>", Json::object(),
       "CosyVoice does not support W3C `<voice>`; use payload `voiceId` instead."},
      {kCosy, "a<#0.6#>b", Json::object(),
       "CosyVoice does not support MiniMax pause markers like `<#0.6#>`; use `<break time=\"600ms\"/>`."},
      {kCosy, "so funny (Laughs) really", Json::object(),
       "CosyVoice does not support MiniMax tone marker `(laughs)`; remove it from input."},
      {kCosy, "<speak><p>hi</p></speak>", Json::object(),
       "CosyVoice SSML tag `<p>` is not supported. Supported tags: speak, break, sub, phoneme, soundEvent, say-as."},
      {kCosy, "<speak rate='1'", Json::object(), "CosyVoice SSML `<speak>` tag is not closed"},
      {kCosy, "<speak rate=\"3\">hi</speak>", Json::object(), rate_range},
      {kCosy, "<speak rate=\"fast\">hi</speak>", Json::object(),
       "CosyVoice SSML `<speak>` attribute `rate` must be a number in [0.5, 2], got `fast`"},
      {kCosy, "<speak rate=\"NaN\">hi</speak>", Json::object(),
       "CosyVoice SSML `<speak>` attribute `rate` must be in [0.5, 2], got `NaN`"},
      {kCosy, "<speak volume=\"0.6\">hi</speak>", Json::object(),
       "CosyVoice SSML `<speak>` attribute `volume` uses a 0-100 scale, got `0.6`. Values below 20 are near "
       "silent; use about 45-70 for normal narration."},
      {kCosy, "<speak volume=\"101\">a</speak>", Json::object(),
       "CosyVoice SSML `<speak>` attribute `volume` must be in [0, 100], got `101`"},
      // Every start tag is looked at, not only the first.
      {kCosy, "<speak rate=\"1\">a</speak><speak pitch=\"2.5\">b</speak>", Json::object(),
       "CosyVoice SSML `<speak>` attribute `pitch` must be in [0.5, 2], got `2.5`"},
      {kMinimax, "hi", Json{{"speed", 2.01}}, "voice.speech speed must be between 0.5 and 2.0"},
      {kMinimax, "hi", Json{{"voice_setting", {{"speed_rate", 0.4}}}}, "voice.speech speed must be between 0.5 and 2.0"},
      {kMinimax, "hi", Json{{"pitch", 13}}, "voice.speech pitch must be between -12 and 12"},
      {kMinimax, "hi", Json{{"emotion", "bored"}},
       "voice.speech emotion must be one of happy, sad, angry, fearful, disgusted, surprised, calm, fluent, whipser"},
      // Speed is checked before pitch, pitch before emotion.
      {kMinimax, "hi", Json{{"speed", 9}, {"pitch", 99}, {"emotion", "x"}},
       "voice.speech speed must be between 0.5 and 2.0"},
  };
  for (const Case& c : cases) {
    auto body = speech_body(c.payload, c.input, c.model);
    ASSERT_FALSE(body) << c.input << " " << c.payload.dump() << " -> " << body->dump();
    EXPECT_EQ(body.error().message(), c.error) << c.input;
  }
}

TEST(SpeechRequestBodyErrors, CosyvoiceTextsThatPass) {
  for (const char* input :
       {"<speak rate=\"1.2\" volume=\"60\">hi</speak>", "<speak volume='0'>hi</speak>", "<Sub alias='x'>y</Sub>",
        "a < b and 3<4", "<speak rate=\"+2\" pitch='5e-1'><break time=\"1s\"/><say-as>1</say-as></speak>",
        "plain text", "<soundEvent src='x'/><phoneme ph='a'>b</phoneme>"}) {
    auto body = speech_body(Json::object(), input, kCosy);
    EXPECT_TRUE(body) << input << ": " << body.error();
  }
  // Only CosyVoice texts are read as SSML.
  EXPECT_TRUE(speech_body(Json::object(), "<p>(laughs)<prosody>", "other-tts"));
}

TEST(SpeechRequestBodyAttributes, ValueSyntaxAndBounds) {
  EXPECT_TRUE(validate_cosyvoice_speak_attr("<speak>", "rate", 0.5, 2));
  EXPECT_TRUE(validate_cosyvoice_speak_attr("<speak rate=\"2\">", "rate", 0.5, 2));
  EXPECT_TRUE(validate_cosyvoice_speak_attr("<speak rate=.5>", "rate", 0.5, 2));
  auto blank = validate_cosyvoice_speak_attr("<speak rate=\" 1\">", "rate", 0.5, 2);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "CosyVoice SSML `<speak>` attribute `rate` must be a number in [0.5, 2], got ` 1`");
  auto infinite = validate_cosyvoice_speak_attr("<speak volume=Infinity>", "volume", 0, 100);
  ASSERT_FALSE(infinite);
  EXPECT_EQ(infinite.error().message(), "CosyVoice SSML `<speak>` attribute `volume` must be in [0, 100], got `Infinity`");
}

TEST(SpeechRequestBody, FamiliesDecidePromptAndEmotion) {
  auto minimax = speech_body(Json{{"prompt", "warm"}, {"emotion", " Happy "}}, "hi", kMinimax);
  ASSERT_TRUE(minimax) << minimax.error();
  EXPECT_EQ(*minimax, (Json{{"model", kMinimax},
                            {"input", "hi"},
                            {"voice_id", "v1"},
                            {"response_format", "mp3"},
                            {"return_audio_binary", true},
                            {"emotion", "happy"}}));

  auto whisper = speech_body(Json{{"voice_setting", {{"emotion", "WHISPER"}}}}, "hi", kMinimax);
  ASSERT_TRUE(whisper);
  EXPECT_EQ((*whisper)["emotion"], "whipser");
  EXPECT_EQ((*whisper)["voice_setting"], (Json{{"emotion", "WHISPER"}, {"voice_id", "v1"}}));
  EXPECT_EQ((*speech_body(Json{{"emotion", "whipser"}}, "hi", kMinimax))["emotion"], "whipser");
  EXPECT_FALSE(speech_body(Json{{"emotion", "  "}}, "hi", kMinimax)->contains("emotion"));

  auto cosy = speech_body(
      Json{{"emotion", "angry"}, {"stylePrompt", " calm "}, {"voice_setting", {{"emotion", "sad"}, {"speed", 1}}}},
      "hi", kCosy);
  ASSERT_TRUE(cosy) << cosy.error();
  EXPECT_FALSE(cosy->contains("emotion"));
  EXPECT_EQ((*cosy)["prompt"], "calm");
  EXPECT_EQ((*cosy)["voice_setting"], (Json{{"speed", 1}, {"voice_id", "v1"}}));
  EXPECT_NE(cosy->dump().find("\"speed\":1.0,"), std::string::npos) << cosy->dump();
  EXPECT_TRUE(speech_body(Json{{"emotion", "bored"}}, "hi", kCosy));

  auto other = speech_body(Json{{"prompt", "p"}, {"emotion", "calm"}}, "hi", "other-tts");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["prompt"], "p");
  EXPECT_EQ((*other)["emotion"], "calm");
}

TEST(SpeechRequestBody, NumbersAndPassThroughSettings) {
  const Json payload = {{"speed_rate", 0.5},
                        {"voice_setting", {{"pitch", -12}, {"voice_id", "kept"}, {"add_silence", 2}}},
                        {"languageHints", {"zh"}},
                        {"languageBoost", " auto "},
                        {"prefer_sync_tts", true},
                        {"audio_setting", Json::object()},
                        {"sample_rate", "32000"},
                        {"format", " wav"},
                        {"extra", {{"model", "evil"}, {"input", "x"}, {"seed", 4}}}};
  auto body = speech_body(payload, "hi", kMinimax);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, (Json{{"model", kMinimax},
                         {"input", "hi"},
                         {"voice_id", "v1"},
                         {"response_format", "mp3"},
                         {"return_audio_binary", true},
                         {"speed", 0.5},
                         {"pitch", -12},
                         {"add_silence", 2.0},
                         {"language_hints", {"zh"}},
                         {"language_boost", "auto"},
                         {"prefer_sync_tts", true},
                         {"audio_setting", Json::object()},
                         {"sample_rate", "32000"},
                         {"format", " wav"},
                         {"voice_setting", {{"pitch", -12}, {"voice_id", "kept"}, {"add_silence", 2}}},
                         {"seed", 4}}));

  // A float pitch in the voice settings gives none; an empty voice_setting writes none.
  auto bare = speech_body(Json{{"voice_setting", Json::object()}, {"speed", 2}}, "hi", kMinimax);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->contains("pitch"));
  EXPECT_FALSE(bare->contains("voice_setting"));
  EXPECT_NE(bare->dump().find("\"speed\":2.0"), std::string::npos);
  EXPECT_FALSE(speech_body(Json{{"voice_setting", {{"pitch", 1.5}}}}, "hi", kMinimax)->contains("pitch"));
  EXPECT_EQ((*speech_body(Json{{"pitch", -12}}, "hi", kMinimax))["pitch"], -12);
}

// The controls the body is built from are read as the payload accessors read them: a
// text, a flag, a number, a list or an object of another kind counts as missing.
TEST(SpeechRequestReader, WrongKindsCountAsMissing) {
  // Only a JSON number is a speed: one written as text gives way to the next spelling.
  for (const auto& [payload, speed] : std::vector<std::pair<Json, std::optional<double>>>{
           {Json{{"speed", "1.2"}}, std::nullopt},
           {Json{{"speed", "1.2"}, {"speed_rate", 0.8}}, 0.8},
           {Json{{"speed", 1}}, 1.0}}) {
    auto read = read_speech_request(payload);
    ASSERT_TRUE(read) << payload << read.error();
    EXPECT_EQ(read->controls.speed, speed) << payload;
  }
  auto missing = read_speech_request(Json{{"pitch", 1.5},
                                          {"async_tts", "yes"},
                                          {"format", 7},
                                          {"voice_setting", "fast"},
                                          {"languageHints", "zh"},
                                          {"allowScriptMismatch", "true"}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->controls.pitch);
  EXPECT_FALSE(missing->controls.async_tts);
  EXPECT_FALSE(missing->controls.format);
  EXPECT_FALSE(missing->controls.voice_setting);
  EXPECT_FALSE(missing->controls.language_hints);
  EXPECT_FALSE(missing->allow_script_mismatch);
  // Spellings: the first that gives a value wins, blank texts passed over.
  auto read = read_speech_request(Json{{"input", " "}, {"text", " b "}, {"voice", "v3"}, {"voice_id", " "},
                                       {"speed", nullptr}, {"speed_rate", 1.5}, {"tts_model", "t"},
                                       {"voice-id", 9}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->controls.input, "b");
  EXPECT_EQ(read->input_key, std::nullopt);
  EXPECT_EQ(read->controls.voice_id, "v3");
  EXPECT_EQ(read->voice_id_key, std::nullopt);
  EXPECT_EQ(read->controls.speed, 1.5);
  EXPECT_EQ(read->voice_target_tts_model, "t");
}

}  // namespace
}  // namespace vantor::voice_service
