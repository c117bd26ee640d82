/*
 * Sends files through upload_official_temp_file to a local HTTP server and checks the request that
 * arrives, the JSON handed back and the trace lines in the debug log. UploadCloudStub queues the
 * answers and records the requests, while UploadWorld points the store at that server, signs in
 * through the settings and writes the files to send. Answers have to be queued before the upload
 * that should receive them. The queue and the record are used by both the server's threads and the
 * test thread, so one mutex guards them. The last test checks the content type guess and the
 * shortening of response bodies without a server.
 */
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "commands/media_jobs/temp_upload.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "support/stub_server.h"

namespace vantor::commands::media_jobs {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUploadPath = "/vantor/v1/upload/file-buffer";
constexpr const char* kUploadToken = "at-UPLOAD-SECRET";

// One form part as the cloud stand-in received it.
struct UploadPart {
  std::string filename;
  // Empty when the part arrived without a type of its own; the second-attempt test relies on
  // telling that apart from a filled one.
  std::string content_type;
  std::string content;
};

// One request as it arrived. The authorization text is empty when the header is absent, and a part
// name that occurs twice keeps the part stored last.
struct ReceivedUpload {
  std::string authorization;
  std::map<std::string, UploadPart> parts;
};

// Plays the cloud service's upload route: answers from a queue (the last answer
// repeats) and records every request's parts.
class UploadCloudStub {
 public:
  UploadCloudStub() {
    server_.server().Post(kUploadPath, [this](const httplib::Request& request, httplib::Response& response) {
      // The handler runs on a server thread while the test may be calling reply() or received(),
      // so the lock covers the whole exchange.
      std::lock_guard hold(guard_);
      ReceivedUpload received{request.get_header_value("Authorization"), {}};
      for (const auto& [name, file] : request.files) {
        received.parts[name] = UploadPart{file.filename, file.content_type, file.content};
      }
      // The request is recorded before an answer is chosen, so attempts that get an error status
      // are counted too.
      received_.push_back(std::move(received));
      // The pair is copied, because pop_front would destroy the element it came from. With {500,
      // 200} queued, the first request gets 500 and is popped; the second and later ones get 200,
      // which stays.
      const auto [status, body] = replies_.size() > 1 ? replies_.front() : replies_.back();
      if (replies_.size() > 1) replies_.pop_front();
      response.status = status;
      // Closed at once, so the stand-in stops without waiting out a kept-alive connection.
      response.set_header("Connection", "close");
      response.set_content(body, "application/json");
    });
    // The route is registered before the server starts, so no request can arrive without a
    // handler.
    server_.start();
  }
  // Replaces the whole queue, the default answer included. The new queue needs at least one entry,
  // since the handler reads its last element.
  void reply(std::deque<std::pair<int, std::string>> replies) {
    std::lock_guard hold(guard_);
    replies_ = std::move(replies);
  }
  // Returns a copy made under the lock, so a test can look through it while the server is still
  // running.
  std::vector<ReceivedUpload> received() {
    std::lock_guard hold(guard_);
    return received_;
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  testing::StubServer server_;
  std::mutex guard_;
  // The default answer nests the URL under data as file_url, the shape the first test expects to
  // be unpacked.
  std::deque<std::pair<int, std::string>> replies_{{200, R"({"success":true,"data":{"file_url":"https://f/x"}})"}};
  std::vector<ReceivedUpload> received_;
};

struct UploadWorld {
  knowledge::IngestAppWorld world;
  UploadCloudStub cloud;

  // Passing false leaves the session out of the settings, which is how the login refusal is
  // reached.
  explicit UploadWorld(bool signed_in = true) {
    const std::string base = cloud.base_url();
    (void)persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
      // The added slash checks that base and route are joined without doubling it, since the
      // server answers on exactly kUploadPath. The redirect test stores its base without the
      // slash, so both forms are used.
      store.settings["vantor_official_base_url"] = base + "/";
      store.settings["debug_log_enabled"] = true;
      // The session is stored as JSON text inside a string setting, not as a nested object.
      if (signed_in) store.settings["vantor_auth_session_json"] = std::string(R"({"accessToken":")") + kUploadToken + "\"}";
    });
  }
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path path = world.workspace / "up" / name;
    knowledge::IngestAppWorld::write(path, bytes);
    return path;
  }
  // Picks the upload lines out of the debug log and keeps their order, newest first. If the store
  // cannot be read the result is empty, so the tests' size assertions fail instead of indexing
  // into nothing.
  std::vector<std::string> upload_traces() const {
    auto logs = persistence::with_store(*world.state, [](const store::AppStore& store) { return store.debug_logs; });
    std::vector<std::string> lines;
    for (const std::string& line : logs.value_or(std::vector<std::string>{})) {
      if (line.find("[media-upload]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

TEST(MediaTempUpload, SendsTheFileWithTokenAndAnswersTheUrl) {
  UploadWorld w;
  // The upper-case extension must still be recognised as video/quicktime, while the file name is
  // sent with its case unchanged.
  const fs::path clip = w.file("clip.MOV", "movie");
  auto answer = upload_official_temp_file(*w.world.state, Json{{"path", clip.string()}}, ChannelCaller::front_end);
  ASSERT_TRUE(answer) << answer.error();
  // The URL is given under both fileUrl and url, and upload holds the inner data object, not the
  // whole response. The key prefix is the default, as the payload names none.
  EXPECT_EQ(*answer, (Json{{"success", true},
                           {"fileUrl", "https://f/x"},
                           {"url", "https://f/x"},
                           {"contentType", "video/quicktime"},
                           {"keyPrefix", "ai/digital-human"},
                           {"upload", {{"file_url", "https://f/x"}}}}));
  const auto received = w.cloud.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].authorization, std::string("Bearer ") + kUploadToken);
  EXPECT_EQ(received[0].parts.at("file").filename, "clip.MOV");
  EXPECT_EQ(received[0].parts.at("file").content_type, "video/quicktime");
  EXPECT_EQ(received[0].parts.at("file").content, "movie");
  EXPECT_EQ(received[0].parts.at("key_prefix").content, "ai/digital-human");
  EXPECT_EQ(received[0].parts.at("content_type").content, "video/quicktime");

  const auto traces = w.upload_traces();
  ASSERT_EQ(traces.size(), 2u);  // newest first
  EXPECT_NE(traces[1].find("[media-upload] start path=" + clip.string() +
                           " bytes=5 contentType=video/quicktime keyPrefix=ai/digital-human"),
            std::string::npos);
  EXPECT_NE(traces[0].find("[media-upload] done attempt=1 bytes=5 keyPrefix=ai/digital-human"), std::string::npos);
  // The access token must not turn up in any of the trace lines.
  for (const std::string& line : traces) EXPECT_EQ(line.find(kUploadToken), std::string::npos) << line;
}

TEST(MediaTempUpload, PayloadNamesAndAnUnparsableTypeAndASecondAttempt) {
  UploadWorld w;
  // The 500 forces a second attempt. The answer to that one has its URL at the top level and a
  // plain string in data, so the URL is taken from the top and upload holds the whole body.
  w.cloud.reply({{500, "busy"}, {200, R"({"url":"https://f/top","data":"x"})"}});
  const fs::path clip = w.file("a.tar.gz", "zz");
  // Uses the other spellings the payload may have, and gives a name and type that replace those
  // derived from a.tar.gz.
  auto answer = upload_official_temp_file(
      *w.world.state,
      Json{{"filePath", clip.string()}, {"filename", "b.mp4"}, {"content_type", "video"}, {"key_prefix", "k/p"}},
      ChannelCaller::front_end);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("fileUrl"), "https://f/top");
  EXPECT_EQ(answer->at("contentType"), "video");
  EXPECT_EQ(answer->at("upload"), (Json{{"url", "https://f/top"}, {"data", "x"}}));
  const auto received = w.cloud.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].parts.at("file").filename, "b.mp4");
  // "video" has no slash and so is no valid media type: the file part goes out without one, while
  // the separate content_type field still carries the text as given.
  EXPECT_EQ(received[1].parts.at("file").content_type, "");
  EXPECT_EQ(received[1].parts.at("content_type").content, "video");
  EXPECT_EQ(received[1].parts.at("key_prefix").content, "k/p");
  const auto traces = w.upload_traces();
  // Newest first: index 0 is the successful second attempt, index 1 the failed first one, and
  // index 2 the line before both attempts.
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_NE(traces[1].find("[media-upload] failed attempt=1 bytes=2 keyPrefix=k/p error=official media upload "
                           "failed (500): busy"),
            std::string::npos);
  EXPECT_NE(traces[0].find("done attempt=2"), std::string::npos);
}

TEST(MediaTempUpload, RefusalsAndFailedAnswers) {
  const std::string long_body(600, 'e');
  struct Case {
    const char* name;
    std::deque<std::pair<int, std::string>> replies;
    std::string error;
    std::size_t requests;
  };
  // A bad status or a body that is not JSON is tried twice, with the single queued answer
  // repeating. Valid JSON without a URL is final after one request. In the first case the 600
  // letters lose their surrounding spaces and are then cut to 500 plus three dots.
  for (const auto& c : std::vector<Case>{
           {"status twice", {{502, "  " + long_body + "  "}}, "official media upload failed (502): " +
                                                                    std::string(500, 'e') + "...", 2},
           {"empty error body", {{403, " "}}, "official media upload failed (403): <empty response>", 2},
           {"not JSON", {{200, "<html>"}},
            "official media upload returned invalid JSON (200): expected value at line 1 column 1: <html>", 2},
           {"no URL", {{200, R"({"data":"plain","success":true})"}},
            R"(official media upload response missing file_url: {"data":"plain","success":true})", 1},
       }) {
    // A new world for each case starts the request count at zero.
    UploadWorld w;
    w.cloud.reply(c.replies);
    const fs::path clip = w.file("c.mp4", "x");
    auto answer = upload_official_temp_file(*w.world.state, Json{{"path", clip.string()}}, ChannelCaller::front_end);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message(), c.error) << c.name;
    EXPECT_EQ(w.cloud.received().size(), c.requests) << c.name;
  }
}

TEST(MediaTempUpload, ChecksBeforeSending) {
  UploadWorld w;
  const fs::path clip = w.file("c.mp4", "x");
  const fs::path empty = w.file("e.mp4", "");
  const fs::path limit = w.file("limit.mp4", "");
  // Resizing gives the file its length without writing the content: this one is exactly at the
  // limit of 104857600 bytes, and the next is one byte over.
  fs::resize_file(limit, kMaxUploadBytes);
  const fs::path big = w.file("big.mp4", "");
  fs::resize_file(big, kMaxUploadBytes + 1);
  struct Case {
    Json payload;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{{"path", "  "}, {"sourcePath", " "}}, "generation:upload-temp-file requires path"},
           {{{"path", "  "}, {"sourcePath", 3}}, "generation:upload-temp-file requires path"},
           {{{"sourcePath", "file://" + clip.string()}}, "file does not exist: file://" + clip.string()},
           {{{"path", w.world.workspace.string()}}, "file does not exist: " + w.world.workspace.string()},
           {{{"path", empty.string()}}, "upload file is empty"},
           {{{"path", big.string()}}, "upload file is too large: 104857601 bytes exceeds 104857600 bytes"},
       }) {
    auto answer = upload_official_temp_file(*w.world.state, c.payload, ChannelCaller::front_end);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_EQ(answer.error().message(), c.error);
  }
  // The file of exactly the maximum size is answered with the missing login, not with a size
  // error. It lies in the first world's workspace and is reached by its full path.
  UploadWorld signed_out(false);
  auto answer =
      upload_official_temp_file(*signed_out.world.state, Json{{"path", limit.string()}}, ChannelCaller::front_end);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "official account login is required before uploading media");
  // Every refusal above must come before anything is sent, so neither server may have seen a
  // request.
  EXPECT_TRUE(w.cloud.received().empty());
  EXPECT_TRUE(signed_out.cloud.received().empty());
}

