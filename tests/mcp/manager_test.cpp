/*
 * Exercises McpManager against a real stub server process, along with the key texts it files
 * sessions and listings under. The key tests are pure text comparisons. The others follow a
 * session from the probe that opens it, through calls that reuse it, to the timeout, cancellation
 * or changed record that drops it. Pid and log files written by the stub show what happened on the
 * server's side, and elapsed times show that limits hold and that views of a busy session do not
 * block.
 */
#include "mcp/manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "mcp/mcp_test_support.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

using test_support::read_text_file;
using test_support::stub_server_record;

// The name is built before the id is moved from; the other way round it would read a moved-from
// string. Id "a" gives the name "a server", which error texts then begin with.
runtime_records::McpServerRecord manager_test_server(std::string id, bool enabled) {
  runtime_records::McpServerRecord server;
  server.name = id + " server";
  server.id = std::move(id);
  server.enabled = enabled;
  server.transport = "stdio";
  return server;
}

// Gives one "echo" tool with a matching fingerprint, so a listing can be put in the cache without
// any server having run.
McpToolInventorySnapshot manager_test_inventory(const std::string& server) {
  McpToolInfo tool;
  tool.server_id = server;
  tool.raw_tool_name = "echo";
  tool.name = "mcp__" + server + "__echo";
  McpToolInventorySnapshot snapshot;
  snapshot.tools = {tool};
  snapshot.fingerprint = mcp_tools_fingerprint(snapshot.tools);
  return snapshot;
}

