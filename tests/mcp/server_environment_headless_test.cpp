// What a stdio MCP server finds in its environment, asked through `vantor --headless` of
// the reference server's own environment-printing tool.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using test_support::everything_server_entry;

// Sets a variable in this process (and so in the program it starts) while it lives.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // stay valid once the variable changes.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  // saved_ tells a variable that was unset from one that was empty, so an unset one is removed
  // again and not left behind as an empty string.
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A missing "ok" marks the test as failed and yields null, so the assertions after a call decide
// whether the test stops.
Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(60));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

TEST(McpServerEnvironmentHeadless, AStdioServerSeesNoKeyOfTheProgramOnlyTheVariablesSetForIt) {
  ASSERT_TRUE(fs::exists(everything_server_entry())) << "run scripts/setup to install the MCP reference servers";
  const std::vector<std::string> secrets = {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "GITHUB_TOKEN",
                                            "AWS_SECRET_ACCESS_KEY", "DATABASE_PASSWORD"};
  // The guards can be neither copied nor moved, so the vector holds pointers to them. They are
  // filled before the child is created, since a process gets its environment when it starts.
  std::vector<std::unique_ptr<ScopedVariable>> set;
  // Each value carries the "leaked-" mark, so a later search of the whole output also finds a
  // value that was passed on under another name.
  for (const std::string& name : secrets) set.push_back(std::make_unique<ScopedVariable>(name, "leaked-" + name));

  testing::TempHome home;
  testing::HeadlessChild child(home);
  // What the user set for this server reaches it, a token among it: the user chose to
  // give it that one.
  Json added = invoke(child, 1, "mcp:add",
                      Json{{"name", "everything"},
                           {"command", "node"},
                           {"args", {everything_server_entry().string(), "stdio"}},
                           {"env", {{"EVERYTHING_MODE", "configured"}, {"SERVICE_TOKEN", "given-by-the-user"}}},
                           {"startupTimeoutMs", 30000}});
  ASSERT_EQ(added["server"]["id"], "mcp-everything") << added;

  Json called = invoke(child, 2, "mcp:call",
                       Json{{"serverId", "mcp-everything"},
                            {"method", "tools/call"},
                            {"params", {{"name", "get-env"}, {"arguments", Json::object()}}}});
  ASSERT_EQ(called["success"], true) << called.dump().substr(0, 800);
  const Json content = called["response"]["result"]["content"];
  ASSERT_TRUE(content.is_array() && !content.empty()) << called.dump().substr(0, 800);
  // The tool's text is itself JSON. Text that does not parse becomes an empty object, which the
  // next assertion rejects; otherwise the checks for absent names would pass on an empty answer.
  const Json seen = parse_json(content[0].value("text", "")).value_or(Json::object());
  ASSERT_TRUE(seen.is_object() && !seen.empty()) << content.dump().substr(0, 800);

  for (const std::string& name : secrets) EXPECT_FALSE(seen.contains(name)) << name;
  EXPECT_EQ(seen.dump().find("leaked-"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen.value("EVERYTHING_MODE", ""), "configured");
  EXPECT_EQ(seen.value("SERVICE_TOKEN", ""), "given-by-the-user");
  // What any program needs to run is still there.
  EXPECT_EQ(seen.value("HOME", ""), home.home().string());
  EXPECT_FALSE(seen.value("PATH", "").empty());
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::mcp
