#include "chat_attachments/channels.h"

#include <mutex>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat_attachments/attachment_fixture.h"
#include "base/base64.h"
#include "chat_attachments/registry.h"
#include "chat_attachments/staging.h"
#include "commands/chat/chat_attachments.h"
#include "platform/process.h"
#include "support/stub_server.h"
#include "library/media_catalog.h"

namespace vantor::chat_attachments {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class ChatAttachmentChannelsAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
  }
};
[[maybe_unused]] ::testing::Environment* const kChatAttachmentChannelsAccesses =
    ::testing::AddGlobalTestEnvironment(new ChatAttachmentChannelsAccesses);
namespace {

namespace fs = std::filesystem;
using testing::AttachmentWorld;

// A transcription service on loopback that answers every request with one reply and
// keeps what it was sent.
class TranscriptionStub {
 public:
  explicit TranscriptionStub(std::string reply) {
    // One request per connection, so stopping the server never waits out a kept-alive one.
    server_.server().set_keep_alive_max_count(1);
    server_.server().Post("/audio/transcriptions", [this, reply](const httplib::Request& request,
                                                                 httplib::Response& response) {
      std::lock_guard guard(mutex_);
      uploads_.push_back(request.get_file_value("file"));
      response.set_content(reply, "application/json");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url(); }
  std::vector<httplib::MultipartFormData> uploads() {
    std::lock_guard guard(mutex_);
    return uploads_;
  }

 private:
  testing::StubServer server_;
  std::mutex mutex_;
  std::vector<httplib::MultipartFormData> uploads_;
};

// The operations as their channels call them: the payload read into its request first.
Result<Json> transcribe(AppState& state, const Json& payload) {
  auto request = read_transcribe_audio_request(payload);
  if (!request) return fail(std::move(request.error()));
  return transcribe_chat_audio(state, *request);
}

Result<Json> inline_attachment(AttachmentWorld& world, const Json& payload) {
  auto request = read_inline_attachment_request(payload);
  if (!request) return fail(std::move(request.error()));
  return create_inline_chat_attachment(world.app(), world.state(), *request);
}

Result<Json> video_thumbnail(AttachmentWorld& world, const Json& payload) {
  auto request = read_video_thumbnail_request(payload);
  if (!request) return fail(std::move(request.error()));
  return create_chat_video_thumbnail(world.app(), world.state(), *request);
}

Json transcription_settings(const std::string& endpoint) {
  return Json{{"transcription_endpoint", endpoint}, {"transcription_model", "whisper-1"}};
}

TEST(ChatTranscription, AnswersTheTrimmedTextAndKeepsTheUploadInsideTmp) {
  TranscriptionStub service(R"({"text": "  你好，世界  "})");
  AttachmentWorld world(transcription_settings(service.endpoint()));
  const fs::path bystander = AttachmentWorld::write(world.store_tmp().parent_path() / "x", "keep");

  const Json payload{{"audioBase64", encode_base64("voice bytes")}, {"fileName", "../x"}, {"mimeType", "audio/ogg"}};
  Result<Json> answer = transcribe(world.state(), payload);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json({{"success", true}, {"text", "你好，世界"}}));

  const auto uploads = service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].content, "voice bytes");
  EXPECT_EQ(uploads[0].content_type, "audio/ogg");
  EXPECT_TRUE(std::regex_match(uploads[0].filename, std::regex(R"(\d+-\.\._x)"))) << uploads[0].filename;
  EXPECT_EQ(AttachmentWorld::read(bystander), "keep");
  EXPECT_TRUE(fs::is_empty(world.store_tmp())) << "the voice file is removed after the attempt";
}

TEST(ChatTranscription, UnreachableServiceIsUnavailableWithADiagnostic) {
  AttachmentWorld world(transcription_settings("http://127.0.0.1:1"));
  Result<Json> answer = transcribe(world.state(), Json{{"audioBase64", encode_base64("abc")}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], false);
  EXPECT_EQ((*answer)["reason"], "transcription_unavailable");
  EXPECT_EQ((*answer)["error"], "音频已接收，但当前转写接口不可用");
  const std::string diagnostic = (*answer)["diagnostic"];
  EXPECT_TRUE(diagnostic.starts_with("mime=audio/webm, bytes=3, source_error=")) << diagnostic;
  EXPECT_TRUE(fs::is_empty(world.store_tmp()));
}

