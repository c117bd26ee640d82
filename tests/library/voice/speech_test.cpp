/*
 * Checks speech synthesis from payload to stored file against a stub gateway whose answer the test
 * sets. A payload goes through speech_request into synthesize_speech_inner, which settles voice
 * and model, sends the request, decodes the answer, writes the audio below media/generated/tts
 * and, when its third argument is true, puts an asset at the front of the media list. The tests
 * then compare the returned JSON, the files on disk, the store and the requests that the stub saw.
 * The last two tests call the decoder and the payload readers directly, without a world. Where a
 * world is used, its route is set before it starts, and the settings given to start supply the
 * default TTS model.
 */
#include "voice_service/speech.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "voice_service/speech_body.h"
#include "voice_world.h"

namespace vantor::voice_service {
namespace {

namespace fs = std::filesystem;

// The request as the speech channel reads it.
SpeechRequest speech_request(const Json& payload) {
  auto request = read_speech_request(payload);
  // A payload that cannot be read is recorded as a test failure, and the caller goes on with a
  // default request instead of reading an empty result.
  EXPECT_TRUE(request) << request.error();
  return request ? *request : SpeechRequest{};
}

using testing_world::subject_with_voice;
using testing_world::VoiceWorld;

// The explicit length of 5 keeps the zero byte; built from the bare literal, the string would stop
// after four bytes. The zero also shows up any code that handles the audio as C text.
const std::string kAudio = std::string("ID3\x04\x00", 5) + "fake-mpeg-frames";

void serve_speech(VoiceWorld& world, int status, std::string body, std::string type) {
  // The handler runs long after this function has returned, so it captures status, body and type
  // by copy.
  world.route("POST", "/v1/audio/speech", [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  });
}

std::size_t files_in(const fs::path& folder) {
  // A directory_iterator on a missing folder throws, so a folder that was never made counts as
  // holding no files.
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SpeechSynthesis, SpeaksWritesAndRegistersAtTheListFront) {
  VoiceWorld world;
  serve_speech(world, 200, kAudio, "audio/mpeg");
  world.start(Json{{"voice_tts_model", "speech-2.8-turbo"}});
  // An asset that is already listed gives the new one something to be placed in front of; with an
  // empty list the order could not be seen.
  store::MediaAssetRecord older;
  older.id = "media-older";
  older.source = "imported";
  older.exists = true;
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) { store.media_assets = {older}; }));

  // The asked format is "wav" while the stub answers audio/mpeg, so the test can tell which of the
  // two names the file.
  const Json payload{{"text", "你好，这是一段用于测试语音合成的文字，长度超过二十四个字符。"},
                     {"voice", "male-qn-qingse"},
                     {"responseFormat", "wav"},
                     {"projectId", "p1"}};
  auto answer = synthesize_speech_inner(*world.state, speech_request(payload), true, "tts");
  ASSERT_TRUE(answer) << answer.error();
  const std::string relative = (*answer)["relativePath"].get<std::string>();
  EXPECT_TRUE(relative.starts_with("generated/tts/tts-")) << relative;
  EXPECT_TRUE(relative.ends_with(".mp3")) << relative;  // the answer's type beats the asked format
  const fs::path written = world.workspace / "media" / relative;
  EXPECT_EQ((*answer)["path"], written.string());
  // Binary mode and a comparison of the whole content show that the bytes reach the disk
  // unchanged, the zero byte included.
  std::ifstream in(written, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kAudio);

  const Json& asset = (*answer)["asset"];
  EXPECT_EQ(asset["source"], "generated");
  EXPECT_EQ(asset["sourceDomain"], "voice");
  EXPECT_EQ(asset["sourceLink"], "voice:male-qn-qingse");
  EXPECT_EQ(asset["provider"], "voice");
  EXPECT_EQ(asset["providerTemplate"], "tts");
  EXPECT_EQ(asset["model"], "speech-2.8-turbo");
  EXPECT_EQ(asset["mimeType"], "audio/mpeg");
  EXPECT_EQ(asset["projectId"], "p1");
  // The cut counts characters, not bytes: these 24 characters take 72 bytes in UTF-8, and a cut
  // after 24 bytes would leave eight of them.
  EXPECT_EQ(asset["title"], "你好，这是一段用于测试语音合成的文字，长度超过二");  // 24 characters
  EXPECT_EQ(asset["contentHash"].get<std::string>().size(), 64u);
  EXPECT_TRUE(asset["id"].get<std::string>().starts_with("media-"));

  const auto assets = world.media_assets();
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].id, asset["id"]);
  // The catalogue on disk has to show the same order as the store, so registering must write the
  // file as well as change the list.
  const Json catalog = VoiceWorld::read_json(world.workspace / "media" / "catalog.json");
  EXPECT_EQ(catalog["assets"][0]["id"], asset["id"]);

  const auto seen = world.requests();
  // This must stop the test when it fails, because the lines below read the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer stored-key");
  const Json body = Json::parse(seen[0].body);
  EXPECT_EQ(body["model"], "speech-2.8-turbo");
  EXPECT_EQ(body["voice_id"], "male-qn-qingse");
  // The gateway still gets "wav" as asked; the .mp3 ending is settled later, from the answer.
  EXPECT_EQ(body["response_format"], "wav");
  EXPECT_EQ(body["return_audio_binary"], true);
}