// Whether the process is gone (reaped), waiting up to two seconds for it.
bool process_ends(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody
    // has waited for still exists, so ESRCH also proves that it was reaped.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether the stub that writes its pid into `file` is gone. On a loaded machine the
// child can be killed before it got as far as writing the file; that counts as gone.
bool stub_process_ended(const std::filesystem::path& file) {
  // Up to two seconds for the pid to appear, then process_ends allows up to two more for the
  // process to go.
  for (int i = 0; i < 200 && read_text_file(file).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string pid = read_text_file(file);
  return pid.empty() || process_ends(static_cast<pid_t>(std::stol(pid)));
}

// The expected texts are rebuilt here value by value, so a change to the fields or their form
// shows up as a failure. Quotes, backslashes, control characters and non-ASCII text are included
// because escaping is where two ways of writing JSON would differ.
TEST(McpSessionKey, FingerprintAndServersKeyTextsAreTheCompactJsonOfTheirValues) {
  auto tricky = manager_test_server("t\"1", true);
  tricky.name = "名前\twith \\ and \x01";
  tricky.command = "node";
  tricky.args = std::vector<std::string>{"--flag=\"x\"", "é", ""};
  tricky.env = std::map<std::string, std::string>{{"B", "2"}, {"A", "line\nbreak"}};
  tricky.url = "http://127.0.0.1:1/mcp?q=1&r=\u00e9";
  tricky.oauth = Json{{"vantor", {{"policy", "always"}, {"n", 1.5}}}};
  auto plain = manager_test_server("plain", true);
  auto off = manager_test_server("off", false);

  // Unset optional fields are written as null, not left out. The id, name and oauth are not part
  // of the fingerprint; the servers key adds them beside it.
  const auto fingerprint_value = [](const runtime_records::McpServerRecord& record) {
    return Json{{"args", record.args ? Json(*record.args) : Json()},
                {"command", record.command ? Json(*record.command) : Json()},
                {"enabled", record.enabled},
                {"env", record.env ? Json(*record.env) : Json()},
                {"transport", record.transport},
                {"url", record.url ? Json(*record.url) : Json()}};
  };
  std::vector<std::string> entries;
  for (const auto* record : {&tricky, &plain}) {
    EXPECT_EQ(server_fingerprint(*record), dump_compact(fingerprint_value(*record)));
    entries.push_back(dump_compact(Json{{"fingerprint", server_fingerprint(*record)},
                                        {"id", record->id},
                                        {"name", record->name},
                                        {"oauth", record->oauth ? *record->oauth : Json()}}));
  }
  // The key holds its entries sorted as text, so the order in which the records are passed does
  // not matter. The disabled record in the middle leaves no trace.
  std::ranges::sort(entries);
  EXPECT_EQ(mcp_servers_key({tricky, off, plain}), "[" + entries[0] + "," + entries[1] + "]");
  EXPECT_EQ(mcp_servers_key({}), "[]");
}

// A session key is a readable label, "::" and 16 characters of hash. The colon in the id "a:b"
// becomes "_", which keeps it apart from the separator, and the key is 5 + 16 = 21 characters
// long.
TEST(McpSessionKey, LabelsAndHashedFingerprints) {
  auto record = manager_test_server("a:b", true);
  record.command = "node";
  record.env = std::map<std::string, std::string>{{"API_TOKEN", "secret-abc"}};
  const std::string key = session_key(record);
  EXPECT_TRUE(key.starts_with("a_b::")) << key;
  EXPECT_EQ(key.find("secret"), std::string::npos);
  EXPECT_EQ(key.size(), std::string("a_b::").size() + 16);
  // The fingerprint does contain environment values in plain text, which is why the session key
  // carries only a hash of it.
  EXPECT_NE(server_fingerprint(record).find("secret-abc"), std::string::npos);

  auto blank = record;
  blank.id = " ";
  blank.name = "";
  // With a blank id and an empty name the label falls back to the transport.
  EXPECT_TRUE(session_key(blank).starts_with("stdio::"));

  auto moved = record;
  moved.cwd = "/tmp";
  moved.oauth = Json{{"vantor", {{"required", true}}}};
  // Neither cwd nor oauth enters the session key, so changing them keeps the key; changing args
  // gives another one.
  EXPECT_EQ(session_key(moved), key);
  moved.args = std::vector<std::string>{"x"};
  EXPECT_NE(session_key(moved), key);
}

TEST(McpManager, EmptyListingsAndTheCache) {
  McpManager manager;
  // With no enabled server the listing succeeds and is empty; it is not an error.
  auto none = manager.list_all_tools({manager_test_server("off", false)});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE((*none)->tools.empty());
  EXPECT_EQ((*none)->fingerprint, mcp_tools_fingerprint({}));

  const std::vector servers = {manager_test_server("a", true), manager_test_server("off", false)};
  manager.cache_tool_inventory(servers, manager_test_inventory("a"));
  auto cached = manager.list_all_tools({manager_test_server("a", true)});  // disabled records do not count
  ASSERT_TRUE(cached) << cached.error();
  ASSERT_EQ((*cached)->tools.size(), 1u);

  // A changed record misses the cache and asks the server, which cannot start.
  auto changed = servers;
  // Same id and name, new command: the cache goes by the record's settings, not by its id.
  changed[0].command = "no-such-mcp-program-here";
  auto failed = manager.list_all_tools(changed);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("a server: failed to start `no-such-mcp-program-here`")) << failed.error();
}

// Follows one session through probe, calls and two syncs. The stub's log shows what really went
// over the pipe, as opposed to what the manager answered from memory.
TEST(McpManager, SessionsCacheInitializeAndFollowTheStoredList) {
  testing::TempHome home;
  const auto log = home.tmp() / "stub.log";
  McpManager manager;
  auto record = stub_server_record("s1", "normal", {{"MCP_STUB_LOG", log.string()}});

  auto probe = manager.probe(record);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->message, "连接成功");
  EXPECT_EQ(probe->detail,
            "initialized stub-server (2024-11-05) \u00b7 tools 3 \u00b7 resources 1 \u00b7 templates 0 \u00b7 persistent");
  // A probe opens the session but does not count as a call, so the last use still equals the time
  // of initialization.
  EXPECT_EQ(probe->session.call_count, 0u);
  EXPECT_EQ(probe->session.last_used_at, probe->session.initialized_at);
  EXPECT_EQ(to_json(probe->session)["key"], session_key(record));

  // Answered from the handshake kept with the session, though it counts as a call: call_count is 1
  // while the log below holds a single "initialize".
  auto initialize = manager.invoke(record, "initialize", Json::object());
  ASSERT_TRUE(initialize) << initialize.error();
  EXPECT_EQ(initialize->session.call_count, 1u);
  auto listed = manager.invoke(record, "tools/list", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  // The first listing was the probe's, which reported three tools.
  EXPECT_EQ(listed->result["result"]["listCalls"], 2);  // stdio lists always ask the server
  const std::string sent = read_text_file(log);
  EXPECT_EQ(sent.find("\"initialize\""), sent.rfind("\"initialize\""));  // initialize went out once

  // cwd alone keeps the session; args drop it.
  auto moved = record;
  moved.cwd = home.tmp().string();
  manager.sync_servers({moved});
  EXPECT_TRUE(manager.session_for_server(record).has_value());
  // No session exists for this server, so there is nothing to disconnect and the answer is false.
  EXPECT_FALSE(manager.disconnect_server(manager_test_server("other", true)));
  moved.args->push_back("extra");
  manager.sync_servers({moved});
  EXPECT_FALSE(manager.session_for_server(record).has_value());
  auto sessions = manager.sessions();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
}

TEST(McpManager, ATimedOutCallDropsTheSessionAndKillsTheServer) {
  testing::TempHome home;
  const auto pid_file = home.tmp() / "pid";
  McpManager manager;
  auto record = stub_server_record("h1", "normal", {{"MCP_STUB_PIDFILE", pid_file.string()}});

  const std::int64_t started = monotonic_ms();
  // The requested 10 ms is raised to the minimum of 1000 ms, as the error text and the measured
  // wait both show.
  auto hung = manager.invoke_with_timeout(record, "tools/call", Json{{"name", "hang"}}, 10);
  const std::int64_t waited = monotonic_ms() - started;
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "MCP call `tools/call` timed out after 1000ms");
  EXPECT_GE(waited, 1000);
  EXPECT_FALSE(manager.session_for_server(record).has_value());
  EXPECT_TRUE(stub_process_ended(pid_file));

  // The next call connects anew and is answered.
  std::filesystem::remove(pid_file);
  auto echoed = manager.invoke_with_timeout(record, "tools/call",
                                            Json{{"arguments", {{"text", "back"}}}, {"name", "echo"}}, 5000);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->result["result"]["content"][0]["text"], "back");
  // A count of 1 after an earlier call shows that this is a new session and not the old one
  // revived.
  EXPECT_EQ(echoed->session.call_count, 1u);
}

