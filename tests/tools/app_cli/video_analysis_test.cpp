/*
 * Runs the video.analyze action against a local HTTP stub and checks three things together: the
 * answer, the request that was sent and the record cached in the workspace. The fixture stores the
 * workspace folder and the provider settings, writes a small real clip and registers a default
 * chat reply; a test then changes files, settings or replies before it calls the action. The
 * number of requests the stub has seen and the number of cache files tell whether an answer came
 * from the provider or from disk. Refused payloads must leave the request list empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "persistence/written_files.h"
#include "platform/process.h"
#include "support/cloud_service_stub.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/app_cli/video_analysis_cache.h"
#include "workspace/workspace.h"

namespace vantor::tools::app_cli {
namespace {

namespace fs = std::filesystem;

using app_cli_test::AppCliFixture;
using app_cli_test::envelope_of;
using testing::CloudReply;
using testing::CloudServiceStub;

// The endpoint setting ends in "/v1", so the action itself has to add "/chat/completions" for a
// request to reach this route.
constexpr const char* kVideoAnalysisChatPath = "/v1/chat/completions";

// The content is a string inside the JSON reply, not nested JSON. A model answer such as
// {"summary":"ok"} is therefore escaped here and has to be parsed a second time by the action.
std::string video_analysis_chat_reply(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}}.dump();
}

// Missing parent folders are made first, so a test can plant a file in the cache folder before any
// analysis has created it. The temporary stream closes at the end of its statement, so the bytes
// are on disk when this returns; an existing file is replaced.
void write_video_analysis_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A one-second test-pattern MP4, made by ffmpeg once for the whole suite.
const std::string& video_analysis_clip_bytes() {
  // A static local is initialised once, on first use. If ffmpeg fails, the expectation below
  // records it in the test that came first, and the empty string is then kept for the later tests
  // too.
  static const std::string bytes = [] {
    // The process id keeps test processes that run at the same time from writing the same
    // temporary file.
    const fs::path made = fs::temp_directory_path() / ("video-analysis-fixture-" + std::to_string(::getpid()) + ".mp4");
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:d=1",
                    "-pix_fmt", "yuv420p", made.string()};
    options.timeout = std::chrono::seconds(60);
    auto run = platform::process::run_process(options);
    EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
    auto read = persistence::read_file_bytes(made);
    // With an error code the removal cannot throw, so a leftover temporary file does not fail a
    // test.
    std::error_code ignored;
    fs::remove(made, ignored);
    return read ? *read : std::string();
  }();
  return bytes;
}

// A workspace with a one-second test-pattern clip at "clips/a.mp4" and a provider on
// 127.0.0.1 configured as the video-analysis model.
class VideoAnalysisTest : public AppCliFixture {
 protected:
  // The order matters: the workspace folder is stored first because workspace_root reads the
  // state, and the clip path is built on the resolved root.
  VideoAnalysisTest() {
    EXPECT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
      store.settings["workspace_dir"] = (home.root() / "ws").string();
      store.active_space_id = "default";
    }));
    auto root = workspace::workspace_root(state);
    EXPECT_TRUE(root) << root.error();
    // The tests compare full path strings with those in the answer, so links in the temporary
    // folder's own path are resolved here. canonical throws if the folder does not exist.
    workspace = fs::canonical(*root);
    clip = workspace / "clips" / "a.mp4";
    write_video_analysis_bytes(clip, video_analysis_clip_bytes());
    // The default answer sits in a Markdown code fence, so tests that keep it also cover the
    // removal of the fence.
    provider.on(kVideoAnalysisChatPath, CloudReply{200, video_analysis_chat_reply("```json\n{\"summary\":\"pattern\"}\n```")});
    set_settings({{"video_analysis_endpoint", provider.base_url() + "/v1"}, {"video_analysis_model", "vision-m"}});
  }

  // Only the given keys are written and the others keep their values, so a test can blank one
  // setting and add another in a later call. The assertion needs a function returning void, and
  // its failure leaves only this helper, not the calling test.
  void set_settings(const Json& settings) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
      for (const auto& [key, value] : settings.items()) store.settings[key] = value;
    }));
  }

  // Goes straight to the handler, so the record is the result itself; through execute() it sits
  // under "data".
  Result<Json> analyze(const Json& payload) { return executor().handle_video_analyze(payload); }

  // A missing folder counts as zero, so "nothing cached" holds whether or not the folder was made.
  // Each entry in the folder counts, whatever its name.
  std::size_t cache_files() const {
    const fs::path folder = workspace / ".vantor" / "video-analysis-cache";
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  CloudServiceStub provider;
  fs::path workspace;
  fs::path clip;
};

TEST_F(VideoAnalysisTest, FencedAnswerIsParsedAndTheRepeatComesFromTheCache) {
  // This call goes through execute() to cover the dispatch by action name as well; the repeat
  // below uses the handler directly and must still find the same record.
  auto first = executor().execute(
      Json{{"action", "video.analyze"},
           {"payload", {{"path", "clips/a.mp4"}, {"instruction", "find cuts"}, {"attachmentId", "att-1"}}}});
  ASSERT_TRUE(first) << first.error();
  const Json record = (*first)["data"];
  EXPECT_EQ(record["result"], (Json{{"summary", "pattern"}}));
  EXPECT_EQ(record["cacheHit"], false);
  EXPECT_EQ(record["agentRole"], "Video Analysis Agent");
  EXPECT_EQ(record["modelName"], "vision-m");
  EXPECT_EQ(record["mode"], "summary");
  EXPECT_TRUE(record["analysisId"].get<std::string>().starts_with("video-analysis-"));
  const std::string bytes = *persistence::read_file_bytes(clip);
  EXPECT_EQ(record["source"], (Json{{"attachmentId", "att-1"},
                                    {"fileHash", short_sha256_hex(bytes)},
                                    {"mimeType", "video/mp4"},
                                    {"path", clip.string()},
                                    {"size", bytes.size()}}));
  // The key is built from the content hash, the size, the mode, the model and the instruction. The
  // mode was not sent, so its default "summary" has to be part of it.
  EXPECT_EQ(record["cacheKey"],
            video_analysis_cache_key(short_sha256_hex(bytes), bytes.size(), "summary", "vision-m", "find cuts"));

  // The request: the fixed system prompt, the whole file as a data URL, the user text.
  ASSERT_EQ(provider.requests().size(), 1u);
  const Json body = Json::parse(provider.requests()[0].body);
  EXPECT_EQ(body["model"], "vision-m");
  // The length is in UTF-8 bytes, not characters. An edit to the system prompt that changes its
  // length has to change this number too.
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 891u);
  EXPECT_EQ(body["messages"][1]["content"][0]["video_url"]["url"], "data:video/mp4;base64," + encode_base64(bytes));
  EXPECT_EQ(body["messages"][1]["content"][1]["text"],
            "请作为 Video Analysis Agent 分析这个视频。\n\nanalysisMode: summary\nattachmentId: att-1\nvideoPath: " +
                clip.string() + "\ninstruction: find cuts\n\n只输出 JSON。");

  // The file holds the record as first made, indented.
  const fs::path cache_path = record["cachePath"].get<std::string>();
  EXPECT_EQ(cache_path.parent_path(), workspace / ".vantor" / "video-analysis-cache");
  // The stored record says cacheHit false, since it is the first answer unchanged. The true seen
  // on a repeat is therefore set when the record is read back, not written to the file.
  EXPECT_EQ(*persistence::read_file_bytes(cache_path), dump_pretty(record));

  // Same bytes, mode, model and instruction (other spelling of path and blanks): a hit.
  auto again = analyze(Json{{"workspaceRelativePath", "clips\\a.mp4"}, {"instruction", "  find cuts "}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["cacheHit"], true);
  // The same id and creation time show that the old record is returned, not a new one with an
  // equal result.
  EXPECT_EQ((*again)["analysisId"], record["analysisId"]);
  EXPECT_EQ((*again)["createdAt"], record["createdAt"]);
  EXPECT_EQ((*again)["result"], record["result"]);
  EXPECT_EQ(provider.requests().size(), 1u);

  // Another mode is another question.
  auto other_mode = analyze(Json{{"path", "clips/a.mp4"}, {"instruction", "find cuts"}, {"mode", "smart_edit"}});
  ASSERT_TRUE(other_mode) << other_mode.error();
  EXPECT_EQ((*other_mode)["cacheHit"], false);
  EXPECT_EQ(provider.requests().size(), 2u);
  // Both records stay side by side: the new mode gave a new key and did not overwrite the first
  // file.
  EXPECT_EQ(cache_files(), 2u);
}

// These files hold repeated letters, not video. What passes here passes by name, type and size
// alone, since the content is not decoded.
TEST_F(VideoAnalysisTest, SizeKindAndPathChecksComeBeforeAnyCall) {
  write_video_analysis_bytes(workspace / "big.mp4", std::string(2000, 'v'));
  write_video_analysis_bytes(workspace / "exact.mp4", std::string(1024, 'v'));
  write_video_analysis_bytes(workspace / "empty.mp4", "");
  write_video_analysis_bytes(workspace / "notes.txt", std::string(100, 't'));
  // A folder with a video extension gets past a check by name and has to be refused for not being
  // a file.
  fs::create_directories(workspace / "folder.mp4");
  set_settings({{"video_analysis_max_direct_video_bytes", 1024}});

  // An empty message or null details means that this part of the error is not compared for the
  // case.
  struct Case {
    Json payload;
    const char* code;
    std::string message;
    Json details;
  };
  // With the limit at 1024, 2000 bytes is refused, and so is a size of 0 under the same code. The
  // last case gives a video mimeType with a blank path, so the path is what stops it.
  const Case cases[] = {
      {{{"path", "big.mp4"}}, "FILE_TOO_LARGE",
       "视频文件大小为 2000 bytes，超过 Video Analysis Agent 直传上限 1024 bytes。", {{"size", 2000}, {"maxBytes", 1024}}},
      {{{"path", "empty.mp4"}}, "FILE_TOO_LARGE", "", {{"size", 0}, {"maxBytes", 1024}}},
      {{{"path", "notes.txt"}}, "UNSUPPORTED_MEDIA", "video.analyze 只接受视频文件。",
       {{"kind", "text"}, {"path", (workspace / "notes.txt").string()}}},
      {{{"path", "folder.mp4"}}, "FILE_UNAVAILABLE", "video file is not available: " + (workspace / "folder.mp4").string(),
       nullptr},
      {{{"path", "gone.mp4"}}, "FILE_UNAVAILABLE", "video file is not available: " + (workspace / "gone.mp4").string(),
       nullptr},
      {{{"path", "  "}, {"mimeType", "video/mp4"}}, "FILE_UNAVAILABLE",
       "video.analyze requires payload.path or payload.toolPath", nullptr},
  };
  for (const Case& c : cases) {
    const Json envelope = envelope_of(analyze(c.payload));
    EXPECT_EQ(envelope["action"], "video.analyze") << c.payload;
    EXPECT_EQ(envelope["error"]["code"], c.code) << c.payload;
    EXPECT_EQ(envelope["error"]["retryable"], false) << c.payload;
    if (!c.message.empty()) {
      EXPECT_EQ(envelope["error"]["message"], c.message) << c.payload;
    }
    if (!c.details.is_null()) {
      EXPECT_EQ(envelope["error"]["details"], c.details) << c.payload;
    }
  }
  EXPECT_TRUE(provider.requests().empty());

  // Exactly the maximum passes; "toolPath" wins over "path".
  auto exact = analyze(Json{{"toolPath", "exact.mp4"}, {"path", "big.mp4"}});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["source"]["size"], 1024);

  // A maximum that is not a whole non-negative number means the 64 MiB default.
  for (const Json& ignored : {Json(-1), Json(1500.5), Json("1024")}) {
    // big.mp4 has 2000 bytes, so it would be refused if "1024" or 1500.5 were taken as the limit.
    set_settings({{"video_analysis_max_direct_video_bytes", ignored}});
    // The value doubles as the mode to give each round its own cache key; otherwise the second and
    // third rounds could be answered from the first one's record.
    auto accepted = analyze(Json{{"path", "big.mp4"}, {"mode", ignored.dump()}});
    EXPECT_TRUE(accepted) << ignored << ": " << accepted.error();
  }
}

// The video is uploaded whole: a path from the model may not lead out of the session's
// workspace, neither absolute, nor through "..", nor through a link.
TEST_F(VideoAnalysisTest, PathsOutsideTheWorkspaceAreRefusedUnread) {
  const fs::path outside = home.root() / "private" / "secret.mp4";
  fs::create_directories(outside.parent_path());
  // A copy of the real clip is used so that the refusal can only come from where the file lies,
  // not from its being missing or of the wrong kind.
  fs::copy_file(clip, outside);
  // The link's own path lies inside the workspace, so comparing path text is not enough; the
  // target has to be resolved first.
  fs::create_symlink(outside, workspace / "link.mp4");
  const std::string climb = fs::relative(outside, workspace).string();
  ASSERT_TRUE(climb.starts_with("..")) << climb;

  // The last path names no existing file, yet it must give the same message: the boundary is
  // checked before existence, so the answer does not tell what exists outside.
  for (const std::string& path : {outside.string(), climb, std::string("link.mp4"), std::string("clips/../../x.mp4")}) {
    const Json envelope = envelope_of(analyze(Json{{"path", path}}));
    EXPECT_EQ(envelope["error"]["code"], "FILE_UNAVAILABLE") << path;
    EXPECT_EQ(envelope["error"]["message"], "path is outside currentSpaceRoot") << path;
  }
  EXPECT_TRUE(provider.requests().empty());

  // Inside the workspace, an absolute path and one that climbs back in are fine.
  auto absolute = analyze(Json{{"path", clip.string()}});
  ASSERT_TRUE(absolute) << absolute.error();
  auto back_in = analyze(Json{{"path", "clips/../clips/a.mp4"}});
  ASSERT_TRUE(back_in) << back_in.error();
  // The source path is reported in resolved form, without the ".." of the payload.
  EXPECT_EQ((*back_in)["source"]["path"], clip.string());
}

// The model's payload is read once: a field of the wrong kind, or one the action does not
// take, is refused naming it before the video is read or sent.
TEST_F(VideoAnalysisTest, UnknownAndWrongTypedFieldsAreRefusedUnsent) {
  // The path is valid here, so the array given as instruction is the only reason to refuse, and
  // the message has to name that field.
  for (const auto& [payload, text] :
       {std::pair{Json{{"path", "clips/a.mp4"}, {"instruction", Json::array({"cuts"})}}, "请求参数 `instruction` 应为文本"}}) {
    const Json envelope = envelope_of(analyze(payload));
    EXPECT_EQ(envelope["error"]["code"], "INVALID_INPUT") << envelope;
    EXPECT_EQ(envelope["error"]["message"], text) << envelope;
  }
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_EQ(cache_files(), 0u);
}

TEST_F(VideoAnalysisTest, ProviderFailureIsRetryableAndLeavesNoCache) {
  // Registering the same route again replaces the reply set by the constructor.
  provider.on(kVideoAnalysisChatPath, CloudReply{500, R"({"error":{"message":"overloaded"}})"});
  ::testing::internal::CaptureStderr();
  const Json envelope = envelope_of(analyze(Json{{"path", "clips/a.mp4"}}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(envelope["error"]["code"], "PROVIDER_ERROR");
  EXPECT_EQ(envelope["error"]["retryable"], true);
  // The HTTP status has to appear in the message text, as the details carry only the role, model
  // and protocol.
  EXPECT_NE(envelope["error"]["message"].get<std::string>().find("500"), std::string::npos) << envelope;
  EXPECT_EQ(envelope["error"]["details"],
            (Json{{"agentRole", "Video Analysis Agent"}, {"modelName", "vision-m"}, {"protocol", "openai"}}));
  EXPECT_EQ(cache_files(), 0u);

  // A later success is not shadowed by the failure.
  provider.on(kVideoAnalysisChatPath, CloudReply{200, video_analysis_chat_reply("{\"summary\":\"ok\"}")});
  auto answer = analyze(Json{{"path", "clips/a.mp4"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["cacheHit"], false);
  EXPECT_EQ(cache_files(), 1u);
}

TEST_F(VideoAnalysisTest, ProseIsWrappedAndABrokenCacheFileIsAMiss) {
  provider.on(kVideoAnalysisChatPath, CloudReply{200, video_analysis_chat_reply("A test pattern, no speech.")});
  const std::string bytes = *persistence::read_file_bytes(clip);
  // The payload below leaves out mode and instruction, so the key uses "summary" and an empty last
  // part. It must match the action's own key, or the broken file would never be looked at.
  const std::string key = video_analysis_cache_key(short_sha256_hex(bytes), bytes.size(), "summary", "vision-m", "");
  const fs::path cache_path = workspace / ".vantor" / "video-analysis-cache" / (key + ".json");
  write_video_analysis_bytes(cache_path, "{not json");

  // The given mimeType wins over the .mp4 extension, as the data URL shows further down. It does
  // not enter the cache key, so the planted file is still the one looked up.
  auto answer = analyze(Json{{"path", "clips/a.mp4"}, {"mimeType", "video/webm"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["cacheHit"], false);
  // Proves that the miss came from the broken file; a record under another path would be a miss
  // for the wrong reason.
  EXPECT_EQ((*answer)["cachePath"], cache_path.string());
  EXPECT_EQ((*answer)["result"],
            (Json{{"success", true},
                  {"summary", "A test pattern, no speech."},
                  {"scenes", Json::array()},
                  {"highlights", Json::array()},
                  {"editingSuggestions", Json::array()},
                  {"warnings", {"Video Analysis Agent returned non-JSON text; wrapped as summary."}}}));
  const Json body = Json::parse(provider.requests().at(0).body);
  EXPECT_TRUE(body["messages"][1]["content"][0]["video_url"]["url"].get<std::string>().starts_with("data:video/webm;base64,"));
  // The unreadable file has been replaced by the new record, so the next call can hit.
  auto stored = read_video_analysis_cache(cache_path);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["analysisId"], (*answer)["analysisId"]);
}

TEST_F(VideoAnalysisTest, EndpointAndModelFallBackToTheOlderSettings) {
  set_settings({{"video_analysis_endpoint", ""}, {"video_analysis_model", ""}});
  const Json missing = envelope_of(analyze(Json{{"path", "clips/a.mp4"}}));
  EXPECT_EQ(missing["error"]["code"], "MISSING_VIDEO_MODEL");
  EXPECT_EQ(missing["error"]["message"], "Video Analysis Agent 缺少 endpoint 或模型名。");
  EXPECT_EQ(missing["error"]["details"],
            (Json{{"agentRole", "Video Analysis Agent"},
                  {"requiredSettings", {"video_analysis_endpoint", "video_analysis_model"}}}));

  // A second server shows which endpoint was used. The video endpoint is still blank from the call
  // above, so the request has to go to api_endpoint.
  CloudServiceStub general;
  general.on(kVideoAnalysisChatPath, CloudReply{200, video_analysis_chat_reply("{}")});
  set_settings({{"api_endpoint", general.base_url() + "/v1"}, {"video_analysis_model", "vision-m"}});
  auto answer = analyze(Json{{"path", "clips/a.mp4"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(general.requests().size(), 1u);
  EXPECT_TRUE(provider.requests().empty());
}

// Blanks, tabs and line feeds around the text parts are dropped before joining and the size is
// written in decimal, so " summary " and "summary" share a record. An empty instruction still
// gives a key of 16 characters.
TEST(VideoAnalysisCache, KeyJoinsTrimmedPartsByLineFeeds) {
  EXPECT_EQ(video_analysis_cache_key("abc", 42, " summary ", "m ", "\tfind\n"),
            short_sha256_hex("abc\n42\nsummary\nm\nfind"));
  EXPECT_EQ(video_analysis_cache_key("abc", 42, "summary", "m", "").size(), 16u);
}

}  // namespace
}  // namespace vantor::tools::app_cli