// A response format is sent to the gateway as asked, but a file name is only ever made
// of a plain extension: anything else is written as ".mp3" inside the speech folder.
TEST(SpeechSynthesis, FormatTextNeverLeavesTheSpeechFolder) {
  VoiceWorld world;
  serve_speech(world, 200, kAudio, "application/octet-stream");
  world.start(Json{{"voice_tts_model", "speech-02"}});
  // The first two formats hold path steps, the last two are usable once blanks and case are dealt
  // with. They arrive inside audio_setting here, not as responseFormat.
  for (const char* format : {"../../../escape", "x/../../y", "WAV", " ogg "}) {
    const Json payload{{"input", "hi"}, {"voiceId", "v"}, {"audio_setting", {{"format", format}}}};
    auto answer = synthesize_speech_inner(*world.state, speech_request(payload), false, "tts.segment");
    ASSERT_TRUE(answer) << format << ": " << answer.error();
    const fs::path path((*answer)["path"].get<std::string>());
    // Path equality compares element by element and does not resolve "..", so a format that
    // slipped into the file name would give another parent folder and fail here.
    EXPECT_EQ(path.parent_path(), world.workspace / "media" / "generated" / "tts") << format;
    EXPECT_EQ((*answer)["asset"]["title"], "hi");
    const std::string ext = path.extension().string();
    EXPECT_TRUE(ext == ".mp3" || ext == ".wav" || ext == ".ogg") << format << " -> " << ext;
  }
  // The helper trims and lowers, so " WAV " gives "wav". Path characters fall back to "mp3", and
  // so do nine plain letters, so being made of letters is not enough.
  EXPECT_EQ(speech_file_extension("../x"), "mp3");
  EXPECT_EQ(speech_file_extension(" WAV "), "wav");
  EXPECT_EQ(speech_file_extension("abcdefghi"), "mp3");
  // Four formats give four files, so no synthesis overwrote the one before it.
  EXPECT_EQ(files_in(world.workspace / "media" / "generated" / "tts"), 4u);
  // Three steps up from media/generated/tts lead to the workspace itself, which is where the first
  // format points.
  EXPECT_FALSE(fs::exists(world.workspace / "escape.mp3"));
  EXPECT_TRUE(world.media_assets().empty());  // not registered
  EXPECT_FALSE(fs::exists(world.workspace / "media" / "catalog.json"));
}