TEST(ChatTranscription, MissingAudioOrServiceAreAnswersNotErrors) {
  AttachmentWorld unconfigured;
  EXPECT_EQ(*transcribe(unconfigured.state(), Json::object()),
            Json({{"error", "缺少音频内容"}, {"success", false}}));
  EXPECT_EQ(*transcribe(unconfigured.state(), Json{{"audioBase64", "YQ=="}}),
            Json({{"error", "未配置音频转写服务，请先在设置中填写 transcription endpoint/model。"}, {"success", false}}));
  EXPECT_EQ(chat_transcription_failure_answer("boom"),
            Json({{"error", "boom"}, {"reason", "transcription_failed"}, {"success", false}}));
  // The service's own failure is told apart by its kind, not by how it reads.
  EXPECT_EQ(chat_transcription_failure_answer(Error(" mime=audio/webm ", ErrorKind::outside_failure)),
            Json({{"diagnostic", "mime=audio/webm"},
                  {"error", "音频已接收，但当前转写接口不可用"},
                  {"reason", "transcription_unavailable"},
                  {"success", false}}));
}

TEST(ChatInlineAttachment, WritesIntoTmpAndStagesNonMediaFiles) {
  AttachmentWorld world;
  const std::string data_url = "data:text/plain;base64," + encode_base64("pasted text");
  Result<Json> answer = inline_attachment(world, Json{{"dataUrl", data_url}, {"fileName", "../n:1.txt"}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& attachment = (*answer)["attachment"];
  const fs::path written = attachment["originalAbsolutePath"].get<std::string>();
  EXPECT_EQ(written.parent_path(), world.store_tmp() / "chat-inline-attachments");
  EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex(R"(\d+-\.\._n_1\.txt)")));
  EXPECT_EQ(attachment["processingStrategy"], "workspace-tool");
  EXPECT_EQ(AttachmentWorld::read(world.workspace() / attachment["workspaceRelativePath"].get<std::string>()),
            "pasted text");
  EXPECT_EQ(load_chat_attachment_registry(world.state()).size(), 1u);

  EXPECT_EQ(inline_attachment(world, Json::object()).error().message(), "缺少 dataUrl");
  EXPECT_EQ(inline_attachment(world, Json{{"dataUrl", "data:x;base64,@@"}}).error().message(),
            "base64 decode failed: Invalid symbol 64, offset 0.");
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(world.store_tmp() / "chat-inline-attachments")) ++left;
  EXPECT_EQ(left, 1u) << "a payload that cannot be decoded leaves no file behind";
}