TEST(MediaTempUpload, RedirectKeepsTheTokenAtTheServiceHost) {
  UploadWorld w;
  // Receives the upload after the redirect. The handler below refers to it, so it is declared
  // before the redirecting server and outlives it.
  UploadCloudStub elsewhere;
  testing::StubServer redirecting;
  redirecting.server().Post(kUploadPath, [&](const httplib::Request&, httplib::Response& response) {
    // Status 307 keeps the method and the body, so the form has to be posted again in full at the
    // new place.
    response.status = 307;
    response.set_header("Connection", "close");
    response.set_header("Location", elsewhere.base_url() + kUploadPath);
  });
  redirecting.start();
  (void)persistence::with_store_mut(*w.world.state, [&](store::AppStore& store) {
    // Replaces the base URL set by UploadWorld, so the upload first reaches the redirecting
    // server.
    store.settings["vantor_official_base_url"] = redirecting.base_url();
  });
  const fs::path clip = w.file("c.wav", "x");
  auto answer = upload_official_temp_file(*w.world.state, Json{{"path", clip.string()}}, ChannelCaller::front_end);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(elsewhere.received().size(), 1u);
  // The form arrives complete, but the bearer token is left out once the request goes to a
  // different server.
  EXPECT_EQ(elsewhere.received()[0].authorization, "");
  EXPECT_EQ(elsewhere.received()[0].parts.at("file").content_type, "audio/wav");
}