// Here the time is lost in writing the request, not in waiting for its answer, so the limit has to
// cover the write too. The "deafen" call is itself answered; the call after it finds nobody
// reading.
TEST(McpManager, ACallToAServerThatStopsReadingEndsAtItsLimit) {
  McpManager manager;
  auto record = stub_server_record("deaf", "normal");
  auto deafened = manager.invoke_with_timeout(record, "tools/call", Json{{"name", "deafen"}}, 5000);
  ASSERT_TRUE(deafened) << deafened.error();

  // Far more than a pipe holds: the write backs up behind the server that stopped reading.
  const std::int64_t started = monotonic_ms();
  // The text alone is 4 << 20 = 4,194,304 bytes.
  auto blocked = manager.invoke_with_timeout(
      record, "tools/call", Json{{"arguments", {{"text", std::string(4 << 20, 'x')}}}, {"name", "echo"}}, 1000);
  const std::int64_t waited = monotonic_ms() - started;
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "MCP call `tools/call` timed out after 1000ms");
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 10000);
  EXPECT_FALSE(manager.session_for_server(record).has_value());
}

TEST(McpManager, ACancelledCallEndsSoonAndDropsTheSession) {
  McpManager manager;
  auto record = stub_server_record("cancel", "normal");
  // Connecting first means that the cancellation 200 ms later meets the hanging call and not the
  // server's start.
  ASSERT_TRUE(manager.probe(record));
  base::StopFlag stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const std::int64_t started = monotonic_ms();
  auto hung = manager.invoke_with_timeout(record, "tools/call", Json{{"name", "hang"}}, 60000, stop);
  // Joined before any ASSERT can return from the test: destroying a thread that is still joinable
  // ends the whole program.
  canceller.join();
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "MCP call `tools/call` was cancelled");
  // Far below the 60-second limit of the call, so only the cancellation can have ended it.
  EXPECT_LT(monotonic_ms() - started, 20000);
  EXPECT_FALSE(manager.session_for_server(record).has_value());
}

TEST(McpManager, SessionViewsDoNotWaitForABusyServer) {
  McpManager manager;
  auto record = stub_server_record("busy", "normal");
  ASSERT_TRUE(manager.probe(record));
  std::thread hung([&] {
    auto outcome = manager.invoke_with_timeout(record, "tools/call", Json{{"name", "hang"}}, 1500);
    EXPECT_FALSE(outcome);
  });
  // Gives the other thread time to get into its call. About 1200 ms of the 1500 ms limit then
  // remain, more than the 1000 ms allowed for the three views together.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t started = monotonic_ms();
  auto sessions = manager.sessions();
  auto probe = manager.probe(record);
  auto one = manager.session_for_server(record);
  // Waiting behind the hung call would last until its timeout, well past a second: the
  // bound leaves a loaded machine its slack.
  EXPECT_LT(monotonic_ms() - started, 1000);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 1u);
  ASSERT_TRUE(probe) << probe.error();
  // The probe of a busy server still knows its three tools, from what the session already holds.
  EXPECT_EQ(probe->session.tool_count, 3u);
  EXPECT_TRUE(one.has_value());
  hung.join();
}

// A server that never answers costs a listing no more than its own startup limit. It makes the
// listing fail when it is the only one, but not when another server answers.
TEST(McpManager, ListingLimitsSilentServersAndAppliesToolPolicy) {
  testing::TempHome home;
  const auto pid_file = home.tmp() / "silent.pid";
  McpManager manager;
  auto silent = stub_server_record("quiet", "silent", {{"MCP_STUB_PIDFILE", pid_file.string()}},
                                   Json{{"startupTimeoutMs", 1000}});
  // "HANG" hides the tool "hang": the policy compares names without regard to case.
  auto normal = stub_server_record("norm", "notify", {}, Json{{"disabledTools", {"HANG"}}});

  const std::int64_t started = monotonic_ms();
  auto only_silent = manager.list_all_tools({silent});
  EXPECT_LT(monotonic_ms() - started, 3000);
  ASSERT_FALSE(only_silent);
  EXPECT_EQ(only_silent.error().message(), "quiet server: MCP server `quiet server` did not finish starting within 1000ms");
  EXPECT_TRUE(stub_process_ended(pid_file));

  auto listed = manager.list_all_tools({silent, normal});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const McpToolInfo& tool : (*listed)->tools) names.push_back(tool.name);
  // The exposed names are lowercased with other characters turned into "_": "norm server" and
  // "Remove-File" give "mcp__norm_server__remove_file". The raw name is kept for the server, as
  // checked further down.
  EXPECT_EQ(names, (std::vector<std::string>{"mcp__norm_server__echo", "mcp__norm_server__remove_file"}));
  EXPECT_EQ((*listed)->fingerprint, mcp_tools_fingerprint((*listed)->tools));

  // Within 30 seconds the same servers share the listing; changed settings ask again.
  auto again = manager.list_all_tools({silent, normal});
  ASSERT_TRUE(again);
  // Compares pointers, not contents: the second caller gets the very same snapshot.
  EXPECT_EQ(again->get(), listed->get());
  // The record is otherwise unchanged, so this shows that the tool policy alone is enough to miss
  // the cached listing.
  normal.oauth = Json{{"vantor", {{"disabledTools", {"hang", "echo"}}}}};
  auto narrowed = manager.list_all_tools({normal});
  ASSERT_TRUE(narrowed) << narrowed.error();
  ASSERT_EQ((*narrowed)->tools.size(), 1u);
  EXPECT_EQ((*narrowed)->tools[0].raw_tool_name, "Remove-File");
  EXPECT_TRUE((*narrowed)->tools[0].destructive_hint);
}

}  // namespace
}  // namespace vantor::mcp