TEST(SpeechSynthesis, RegisteringKeepsTheAssetsOfAnUnreadCatalogue) {
  VoiceWorld world;
  serve_speech(world, 200, kAudio, "audio/mpeg");
  store::MediaAssetRecord listed;
  listed.id = "media-listed";
  listed.source = "imported";
  listed.relative_path = "imports/a.png";
  listed.created_at = listed.updated_at = "2026-01-01T00:00:00Z";
  listed.exists = true;
  fs::create_directories(world.workspace / "media");
  // The catalogue is written before the world starts and the record is never put into the store by
  // the test. Registering from the store's list alone would overwrite the file and lose
  // "media-listed". The temporary stream closes at the end of this statement, so the content is on
  // disk before start runs.
  std::ofstream(world.workspace / "media" / "catalog.json")
      << Json{{"assets", {write_record_value(listed)}}, {"version", 1}}.dump();
  world.start(Json{{"voice_tts_model", "speech-02"}});
  auto answer = synthesize_speech_inner(*world.state, speech_request(Json{{"input", "x"}, {"voiceId", "v"}}), true, "tts");
  ASSERT_TRUE(answer) << answer.error();
  const Json catalog = VoiceWorld::read_json(world.workspace / "media" / "catalog.json");
  // Two entries are the new asset followed by the listed one; a size of 1 would mean that the old
  // entry was dropped.
  ASSERT_EQ(catalog["assets"].size(), 2u) << catalog.dump();
  EXPECT_EQ(catalog["assets"][0]["id"], (*answer)["asset"]["id"]);
  EXPECT_EQ(catalog["assets"][1]["id"], "media-listed");
}

TEST(SpeechSynthesis, SynthesesInOneMillisecondKeepSeparateFiles) {
  VoiceWorld world;
  serve_speech(world, 200, kAudio, "audio/mpeg");
  world.start(Json{{"voice_tts_model", "speech-02"}});
  // Sets drop duplicates, so five calls leave five entries only if no path and no id repeats.
  // Calls this close together can share a time stamp, which therefore cannot be the whole name.
  std::set<std::string> paths;
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto answer = synthesize_speech_inner(*world.state, speech_request(Json{{"input", "x"}, {"voiceId", "v"}}), true, "tts");
    ASSERT_TRUE(answer) << answer.error();
    paths.insert((*answer)["path"].get<std::string>());
    ids.insert((*answer)["asset"]["id"].get<std::string>());
  }
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(files_in(world.workspace / "media" / "generated" / "tts"), 5u);
}

TEST(SpeechSynthesis, VoiceAndModelChecksRefuseBeforeSending) {
  VoiceWorld world;
  serve_speech(world, 200, kAudio, "audio/mpeg");
  world.start(Json{{"voice_tts_model", "speech-2.8-turbo"}});
  // Ann's voice names no TTS model. Bob's mapping ties "bob-cosy" to cosyvoice-v3.5-plus, while Cy
  // claims the same id for speech-2.8-turbo, which makes the order of the subjects matter.
  world.set_subjects(
      {subject_with_voice("s1", "Ann", {{"voiceId", "plain"}}),
       subject_with_voice("s2", "Bob",
                          {{"voiceId", "bob-main"},
                           {"voiceMappings", {{"cosyvoice-v3.5-plus", {{"voiceId", "bob-cosy"}, {"ttsModel", "cosyvoice-v3.5-plus"}}}}}}),
       subject_with_voice("s3", "Cy", {{"voiceId", "bob-cosy"}, {"ttsModel", "speech-2.8-turbo"}})});
  struct Case {
    Json payload;
    std::string error;
  };
  // The refusals start with missing fields, then a target in the payload that contradicts the
  // model, then a system voice, an unmapped subject voice and a subject voice bound to another
  // model.
  for (const Case& c : {
           Case{{{"voiceId", "v"}}, "voice.speech requires input"},
           Case{{{"input", "hi"}}, "voice.speech requires voiceId"},
           Case{{{"input", "hi"}, {"voiceId", "v"}, {"model", "speech-2.8-turbo"}, {"ttsModel", "speech-01"}},
                "音色 v 绑定到 TTS 模型 speech-01，不能用于当前模型 speech-2.8-turbo"},
           Case{{{"input", "hi"}, {"voiceId", "male-qn-qingse"}, {"model", "cosyvoice-v3.5-plus"}},
                "cosyvoice-v3.5-plus 不支持系统音色，请选择已复刻到 CosyVoice 的音色"},
           Case{{{"input", "hi"}, {"voiceId", "plain"}, {"model", "cosyvoice-v3.5-plus"}},
                "当前角色音色没有 CosyVoice 映射，请先用 cosyvoice-v3.5-plus-voice-clone 复刻"},
           // The mapping of the first subject decides, whatever later subjects say.
           Case{{{"input", "hi"}, {"voiceId", "bob-cosy"}, {"model", "speech-2.8-turbo"}},
                "音色 bob-cosy 不属于当前 TTS 模型 speech-2.8-turbo，请切换模型或重新选择音色"},
       }) {
    auto answer = synthesize_speech_inner(*world.state, speech_request(c.payload), false, "tts");
    ASSERT_FALSE(answer) << c.payload.dump();
    EXPECT_EQ(answer.error().message(), c.error) << c.payload.dump();
  }
  // The stub would have answered 200, so an empty request list proves that the refusals came from
  // the checks and not from the gateway.
  EXPECT_TRUE(world.requests().empty());

  // Accepted: a payload target that differs only in case and blanks, an untargeted
  // subject voice under a MiniMax model, and the model a subject binds the voice to.
  for (const Json& payload : {Json{{"input", "hi"}, {"voiceId", "v"}, {"model", "speech-2.8-turbo"}, {"ttsModel", " SPEECH-2.8-Turbo "}},
                              Json{{"input", "hi"}, {"voiceId", "plain"}},
                              Json{{"input", "hi"}, {"voiceId", "bob-cosy"}}}) {
    auto answer = synthesize_speech_inner(*world.state, speech_request(payload), false, "tts");
    EXPECT_TRUE(answer) << payload.dump() << ": " << answer.error();
  }
  // The last payload names no model. Bob's mapping supplies cosyvoice-v3.5-plus, which wins over
  // the configured speech-2.8-turbo.
  EXPECT_EQ(Json::parse(world.requests().back().body)["model"], "cosyvoice-v3.5-plus");
}