TEST(MediaTempUpload, ContentTypeGuessAndBodyExcerpt) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Case is ignored and the last extension alone counts, so a.tar.gz is judged by gz. An unknown
  // or absent extension, or one that is not valid UTF-8, falls back to application/octet-stream.
  for (const auto& c : std::vector<Case>{{"a.MP4", "video/mp4"},
                                         {"a.m4v", "video/mp4"},
                                         {"a.Mov", "video/quicktime"},
                                         {"a.mkv", "video/x-matroska"},
                                         {"a.webm", "video/webm"},
                                         {"a.mp3", "audio/mpeg"},
                                         {"a.wav", "audio/wav"},
                                         {"a.m4a", "audio/mp4"},
                                         {"a.aac", "audio/aac"},
                                         {"a.ogg", "audio/ogg"},
                                         {"a.tar.gz", "application/octet-stream"},
                                         {"noext", "application/octet-stream"},
                                         {"a.\xff", "application/octet-stream"}}) {
    EXPECT_EQ(guess_upload_content_type(c.path), c.type) << c.path;
  }
  EXPECT_EQ(truncate_upload_response(""), "<empty response>");
  EXPECT_EQ(truncate_upload_response(" ok \n"), "ok");
  // Each of these characters takes three bytes in UTF-8, so the text is 1800 bytes long. The cut
  // keeps 500 characters, or 1500 bytes; counting 500 bytes instead would end in the middle of a
  // character.
  const std::string chinese_600 = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "字";
    return text;
  }();
  std::string chinese_500;
  for (int i = 0; i < 500; ++i) chinese_500 += "字";
  EXPECT_EQ(truncate_upload_response(chinese_600), chinese_500 + "...");
}

}  // namespace
}  // namespace vantor::commands::media_jobs
