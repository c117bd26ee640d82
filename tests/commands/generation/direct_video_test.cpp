/*
 * Runs generate_videos_direct against an HTTP stub on the loopback address and checks the files,
 * records, progress lines and provider requests that result. A test gives a
 * DirectVideoProviderStub a reply function, passes the stub's endpoint to a DirectVideoWorld,
 * which writes it into the store settings, and then makes the call with a payload. Afterwards it
 * reads back what the stub received and what the world's media folder and event recorder hold. The
 * stub has to exist before the world, because the world takes the endpoint in its constructor. The
 * clip comes from ffmpeg with libx264, so both must be available where the tests run.
 */
#include "commands/generation/direct_video.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>

#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "platform/process.h"
#include "support/stub_server.h"

namespace vantor::commands::generation {
namespace {

namespace fs = std::filesystem;

// A real one-second MP4, made once per test process, so poster frames can be taken.
const std::string& direct_video_clip_bytes() {
  // The lambda runs on the first call and later calls return the same string. Initialisation of a
  // local static is thread safe, which matters because the stub's handler threads call this
  // function as well as the test body.
  static const std::string bytes = [] {
    // The process id in the name keeps test processes that run side by side from writing to one
    // file.
    const fs::path file = fs::temp_directory_path() / fmt::format("vantor-direct-video-{}.mp4", ::getpid());
    platform::process::ProcessOptions options;
    // -y replaces a file left behind under the same name, -nostdin keeps ffmpeg off the input of
    // the test run, and "-v error" limits stderr_text to what is worth printing when the run
    // fails.
    options.argv = {"ffmpeg", "-v",      "error", "-nostdin", "-y",     "-f", "lavfi", "-i",
                    "testsrc=size=160x90:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", file.string()};
    auto made = platform::process::run_process(options);
    // This has to be EXPECT: the ASSERT macros return without a value, which a lambda returning a
    // string cannot do. After a failure the code goes on and returns whatever could be read,
    // possibly an empty string.
    EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    fs::remove(file);
    return content;
  }();
  return bytes;
}

// A video provider on 127.0.0.1. Each submission is answered by `reply(n)` (n from 1);
// "/files/<name>" serves the clip, "/missing" answers 404 and "/to-local" redirects to a
// local file URL.
class DirectVideoProviderStub {
 public:
  using Reply = std::function<Json(int submission, const std::string& base_url)>;
  // The handlers capture this and are registered before start(), so no request can arrive while a
  // route is still absent.
  explicit DirectVideoProviderStub(Reply reply) : reply_(std::move(reply)) {
    // With a count of 1 each connection is closed after one request, so no server thread is left
    // waiting on an idle connection when the stub stops.
    stub_.server().set_keep_alive_max_count(1);
    // endpoint() ends in /v1, so a client must append /videos/generations/async to reach this
    // route.
    stub_.server().Post(R"(/v1/videos/generations/async)", [this](const httplib::Request& req, httplib::Response& res) {
      int submission = 0;
      {
        std::lock_guard hold(guard_);
        // Parsing without exceptions turns a malformed body into a discarded value that is still
        // stored. bodies_ and authorizations_ therefore stay the same length, and index n - 1 in
        // both belongs to submission n.
        bodies_.push_back(Json::parse(req.body, nullptr, false));
        // An absent header reads as an empty string, which is how a test sees that no key was
        // sent.
        authorizations_.push_back(req.get_header_value("Authorization"));
        submission = static_cast<int>(bodies_.size());
      }
      // The reply function runs after the lock is released, so it may be slow or call the stub's
      // own accessors without blocking on guard_.
      res.set_content(reply_(submission, stub_.base_url()).dump(), "application/json");
    });
    stub_.server().Get(R"(/files/.*)", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard hold(guard_);
        ++downloads_;
      }
      res.set_content(direct_video_clip_bytes(), "video/mp4");
    });
    stub_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>gone</html>", "text/html");
    });
    stub_.server().Get("/to-local", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    stub_.start();
  }
  std::string endpoint() const { return stub_.base_url() + "/v1"; }
  std::string base_url() const { return stub_.base_url(); }
  // Returns a copy made under the lock, so a test can go through it while handler threads may
  // still be appending.
  std::vector<Json> bodies() {
    std::lock_guard hold(guard_);
    return bodies_;
  }
  std::vector<std::string> authorizations() {
    std::lock_guard hold(guard_);
    return authorizations_;
  }
  int downloads() {
    std::lock_guard hold(guard_);
    return downloads_;
  }

 private:
  Reply reply_;
  std::mutex guard_;
  std::vector<Json> bodies_;
  std::vector<std::string> authorizations_;
  int downloads_ = 0;
  testing::StubServer stub_;  // stops first, before what its handlers use goes
};

