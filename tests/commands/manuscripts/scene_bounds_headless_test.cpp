// A scene larger, faster or longer than the render can make is refused when it is saved,
// naming the field and its range, and the stored scene stays as it was; a scene within
// the bounds is saved. Driven through the headless program.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SceneBoundsHeadless, AScenePastTheRenderBoundsIsRefusedNamingTheField) {
  testing::TempHome home;
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace);
  testing::HeadlessChild child(home);
  int next_id = 1;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  ASSERT_TRUE(invoke("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}}).contains("ok"));
  const auto scene = [](const Json& top, const Json& item) {
    Json one{{"id", "s1"}, {"startFrame", 0}, {"durationInFrames", 30}};
    if (item.is_object()) one.update(item);
    Json whole{{"width", 1080}, {"height", 1920}, {"fps", 30}, {"scenes", Json::array({one})}};
    if (top.is_object()) whole.update(top);
    return whole;
  };
  const Json saved = invoke("manuscripts:save-remotion-scene", {{"filePath", "v"}, {"scene", scene({}, {})}});
  ASSERT_EQ(saved.value("ok", Json::object()).value("success", false), true) << saved;
  const fs::path scene_file = workspace / "manuscripts" / "v" / "remotion.scene.json";
  const std::string stored = read_all(scene_file);

  struct Case {
    Json top, item;
    std::string field, range;
  };
  for (const Case& c : {Case{{{"width", 100000}}, {}, "width", "16–8192"},
                        Case{{{"height", 100000}}, {}, "height", "16–8192"},
                        Case{{{"fps", 100000}}, {}, "fps", "1–120"},
                        Case{{}, {{"durationInFrames", 1000000000000}}, "scenes[0].durationInFrames", "1–108000"},
                        Case{{}, {{"startFrame", 1000000000000}}, "scenes[0].startFrame", "0–107999"}}) {
    SCOPED_TRACE(c.field);
    const Json answer = invoke("manuscripts:save-remotion-scene", {{"filePath", "v"}, {"scene", scene(c.top, c.item)}});
    const std::string text = answer.dump();
    EXPECT_FALSE(answer.contains("ok") && answer["ok"].value("success", false) == true) << text.substr(0, 300);
    EXPECT_NE(text.find(c.field + " "), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find(c.range), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(read_all(scene_file), stored);
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscripts
