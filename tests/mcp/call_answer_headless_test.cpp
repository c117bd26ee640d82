/*
 * Drives the headless program over its line-based JSON channel and checks the text of `mcp:call`
 * answers, not only their parsed values. One test adds a stub server, then calls it, lists its
 * tools, crashes it and calls it again on the same channel object. Its order matters, since the
 * expected list and call counts build up from the earlier requests and begin again after the
 * restart. Raw lines are kept so that one can be compared with a stored fixture, once the values
 * that vary between runs are masked.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using test_support::mcp_fixtures_dir;
using test_support::read_text_file;

// Answer lines of the program's channels exactly as it writes them.
class RawChannels {
 public:
  explicit RawChannels(const testing::TempHome& home) : child_(home) {}

  // Returns the raw text whose id matches this request, passing over lines that are not JSON
  // objects or carry another id. The 60 seconds apply to each read, not to the whole wait. When no
  // answer comes, the test is marked failed but goes on with an empty string.
  std::string line(const std::string& channel, const Json& payload) {
    const int id = ++next_id_;
    child_.send_line(dump_compact(Json{{"id", id},
                                       {"command", "ipc_invoke"},
                                       {"args", {{"channel", channel}, {"payload", payload}}}}));
    while (auto text = child_.read_line(std::chrono::seconds(60))) {
      auto message = parse_json(*text);
      if (message && message->is_object() && message->value("id", Json()) == Json(id)) return *text;
    }
    ADD_FAILURE() << channel << ": no answer";
    return "";
  }
  // A missing `ok` is a non-fatal failure and yields null, so chained lookups on the result give
  // null and the caller's own assertion fails.
  Json ok(const std::string& channel, const Json& payload) {
    const std::string text = line(channel, payload);
    auto answer = parse_json(text);
    EXPECT_TRUE(answer && answer->contains("ok")) << channel << ": " << text;
    return answer && answer->contains("ok") ? (*answer)["ok"] : Json();
  }
  int finish() { return child_.finish(std::chrono::seconds(30)); }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 0;
};

Json stub_record(const fs::path& extra_tools) {
  return Json{{"name", "stub"},
              {"command", "node"},
              {"args", {(mcp_fixtures_dir() / "stub_mcp_server.js").string(), "normal"}},
              {"env", {{"MCP_STUB_EXTRA_TOOLS", extra_tools.string()}}},
              {"startupTimeoutMs", 30000}};
}

Json echo_call(const std::string& text) {
  return Json{{"serverId", "mcp-stub"},
              {"method", "tools/call"},
              {"params", {{"name", "echo"}, {"arguments", {{"text", text}}}}}};
}

// The line with what differs from run to run (clock readings, the key's hash of the
// server's paths) set to fixed values.
std::string without_run_facts(std::string line) {
  for (const std::string key : {"\"initializedAt\":", "\"lastUsedAt\":"}) {
    // The key stays in place after its digits are replaced, so the search resumes one character
    // further on; otherwise it would find the same spot forever. For example, `"lastUsedAt":1234,`
    // becomes `"lastUsedAt":0,`.
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      const auto digits = at + key.size();
      const auto end = line.find_first_not_of("0123456789", digits);
      line.replace(digits, end - digits, "0");
    }
  }
  const std::string key = "\"key\":\"mcp-stub::";
  if (auto at = line.find(key); at != std::string::npos) {
    const auto hash = at + key.size();
    line.replace(hash, line.find('"', hash) - hash, "HASH");
  }
  return line;
}

// Keeps the server's order. The whole path must exist, because lookups on a const value do not
// create missing keys.
std::vector<std::string> listed_tools(const Json& call_answer) {
  std::vector<std::string> names;
  for (const Json& tool : call_answer["capabilities"]["toolsResponse"]["result"]["tools"]) {
    names.push_back(tool["name"].get<std::string>());
  }
  return names;
}

TEST(McpCallAnswerHeadless, TheAnswerLineKeepsItsBytesAndFollowsTheServersCapabilities) {
  testing::TempHome home;
  const fs::path extra_tools = home.tmp() / "extra-tools.txt";
  RawChannels channels(home);
  ASSERT_EQ(channels.ok("mcp:add", stub_record(extra_tools))["server"]["id"], "mcp-stub");

  // The whole line of a call, as the program has always written it.
  const std::string first = channels.line("mcp:call", echo_call("hello \"there\" \u00e9"));
  // The fixture must already hold `0` and `HASH` in the masked places.
  EXPECT_EQ(without_run_facts(first), read_text_file(mcp_fixtures_dir() / "call_answer_line.txt"));

  // A list call changes the snapshot; the next call's answer carries the new one.
  Json listed = channels.ok("mcp:call", Json{{"serverId", "mcp-stub"}, {"method", "tools/list"}});
  EXPECT_EQ(listed["response"]["result"]["listCalls"], 2) << listed;
  Json after_list = channels.ok("mcp:call", echo_call("again"));
  EXPECT_EQ(after_list["capabilities"]["toolsResponse"]["result"]["listCalls"], 2);
  EXPECT_EQ(after_list["response"]["result"]["content"][0]["text"], "again");
  // The three are echo, `tools/list` and echo; adding the server is not counted.
  EXPECT_EQ(after_list["session"]["callCount"], 3);

  // The server restarts with other tools: the next answer shows them.
  std::ofstream(extra_tools) << "added-later\n";
  // The temporary stream above is closed at the end of its statement, so the tool file is complete
  // before the crash leads to a new start.
  Json crashed = channels.ok("mcp:call", Json{{"serverId", "mcp-stub"},
                                              {"method", "tools/call"},
                                              {"params", {{"name", "crash"}}}});
  EXPECT_EQ(crashed["success"], false) << crashed;
  const std::string restarted_line = channels.line("mcp:call", echo_call("restarted"));
  Json restarted = parse_json(restarted_line).value_or(Json())["ok"];
  // Must stop the test on failure, as `listed_tools` needs a full answer.
  ASSERT_EQ(restarted["success"], true) << restarted_line;
  EXPECT_EQ(listed_tools(restarted), (std::vector<std::string>{"echo", "Remove-File", "hang", "added-later"}));
  EXPECT_EQ(restarted["capabilities"]["toolsResponse"]["result"]["listCalls"], 1);
  EXPECT_EQ(restarted["session"]["toolCount"], 4);
  // The count covers the new session only: neither the earlier calls nor the crashing one carries
  // over.
  EXPECT_EQ(restarted["session"]["callCount"], 1);
  // Every answer line is the compact text of its own value.
  for (const std::string& line : {first, restarted_line}) {
    // An unparsable line would become `null` here and fail the comparison.
    EXPECT_EQ(line, dump_compact(parse_json(line).value_or(Json()))) << line;
  }
  EXPECT_EQ(channels.finish(), 0);
}

}  // namespace
}  // namespace vantor::mcp
