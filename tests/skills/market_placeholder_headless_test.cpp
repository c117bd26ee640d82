// A market install that cannot reach the index falls back to a placeholder skill, which
// may replace an earlier placeholder but never a skill someone wrote; through the real
// program with the index played on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::skills::market_placeholder_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MarketPlaceholderHeadless, APlaceholderReplacesOnlyAnEarlierPlaceholder) {
  // The index host is down for the whole run.
  testing::StubServer index;
  index.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_content("unavailable", "text/plain");
  });
  index.start();
  testing::TempHome home;
  testing::ScopedEnvironment environment;
  environment.set("VANTOR_SKILL_MARKET_RAW_BASE", index.base_url() + "/");
  const fs::path root = home.home() / ".agents" / "skills";
  const std::string own = "---\nname: 标题助手\ndescription: 我的标题规则\n---\n# 标题助手\n\n标题不超过二十字。\n";
  write(root / "title-helper" / "SKILL.md", own);

  testing::HeadlessChild child(home);
  int id = 0;
  auto install = [&](const Json& payload) {
    const Json answer = child.request(++id, "ipc_invoke", Json{{"channel", "skills:market-install"}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << payload << ": " << answer;
    return answer.value("ok", Json::object());
  };

  // A new name gets its placeholder, and a second install of it replaces that placeholder.
  const Json first = install({{"slug", "fresh"}});
  EXPECT_EQ(first.value("success", false), true) << first;
  EXPECT_EQ(first.value("placeholder", false), true) << first;
  const std::string placeholder = read(root / "fresh" / "SKILL.md");
  EXPECT_NE(placeholder.find("placeholder"), std::string::npos) << placeholder;
  const Json again = install({{"id", "fresh"}});
  EXPECT_EQ(again.value("success", false), true) << again;
  EXPECT_EQ(read(root / "fresh" / "SKILL.md"), placeholder);

  // A skill the user wrote is left as it is: their own, and a placeholder they edited.
  const std::string edited = placeholder + "\n我的补充说明。\n";
  write(root / "fresh" / "SKILL.md", edited);
  struct Case {
    Json payload;
    fs::path file;
    std::string text;
  };
  for (const Case& c : {Case{{{"id", "title-helper"}}, root / "title-helper" / "SKILL.md", own},
                        Case{{{"slug", "title-helper"}}, root / "title-helper" / "SKILL.md", own},
                        Case{{{"slug", "fresh"}}, root / "fresh" / "SKILL.md", edited}}) {
    const Json refused = install(c.payload);
    EXPECT_EQ(refused.value("success", true), false) << c.payload << ": " << refused;
    EXPECT_EQ(refused.value("error", ""), "该文件夹中已有技能，未用市场占位技能覆盖") << c.payload << ": " << refused;
    EXPECT_EQ(read(c.file), c.text) << c.payload;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::skills::market_placeholder_headless
