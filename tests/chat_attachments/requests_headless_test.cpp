// The chat attachment channels read their requests once, through the real program: a key
// a channel does not take, or a value of the wrong kind, is refused naming it before a
// file is written or staged; the calls the page makes still answer as they did.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::chat_attachments {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `folder` (none when it does not exist).
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->is_regular_file()) files.insert(entry->path().lexically_relative(folder).generic_string());
  }
  return files;
}

TEST(ChatAttachmentRequestsHeadless, MalformedRequestsAreRefusedNamingTheFieldAndWriteNothing) {
  testing::TempHome home;
  // The program's own folders: its store, and the workspace it takes when none is set.
  const fs::path store = home.config() / "Vantor";
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace);
  const fs::path note = home.root() / "outside" / "note.txt";
  fs::create_directories(note.parent_path());
  std::ofstream(note) << "outside note";
  const std::string text_url = "data:text/plain;base64," + encode_base64("pasted text");

  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto written = [&] {
    std::set<std::string> files = files_below(store / "tmp");
    for (const std::string& file : files_below(workspace / ".vantor" / "chat-attachments")) files.insert("ws/" + file);
    return files;
  };
  const std::set<std::string> before = written();

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"chat:create-path-attachment", {{"path", 5}}, "请求参数 `path` 应为文本"},
      {"chat:create-inline-attachment", {{"dataUrl", text_url}, {"fileName", 3}}, "请求参数 `fileName` 应为文本"},
      {"chat:create-video-thumbnail", {{"path", Json::array({"a.mp4"})}}, "请求参数 `path` 应为文本"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  // A voice message's keys of another kind count as missing: no audio, or the default
  // type, and with no transcription service set up nothing is written.
  EXPECT_EQ(invoke("chat:transcribe-audio", {{"audioBase64", 5}})["ok"], (Json{{"error", "缺少音频内容"}, {"success", false}}));
  EXPECT_EQ(invoke("chat:transcribe-audio", {{"audioBase64", "YQ=="}, {"mimeType", 1}})["ok"]["success"], false);
  EXPECT_EQ(written(), before) << "a refused request writes and stages nothing";

  // The page's own calls.
  const Json pasted = invoke("chat:create-inline-attachment", {{"dataUrl", text_url}, {"fileName", "pasted.txt"}});
  ASSERT_TRUE(pasted.contains("ok")) << pasted;
  EXPECT_EQ(pasted["ok"]["success"], true);
  const Json attached = invoke("chat:create-path-attachment", {{"path", note.string()}});
  ASSERT_TRUE(attached.contains("ok")) << attached;
  EXPECT_EQ(attached["ok"]["attachment"]["processingStrategy"], "workspace-tool");
  const fs::path staged = attached["ok"]["attachment"]["absolutePath"].get<std::string>();
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_EQ(staged.parent_path(), workspace / ".vantor" / "chat-attachments");
  const Json discarded = invoke("chat:discard-attachments",
                                {{"attachments", Json::array({pasted["ok"]["attachment"], attached["ok"]["attachment"]})}});
  EXPECT_EQ(discarded["ok"], Json({{"success", true}})) << discarded;
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(note));
  EXPECT_EQ(invoke("chat:create-path-attachment", Json::object())["error"], "缺少文件路径");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::chat_attachments