TEST(ChatInlineAttachment, ImageGoesToTheMediaLibraryWithoutStaging) {
  AttachmentWorld world;
  const std::string data_url = "data:image/png;base64," + encode_base64("\x89PNG pixels");
  Result<Json> answer = inline_attachment(world, Json{{"dataUrl", data_url}, {"fileName", "  "}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& attachment = (*answer)["attachment"];
  EXPECT_TRUE(std::regex_match(attachment["name"].get<std::string>(), std::regex(R"(\d+-inline-image-\d+\.png)")));
  EXPECT_EQ(attachment["mediaSource"], "chat-upload");
  EXPECT_TRUE(attachment["workspaceRelativePath"].get<std::string>().starts_with("media/imports/chat-attachments/"));
  EXPECT_EQ(attachment["processingStrategy"], "media-tool");
  const fs::path stored = attachment["absolutePath"].get<std::string>();
  EXPECT_EQ(stored.parent_path(), world.workspace() / "media" / "imports" / "chat-attachments");
  EXPECT_EQ(AttachmentWorld::read(stored), "\x89PNG pixels");
  for (const auto& entry : fs::directory_iterator(world.staging())) {
    EXPECT_EQ(entry.path().filename(), "registry.json") << "an imported image is not staged";
  }
  EXPECT_TRUE(world.events().wait_for("knowledge:changed", std::chrono::milliseconds(0)));
}

TEST(ChatVideoThumbnail, PosterFrameFromFfmpeg) {
  AttachmentWorld world;
  const fs::path video = world.outside() / "clip.mp4";
  fs::create_directories(video.parent_path());
  platform::process::ProcessOptions make;
  make.argv = {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=d=1:s=320x240",
               "-pix_fmt", "yuv420p", video.string()};
  make.timeout = std::chrono::seconds(60);
  auto made = platform::process::run_process(make);
  if (!made || !made->status.success()) GTEST_SKIP() << "ffmpeg is not available";

  Result<Json> answer = video_thumbnail(world, Json{{"source", "file://" + video.string()}, {"path", "  "}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string url = (*answer)["thumbnailUrl"];
  EXPECT_EQ((*answer)["thumbnailDataUrl"], url);
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(file://.*/ws/media/thumbnails/[0-9a-f]{16}\.jpg)"))) << url;

  EXPECT_EQ(fs::directory_iterator(world.workspace() / "media" / "thumbnails")->path().extension(), ".jpg");
  std::size_t thumbnails = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(world.workspace() / "media" / "thumbnails")) {
    ++thumbnails;
  }
  EXPECT_EQ(thumbnails, 1u) << "no partial frame is left beside the poster";

  // A video attachment is used where it lies and carries the same poster.
  Result<Json> attachment = create_chat_attachment_for_path(world.app(), world.state(), video);
  ASSERT_TRUE(attachment) << attachment.error();
  EXPECT_EQ((*attachment)["processingStrategy"], "media-tool");
  EXPECT_EQ((*attachment)["toolPath"], video.string());
  EXPECT_EQ((*attachment)["storageMode"], "absolute");
  EXPECT_EQ((*attachment)["thumbnailUrl"], url);
  EXPECT_EQ((*attachment)["capabilities"]["videoEdit"], true);

  EXPECT_EQ(video_thumbnail(world, Json::object()).error().message(), "缺少视频路径");
  const fs::path text = AttachmentWorld::write(world.outside() / "not-video.txt", "x");
  EXPECT_EQ(video_thumbnail(world, Json{{"path", text.string()}}).error().message(),
            "无法生成视频封面: " + text.string());
}

TEST(ChatAttachmentChannels, RouteAndRefuseAgentPathAttachments) {
  AttachmentWorld world;
  const fs::path file = AttachmentWorld::write(world.outside() / "a.txt", "a");
  const Json payload{{"path", file.string()}};
  using commands::ChannelCall;
  using commands::ChannelCaller;
  using commands::kNeedsTheUser;
  using commands::chat_attachments::handle_chat_attachment_channel;
  auto refused = handle_chat_attachment_channel(world.app(), world.state(),
                                                ChannelCall("chat:create-path-attachment", payload, ChannelCaller::agent));
  ASSERT_TRUE(refused.is_error());
  EXPECT_EQ(refused.error_text(), kNeedsTheUser);
  auto created = handle_chat_attachment_channel(
      world.app(), world.state(), ChannelCall("chat:create-path-attachment", payload, ChannelCaller::front_end));
  ASSERT_TRUE(created.is_value()) << created.error_text();
  EXPECT_EQ(created.json()["success"], true);
  auto missing = handle_chat_attachment_channel(
      world.app(), world.state(), ChannelCall("chat:create-path-attachment", Json::object(), ChannelCaller::front_end));
  EXPECT_EQ(missing.error_text(), "缺少文件路径");
  auto discarded = handle_chat_attachment_channel(
      world.app(), world.state(),
      ChannelCall("chat:discard-attachments", Json{{"attachments", Json::array({created.json()["attachment"]})}},
                  ChannelCaller::agent));
  EXPECT_EQ(discarded.json(), Json({{"success", true}}));
  EXPECT_EQ(load_chat_attachment_registry(world.state())[0]["lifecycle"], "deleted");
  EXPECT_TRUE(handle_chat_attachment_channel(world.app(), world.state(),
                                             ChannelCall("chat:Discard-attachments", Json(), ChannelCaller::front_end))
                  .is_not_mine());
}

}  // namespace
}  // namespace vantor::chat_attachments