TEST(SpeechSynthesis, GatewayFailuresAndMissingModel) {
  VoiceWorld world;
  serve_speech(world, 500, "boom", "text/plain");
  world.start();
  // Neither the settings, the payload nor a subject gives a model here, so the call fails with its
  // own message and not with the stub's 500.
  auto no_model = synthesize_speech_inner(*world.state, speech_request(Json{{"input", "hi"}, {"voiceId", "v"}}), false, "tts");
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().message(), "TTS model is not configured; choose a TTS model in Settings first");
  // Naming a model in the payload gets past that check and reaches the gateway, whose status and
  // body then appear in the error.
  auto refused =
      synthesize_speech_inner(*world.state, speech_request(Json{{"input", "hi"}, {"voiceId", "v"}, {"model", "m"}}), false, "tts");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "voice speech failed with HTTP 500 Internal Server Error: boom");
}

TEST(SpeechAnswerDecoding, TheBytesDecideTheExtension) {
  struct Case {
    // No value stands for an answer that came without a content type.
    std::optional<std::string> type;
    std::string body;
    std::string bytes;
    std::string extension;
  };
  // Both samples hold zero bytes and need their length: 4 + 4 + 8 = 16 here, and 4 + 2 = 6 for the
  // Ogg one.
  const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
  const std::string ogg = std::string("OggS\0\x02", 6);
  const std::string encoded = encode_base64(wav);
  for (const Case& c : {
           Case{std::nullopt, kAudio, kAudio, "mp3"},
           Case{"audio/mpeg", kAudio, kAudio, "mp3"},
           Case{"Audio/WAV", wav, wav, "wav"},
           // The type and the format asked for do not override what the bytes are.
           Case{"audio/mpeg", wav, wav, "wav"},
           Case{"audio/ogg; codecs=opus", ogg, ogg, "ogg"},
           Case{"application/octet-stream", kAudio, kAudio, "mp3"},
           Case{"application/json", Json{{"data", {{"audio", " " + encoded + " "}}}}.dump(), wav, "wav"},
           Case{"application/json; charset=utf-8", Json{{"b64_json", encoded}, {"audio", "ignored"}}.dump(), wav,
                "wav"},
       }) {
    // The asked format "flac" is expected by none of the cases, so a decoder that fell back on it
    // would fail. In the JSON cases blanks around the base64 text are dropped, and b64_json is
    // taken before audio; "ignored" has seven characters and would not decode.
    auto decoded = decode_audio_response(c.body, c.type, "flac");
    ASSERT_TRUE(decoded) << c.type.value_or("<none>") << ": " << decoded.error();
    EXPECT_EQ(decoded->bytes, c.bytes) << c.type.value_or("<none>");
    EXPECT_EQ(decoded->extension, c.extension) << c.type.value_or("<none>");
  }
  // An HTML error page, an empty body and well-formed base64 of plain words are refused alike: a
  // fitting content type or a clean decode does not make the bytes audio.
  for (const Case& c : {
           Case{"text/html", "<html><body>502 Bad Gateway</body></html>", "", ""},
           Case{"audio/mpeg", "", "", ""},
           Case{"application/json", Json{{"audio", encode_base64("plain words")}}.dump(), "", ""},
       }) {
    auto refused = decode_audio_response(c.body, c.type, "mp3");
    ASSERT_FALSE(refused) << c.body;
    EXPECT_TRUE(refused.error().message().starts_with("the speech answer is not audio data (")) << refused.error();
  }
  auto missing = decode_audio_response(R"({"data":{"other":1}})", "application/json", "mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "speech response JSON did not include audio bytes");
  // Three characters are not a multiple of four, so the base64 decoder's own message comes
  // through.
  auto bad_base64 = decode_audio_response(R"({"audio":"abc"})", "application/json", "mp3");
  ASSERT_FALSE(bad_base64);
  EXPECT_EQ(bad_base64.error().message(), "Invalid input length.");
  EXPECT_FALSE(decode_audio_response("{", "application/json", "mp3"));
}

TEST(SpeechPayloadReaders, AttributesNestedValuesAndMerges) {
  // One tag holds a double-quoted, an unquoted and a single-quoted value, and names are matched
  // without regard to case.
  const std::string speak = R"(<speak rate="1.2" VOLUME=60 pitch='0.9'>)";
  EXPECT_EQ(xml_attr_value(speak, "volume"), "60");
  EXPECT_EQ(xml_attr_value(speak, "RATE"), "1.2");
  EXPECT_EQ(xml_attr_value(speak, "pitch"), "0.9");
  EXPECT_EQ(xml_attr_value(speak, "effect"), std::nullopt);
  EXPECT_EQ(xml_attr_value(R"(<speak sample_rate="24000">)", "rate"), "24000");
  // Blanks up to the end of the text give no value, a tag that closes right after the equals sign
  // gives an empty one, and an unclosed quote gives the rest of the text.
  EXPECT_EQ(xml_attr_value("<speak rate=   ", "rate"), std::nullopt);
  EXPECT_EQ(xml_attr_value("<speak rate=/>", "rate"), "");
  EXPECT_EQ(xml_attr_value(R"(<speak rate="1.5)", "rate"), "1.5");

  const Json voice_setting{{"speed", "fast"}, {"speed_rate", 2}, {"add_silence", 0.5}};
  // "speed" holds text, not a number, so the reader moves on to the second name and returns 2.
  EXPECT_EQ(voice_setting_number(voice_setting, "speed", "speed_rate"), 2.0);
  EXPECT_EQ(voice_setting_number(voice_setting, "addSilence", "add_silence"), 0.5);
  EXPECT_EQ(voice_setting_number(std::nullopt, "speed", "speed_rate"), std::nullopt);
  // The format comes back untrimmed, and an empty string still counts as a value; a number does
  // not.
  EXPECT_EQ(audio_setting_format(Json{{"format", " WAV"}}), " WAV");
  EXPECT_EQ(audio_setting_format(Json{{"format", ""}}), "");
  EXPECT_EQ(audio_setting_format(Json{{"format", 3}}), std::nullopt);

  // The second object wins for shared keys, so "fast" becomes 1, and keys found in one object
  // alone are kept. Merging nothing with an empty object gives no setting, not an empty one.
  EXPECT_EQ(merged_setting(voice_setting, Json{{"speed", 1}, {"pitch", 2}}),
            (Json{{"speed", 1}, {"speed_rate", 2}, {"add_silence", 0.5}, {"pitch", 2}}));
  EXPECT_EQ(merged_setting(std::nullopt, Json::object()), std::nullopt);
}

}  // namespace
}  // namespace vantor::voice_service