// Ignores the submission number and the base URL: each submission gets the same clip as base64, so
// a test using this reply expects no download.
Json direct_video_inline_reply(int, const std::string&) {
  return Json{{"data", Json::array({Json{{"b64_json", encode_base64(direct_video_clip_bytes())}}})}};
}

// An app world whose stored settings point at the stub. With nullopt none of the three video
// settings is written, which gives the unconfigured case.
struct DirectVideoWorld : knowledge::IngestAppWorld {
  explicit DirectVideoWorld(std::optional<std::string> endpoint) {
    EXPECT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) {
      if (endpoint) {
        store.settings["video_endpoint"] = *endpoint;
        store.settings["video_model"] = "stub-video";
        store.settings["video_api_key"] = "stored-video-key";
      }
    }));
  }
  fs::path generated() const { return media() / "generated"; }
  std::vector<std::string> generated_files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // A folder that was never created counts as holding no files, so tests can check that nothing
    // was written without directory_iterator throwing.
    if (!fs::exists(generated(), ignored)) return names;
    for (const auto& entry : fs::directory_iterator(generated())) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make results
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The partial tool output lines sent to the front end, in order.
  std::vector<std::string> progress_lines() const {
    std::vector<std::string> lines;
    for (const Json& envelope : events->payloads_of("runtime:event")) {
      // Events of other types are passed over first, because the next line relies on the nested
      // output path being there.
      if (envelope.value("eventType", "") != "runtime:tool-update") continue;
      lines.push_back(envelope["payload"]["output"]["content"].get<std::string>());
    }
    return lines;
  }
  std::size_t stored_asset_count() const {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store.media_assets.size(); }).value();
  }
};

std::string direct_video_file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DirectVideoRequestRules, CountLabelAndTitle) {
  struct CountCase {
    Json payload;
    std::int64_t count;
  };
  // Integers are held to the range 1 to 4, so -2 gives 1 and 9 gives 4. A fraction or a string is
  // not converted and gives 1. The last case is the largest unsigned 64-bit number, which does not
  // fit the signed result; it must give 1, not the upper limit of 4.
  for (const CountCase& c : {CountCase{Json::object(), 1}, CountCase{{{"count", 0}}, 1}, CountCase{{{"count", -2}}, 1},
                             CountCase{{{"count", 1.5}}, 1}, CountCase{{{"count", "3"}}, 1},
                             CountCase{{{"count", 3}}, 3}, CountCase{{{"count", 9}}, 4},
                             CountCase{Json::parse("{\"count\": 18446744073709551615}"), 1}}) {
    EXPECT_EQ(direct_video_count(c.payload), c.count) << c.payload.dump();
  }
  // A lone video gets a label without numbers; as soon as there are several, the label carries
  // position and total.
  EXPECT_EQ(direct_video_item_label(1, 1), "视频任务");
  EXPECT_EQ(direct_video_item_label(3, 4), "第 3/4 个视频");

  const std::string prompt40 = "a slow pan across a quiet harbour at dawn";
  EXPECT_EQ(direct_video_item_title(std::string("Trailer"), prompt40, 2, 2), "Trailer 2");
  // Without a title the prompt is cut to 24 characters, ending inside "quiet", and the position is
  // added because the total is 2.
  EXPECT_EQ(direct_video_item_title(std::nullopt, prompt40, 1, 2), "a slow pan across a quie 1");
  // The cut counts characters and not bytes: 24 characters here take 72 bytes in UTF-8, and a cut
  // by bytes could split one. With a total of 1 no number is added.
  EXPECT_EQ(direct_video_item_title(std::nullopt, std::string("港口的清晨，镜头缓慢平移，海鸥掠过水面，远处的灯塔亮着最后一盏灯"), 1, 1),
            "港口的清晨，镜头缓慢平移，海鸥掠过水面，远处的灯");
  // A number alone is not a title, so with neither title nor prompt the result is empty even for a
  // total of 3.
  EXPECT_EQ(direct_video_item_title(std::nullopt, std::nullopt, 1, 3), std::nullopt);
}

