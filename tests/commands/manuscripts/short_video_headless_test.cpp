// A manuscript made into a short video in one step, in the real program: a draft of
// three headings and a picture becomes a video package beside it with three scenes
// titled by the headings, a subtitle per sentence in order, the picture in its media and
// on the timeline, and the draft's text as its script. The scene rules themselves are
// checked on their own below.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "commands/manuscripts/short_video.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::manuscripts::short_video_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

const std::string kDraft =
    "---\ntitle: 周末早餐\n---\n"
    "# 为什么做燕麦杯\n\n早上总是来不及。燕麦杯前一晚就能做好！\n\n"
    "## 需要准备什么\n\n![燕麦杯](<pics/oats.png>)\n\n燕麦、牛奶和水果。约 3.5 分钟就够了。\n\n"
    "## 怎么做\n\n- 把燕麦倒进杯子。\n- 倒入牛奶，放进冰箱。\n\n第二天早上加上 **水果** 就行。\n";

TEST(ShortVideoScenes, OneScenePerHeadingOrParagraphWithItsSentencesAndPictures) {
  const auto scenes = short_video_scenes(kDraft);
  ASSERT_EQ(scenes.size(), 3u);
  EXPECT_EQ(scenes[0].heading, "为什么做燕麦杯");
  EXPECT_EQ(scenes[0].sentences, (std::vector<std::string>{"早上总是来不及。", "燕麦杯前一晚就能做好！"}));
  EXPECT_EQ(scenes[1].pictures, std::vector<std::string>{"pics/oats.png"});
  // A number's full stop ends no sentence.
  EXPECT_EQ(scenes[1].sentences, (std::vector<std::string>{"燕麦、牛奶和水果。", "约 3.5 分钟就够了。"}));
  EXPECT_EQ(scenes[2].sentences,
            (std::vector<std::string>{"把燕麦倒进杯子。", "倒入牛奶，放进冰箱。", "第二天早上加上 水果 就行。"}));

  // Without headings, a scene per paragraph; a heading alone says itself.
  const auto plain = short_video_scenes("First idea. Second.\n\nAnother paragraph\n");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].sentences, (std::vector<std::string>{"First idea.", "Second."}));
  EXPECT_EQ(short_video_scenes("# Only a title\n").at(0).sentences, std::vector<std::string>{"Only a title"});
  EXPECT_TRUE(short_video_scenes("---\ntitle: x\n---\n\n```\ncode only\n```\n").empty());
}

TEST(ShortVideoHeadless, ADraftOfThreeHeadingsAndAPictureBecomesAPackageOfThreeScenes) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "Documents" / "Vantor" / "ws";
  const fs::path manuscripts = workspace / "manuscripts";
  fs::create_directories(manuscripts / "pics");
  std::ofstream(manuscripts / "pics" / "oats.png", std::ios::binary) << decode_base64_padded_or_unpadded(kTinyPng).value();
  std::ofstream(manuscripts / "breakfast.md") << kDraft;

  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  ASSERT_TRUE(invoke("db:save-settings", Json{{"workspace_dir", workspace.string()}}).contains("ok"));

  const Json made = invoke("manuscripts:make-short-video", Json{{"filePath", "breakfast.md"}});
  ASSERT_TRUE(made.contains("ok")) << made;
  const Json answer = made["ok"];
  ASSERT_EQ(answer.value("success", false), true) << answer;
  const std::string package = answer.value("path", "");
  EXPECT_EQ(package, "breakfast 短视频");
  EXPECT_EQ(answer.value("scenes", 0), 3);
  EXPECT_EQ(answer.value("subtitles", 0), 7);
  EXPECT_EQ(answer.value("pictures", 0), 1);

  // The scenes, titled by the headings, each showing the picture.
  const Json context = invoke("manuscripts:get-remotion-context", Json{{"filePath", package}}).value("ok", Json());
  const Json scenes = context.value("state", Json::object()).value("scenes", Json::array());
  ASSERT_EQ(scenes.size(), 3u) << context.dump().substr(0, 2000);
  std::vector<std::string> titles;
  for (const Json& entry : scenes) titles.push_back(entry.value("overlayTitle", ""));
  EXPECT_EQ(titles, (std::vector<std::string>{"为什么做燕麦杯", "需要准备什么", "怎么做"}));
  for (const Json& entry : scenes) EXPECT_FALSE(entry.value("assetId", "").empty()) << entry;

  // A subtitle per sentence, in order, and the picture on the video track.
  const Json project = invoke("manuscripts:get-editor-project", Json{{"filePath", package}}).value("ok", Json());
  const std::string text = project.dump();
  std::size_t subtitle_clips = 0;
  for (std::size_t at = text.find("\"subtitle\""); at != std::string::npos; at = text.find("\"subtitle\"", at + 1)) ++subtitle_clips;
  EXPECT_GE(subtitle_clips, 7u) << text.substr(0, 3000);
  EXPECT_NE(text.find("燕麦杯前一晚就能做好！"), std::string::npos) << text.substr(0, 3000);
  EXPECT_NE(text.find("第二天早上加上 水果 就行。"), std::string::npos);
  EXPECT_LT(text.find("早上总是来不及。"), text.find("第二天早上加上 水果 就行。"));

  // The picture is in the package's media; the script is the draft's text.
  const Json state = invoke("manuscripts:get-package-state", Json(package)).value("ok", Json());
  EXPECT_NE(state.dump().find("oats"), std::string::npos) << state.dump().substr(0, 2000);
  const Json script = invoke("manuscripts:get-package-script-state", Json{{"filePath", package}}).value("ok", Json());
  EXPECT_NE(script.dump().find("燕麦杯前一晚就能做好"), std::string::npos) << script.dump().substr(0, 1000);

  // A second one is made beside the first, never over it.
  const Json again = invoke("manuscripts:make-short-video", Json{{"filePath", "breakfast.md"}}).value("ok", Json());
  EXPECT_EQ(again.value("path", ""), "breakfast 短视频 2") << again;
  // Only pictures are taken, and only those that are there: a key file the text names
  // is never copied into the package, a missing picture leaves the video without it.
  const fs::path secret = home.root() / "id_ed25519";
  std::ofstream(secret) << "PRIVATE KEY";
  std::ofstream(manuscripts / "odd.md") << "一句话。\n\n![k](<" + secret.string() + ">)\n\n![m](gone.png)\n";
  const Json odd = invoke("manuscripts:make-short-video", Json{{"filePath", "odd.md"}}).value("ok", Json());
  EXPECT_EQ(odd.value("success", false), true) << odd;
  EXPECT_EQ(odd.value("pictures", -1), 0);
  for (const auto& entry : fs::recursive_directory_iterator(workspace)) {
    EXPECT_NE(entry.path().filename(), "id_ed25519") << entry.path();
  }
  // A manuscript with nothing to say is refused in words.
  std::ofstream(manuscripts / "empty.md") << "---\ntitle: 空\n---\n";
  EXPECT_EQ(invoke("manuscripts:make-short-video", Json{{"filePath", "empty.md"}}).value("ok", Json()).value("error", ""),
            "稿件里没有可以转成视频的文字");
}

}  // namespace
}  // namespace vantor::commands::manuscripts::short_video_headless