// Follows one call from payload to result for a provider that answers with the video data itself:
// the result fields, both files, the request sent and the progress lines.
TEST(DirectVideoGeneration, InlineVideosBecomeFilesRecordsAndProgress) {
  DirectVideoProviderStub provider(direct_video_inline_reply);
  DirectVideoWorld world(provider.endpoint());
  const Json payload = {{"count", 2},
                        {"title", " Trailer "},
                        {"prompt", "harbour at dawn"},
                        {"projectId", "p-1"},
                        {"aspectRatio", "16:9"},
                        {"durationSeconds", 7.5},
                        {"toolName", "video"},
                        {"toolCallId", "call-9"},
                        {"runtimeBypass", true}};
  ::testing::internal::CaptureStderr();
  auto result = generate_videos_direct(*world.app, *world.state, payload);
  // The capture ends before the ASSERT below, which would leave the test with stderr still
  // redirected if the call failed.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  ASSERT_EQ(result->assets.size(), 2u);
  EXPECT_EQ(result->title, "Trailer");
  EXPECT_EQ(result->prompt, "harbour at dawn");
  EXPECT_EQ(result->project_id, "p-1");
  EXPECT_TRUE(result->used_configured_endpoint);
  // The pattern below would accept the same id twice, so the ids are also collected in a set that
  // must end up with two entries.
  std::set<std::string> ids;
  for (std::size_t n = 1; n <= 2; ++n) {
    const store::MediaAssetRecord& asset = result->assets[n - 1];
    ids.insert(asset.id);
    EXPECT_TRUE(std::regex_match(asset.id, std::regex("media-[0-9]+"))) << asset.id;
    // The number after the stamp is the video's position in the call, so the first file ends in
    // -1.mp4 and the second in -2.mp4.
    EXPECT_TRUE(std::regex_match(*asset.relative_path,
                                 std::regex("generated/media-[0-9]+-" + std::to_string(n) + "\\.mp4")))
        << *asset.relative_path;
    EXPECT_EQ(direct_video_file_bytes(world.media() / *asset.relative_path), direct_video_clip_bytes());
    EXPECT_EQ(asset.title, "Trailer " + std::to_string(n));
    EXPECT_EQ(asset.source, "generated");
    EXPECT_EQ(asset.mime_type, "video/mp4");
    EXPECT_EQ(asset.project_id, "p-1");
    EXPECT_EQ(asset.aspect_ratio, "16:9");
    EXPECT_EQ(asset.model, std::nullopt);  // only a model the payload names is recorded
    EXPECT_EQ(asset.content_hash->size(), 64u);
    EXPECT_TRUE(asset.preview_url->starts_with("file:///"));
    ASSERT_TRUE(asset.thumbnail_url) << "poster frame";
    EXPECT_TRUE(asset.exists);
    EXPECT_TRUE(asset.created_at.ends_with("Z")) << asset.created_at;
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(world.stored_asset_count(), 0u);  // recording is the channel's step

  // The provider got the payload as the request body, with the resolved model and key.
  const auto bodies = provider.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["model"], "stub-video");
  EXPECT_EQ(bodies[0]["prompt"], "harbour at dawn");
  EXPECT_EQ(provider.authorizations()[0], "Bearer stored-video-key");
  EXPECT_EQ(provider.downloads(), 0);

  const auto lines = world.progress_lines();
  // ASSERT is needed because indexes 0 to 4 are read next.
  ASSERT_GE(lines.size(), 5u);
  // The payload asked for 7.5 seconds, yet the line reports 5s: the fractional value is neither
  // passed on nor rounded to a neighbour.
  EXPECT_EQ(lines[0], "第 1/2 个视频：开始请求 provider，mode=text-to-video，model=stub-video，duration=5s，referenceImages=0。");
  EXPECT_EQ(lines[1], "第 1/2 个视频：create_response task_id=<missing>");
  EXPECT_TRUE(lines[2].starts_with("第 1/2 个视频：create_response body={\"data\":[{\"b64_json\":")) << lines[2];
  EXPECT_EQ(lines[3], "第 1/2 个视频：provider 已直接返回视频数据，正在写入媒体库。");
  EXPECT_TRUE(lines[4].starts_with("第 1/2 个视频：已写入媒体库 " + world.generated().string())) << lines[4];
  // Finding the prefix with rfind at position 0 is a starts-with test; the last line must report
  // the second video as stored.
  EXPECT_EQ(lines.back().rfind("第 2/2 个视频：已写入媒体库 ", 0), 0u) << lines.back();
  // Progress goes to stderr as well as to the front end, there with a [video-gen] prefix.
  EXPECT_NE(printed.find("[video-gen] 第 2/2 个视频：开始请求 provider"), std::string::npos) << printed;
}

// The reply has a task id and also a finished address, so the call must go straight to the
// download. The stub has no route for asking about a task.
TEST(DirectVideoGeneration, VideoAddressesAreDownloadedAndATaskReplyIsDescribed) {
  DirectVideoProviderStub provider([](int n, const std::string& base) {
    return Json{{"task_id", fmt::format("task-{}", n)},
                {"status", "SUCCEEDED"},
                {"video_url", base + "/files/clip.mp4"}};
  });
  DirectVideoWorld world(provider.endpoint());
  // No count, title or prompt is given: one video is made, its label has no numbers and its record
  // has no title. The model named here takes precedence over the stored one and is recorded on the
  // asset.
  const Json payload = {{"model", "payload-model"}, {"referenceImages", Json::array()}, {"toolCallId", "c"}};
  auto result = generate_videos_direct(*world.app, *world.state, payload);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->assets.size(), 1u);
  EXPECT_EQ(result->assets[0].model, "payload-model");
  EXPECT_EQ(result->assets[0].title, std::nullopt);
  EXPECT_EQ(provider.bodies()[0]["model"], "payload-model");
  EXPECT_EQ(provider.downloads(), 1);
  EXPECT_EQ(direct_video_file_bytes(world.media() / *result->assets[0].relative_path), direct_video_clip_bytes());
  const auto lines = world.progress_lines();
  // The lines are searched for at any position. The status is expected in lower case although the
  // provider sent SUCCEEDED.
  for (const std::string& expected :
       {std::string("视频任务：create_response task_id[task_id]=task-1"),
        std::string("视频任务：create_response api_status[status]=succeeded"),
        std::string("视频任务：provider 已直接返回视频地址，跳过轮询。"), std::string("视频任务：任务已完成，开始下载视频结果。")}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

TEST(DirectVideoGeneration, FailuresEndTheCallAndKeepEarlierFiles) {
  // The second of three videos cannot be downloaded: earlier files stay, nothing more.
  DirectVideoProviderStub broken([](int n, const std::string& base) {
    return Json{{"video_url", base + (n == 2 ? "/missing" : "/files/ok.mp4")}};
  });
  DirectVideoWorld world(broken.endpoint());
  auto result = generate_videos_direct(*world.app, *world.state, Json{{"count", 3}, {"toolCallId", "c"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("HTTP 404 ")) << result.error();
  // Videos are submitted one after another, so the failure of the second means the third is never
  // asked for.
  EXPECT_EQ(broken.bodies().size(), 2u);
  const auto files = world.generated_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with("-1.mp4")) << files[0];
  const auto lines = world.progress_lines();
  ASSERT_FALSE(lines.empty());
  // The last progress line is the label of the failing video followed by the same message the
  // caller gets.
  EXPECT_EQ(lines.back(), "第 2/3 个视频：下载生成结果失败：" + result.error().message());

  // A provider address that redirects to a local file is never read.
  DirectVideoProviderStub to_local([](int, const std::string& base) { return Json{{"video_url", base + "/to-local"}}; });
  DirectVideoWorld local_world(to_local.endpoint());
  auto refused = generate_videos_direct(*local_world.app, *local_world.state, Json::object());
  ASSERT_FALSE(refused);
  // The address in the reply is itself http, so this message shows that the scheme is checked
  // again on the redirect target.
  EXPECT_TRUE(refused.error().message().starts_with("媒体地址只接受 http 或 https")) << refused.error();
  EXPECT_TRUE(local_world.generated_files().empty());

  // Without a configured provider nothing is asked or written, placeholders or not.
  DirectVideoWorld unconfigured(std::nullopt);
  auto missing = generate_videos_direct(*unconfigured.app, *unconfigured.state,
                                        Json{{"allowPlaceholderFallback", true}, {"prompt", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "video generation requires a configured video provider");
  EXPECT_TRUE(unconfigured.generated_files().empty());
}

// The settings point at one stub with its key while the payload names the other. A key from the
// settings must stay with the endpoint from the settings, so the first call goes out with no key
// and the second with the payload's own.
TEST(DirectVideoGeneration, APayloadEndpointNeverReceivesTheStoredKey) {
  DirectVideoProviderStub stored(direct_video_inline_reply);
  DirectVideoProviderStub named(direct_video_inline_reply);
  DirectVideoWorld world(stored.endpoint());
  ASSERT_TRUE(generate_videos_direct(*world.app, *world.state, Json{{"baseURL", named.endpoint()}}));
  ASSERT_TRUE(generate_videos_direct(*world.app, *world.state,
                                     Json{{"baseURL", named.endpoint()}, {"apiKey", "payload-key"}}));
  EXPECT_TRUE(stored.bodies().empty());
  // The empty first entry stands for a request without an Authorization header.
  EXPECT_EQ(named.authorizations(), (std::vector<std::string>{"", "Bearer payload-key"}));
}

TEST(DirectVideoGeneration, TakenFileNamesAreSkippedNotOverwritten) {
  DirectVideoProviderStub provider(direct_video_inline_reply);
  DirectVideoWorld world(provider.endpoint());
  fs::create_directories(world.generated());
  const fs::path outside = world.home.root() / "outside.bin";
  std::ofstream(outside) << "keep";
  // The next names this process would make, already taken by files and a link.
  const std::int64_t next = unique_ms() + 1;
  // Twelve stamps in a row are taken, so a call that starts a few milliseconds later still meets a
  // taken name. Only names ending in -1 are blocked, which affects the first video of the call.
  for (std::int64_t ms = next; ms < next + 12; ++ms) {
    const fs::path taken = world.generated() / fmt::format("media-{}-1.mp4", ms);
    // The first name is a link to a file outside the media folder. Opening it for an ordinary
    // write would follow the link and replace the contents of outside.bin.
    if (ms == next) {
      fs::create_symlink(outside, taken);
    } else {
      std::ofstream(taken) << "taken";
    }
  }
  auto result = generate_videos_direct(*world.app, *world.state, Json{{"count", 4}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(direct_video_file_bytes(outside), "keep");
  std::set<std::string> paths;
  for (const store::MediaAssetRecord& asset : result->assets) {
    paths.insert(*asset.relative_path);
    EXPECT_EQ(direct_video_file_bytes(world.media() / *asset.relative_path), direct_video_clip_bytes());
  }
  EXPECT_EQ(paths.size(), 4u);
  // Starts at next + 1 because the name at next is the link, whose target was checked above.
  for (std::int64_t ms = next + 1; ms < next + 12; ++ms) {
    EXPECT_EQ(direct_video_file_bytes(world.generated() / fmt::format("media-{}-1.mp4", ms)), "taken");
  }
}

}  // namespace
}  // namespace vantor::commands::generation
