// Signing in to an HTTP MCP server that asks for OAuth, driven through `vantor --headless`
// against a small server with its own authorization service on 127.0.0.1: the user's
// sign-in opens the "browser" (a script that follows the page), the token works, stays
// out of the store file and the log, survives a restart, is renewed after a refusal and
// is forgotten on sign-out; nobody but the user starts a sign-in.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "commands/channel_call.h"
#include "mcp/mcp_test_support.h"
#include "mcp/oauth.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp::oauth_sign_in_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture server, once it says where it listens.
struct OAuthServer {
  platform::process::ChildProcess child;
  int port = 0;

  // `mode`: how the fixture signs in (see the fixture's header).
  static OAuthServer start(const std::string& mode = "") {
    platform::process::ProcessOptions options;
    options.argv = {"node", (test_support::mcp_fixtures_dir() / "oauth_mcp_server.mjs").string(), "0", mode};
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    auto line = child->read_stdout_line(30s);
    if (!line || !line->starts_with("listening ")) throw std::runtime_error("the OAuth fixture did not start");
    return OAuthServer{std::move(*child), std::stoi(line->substr(10))};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  Json http(const std::string& method, const std::string& target) const {
    return send_raw(port, http_request(method, target, port, "Connection: close\r\n", method == "POST" ? "{}" : ""))
        .json();
  }
};

// The program with the fixture browser, which notes every page it is handed.
struct Program {
  testing::HeadlessChild child;
  int id = 0;
  explicit Program(const testing::TempHome& home) : child(home) {}
  Json user(const std::string& channel, const Json& payload) {
    const Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 90s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }
  Json whoami(const std::string& server_id) {
    return user("mcp:call", Json{{"serverId", server_id},
                                 {"method", "tools/call"},
                                 {"params", {{"name", "whoami"}, {"arguments", Json::object()}}}});
  }
};

class OAuthSignInHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_log_ = home_.tmp() / "browser.log";
    ::setenv(oauth::kBrowserCommandVariable,
             ("node " + (test_support::mcp_fixtures_dir() / "oauth_browser.mjs").string()).c_str(), 1);
    ::setenv("OAUTH_BROWSER_LOG", browser_log_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(oauth::kBrowserCommandVariable);
    ::unsetenv("OAUTH_BROWSER_LOG");
  }
  int pages_opened() const {
    const std::string log = read_text(browser_log_);
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  fs::path store_folder() const { return home_.config() / "Vantor"; }

  testing::TempHome home_;
  fs::path browser_log_;
};

std::string add_server(Program& program, const OAuthServer& server) {
  const Json added =
      program.user("mcp:add", Json{{"name", "notes"}, {"transport", "streamable-http"}, {"url", server.url("/mcp")}});
  return added["server"].value("id", "");
}

TEST_F(OAuthSignInHeadless, TheUsersSignInGivesATokenKeptOnlyInTheCredentialFile) {
  OAuthServer server = OAuthServer::start();
  std::string server_id;
  {
    Program program(home_);
    server_id = add_server(program, server);
    ASSERT_FALSE(server_id.empty());

    // Refused for want of a sign-in: the call says so and no browser opens by itself.
    const Json refused = program.whoami(server_id);
    EXPECT_EQ(refused.value("success", true), false);
    EXPECT_NE(refused.dump().find("needs you to sign in"), std::string::npos) << refused;
    EXPECT_EQ(pages_opened(), 0);
    EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("signInNeeded", false), true);

    const Json signed_in = program.user("mcp:sign-in", Json{{"serverId", server_id}});
    ASSERT_EQ(signed_in.value("success", false), true) << signed_in;
    EXPECT_EQ(pages_opened(), 1);
    EXPECT_EQ(signed_in.value("scopes", ""), "notes:read");
    const Json called = program.whoami(server_id);
    EXPECT_NE(called.dump().find("signed in as the test user"), std::string::npos) << called;
    const Json status = program.user("mcp:oauth-status", Json{{"serverId", server_id}});
    EXPECT_EQ(status.value("signedIn", false), true) << status;
    EXPECT_EQ(status.value("issuer", ""), server.url(""));
    EXPECT_EQ(status.value("grant", ""), "authorization_code");
    EXPECT_EQ(status.value("keyBound", true), false);

    // Every token the service issued stays out of the store file, the channel answers
    // and the program's log; the owner-only credential file holds them.
    const Json stats = server.http("GET", "/test/stats");
    ASSERT_FALSE(stats["issued"].empty());
    for (int tries = 0;
         tries < 100 && read_text(store_folder() / "vantor-state.json").find(server_id) == std::string::npos; ++tries) {
      std::this_thread::sleep_for(100ms);
    }
    const std::string store = read_text(store_folder() / "vantor-state.json");
    ASSERT_NE(store.find(server_id), std::string::npos);
    const std::string credentials = read_text(store_folder() / "credentials.json");
    for (const Json& token : stats["issued"]) {
      const std::string text = token.get<std::string>();
      EXPECT_EQ(store.find(text), std::string::npos);
      EXPECT_EQ(program.child.stderr_tail().find(text), std::string::npos);
      EXPECT_EQ(signed_in.dump().find(text), std::string::npos);
      EXPECT_EQ(status.dump().find(text), std::string::npos);
    }
    EXPECT_NE(credentials.find(stats["issued"][0].get<std::string>()), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((store_folder() / "credentials.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(program.child.finish(30s), 0);
  }

  // After a restart the sign-in still holds; a token the server stopped taking is
  // renewed with the refresh token, without the user.
  Program program(home_);
  EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
  server.http("POST", "/test/expire-tokens");
  EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
  const Json grants = server.http("GET", "/test/stats")["tokenGrants"];
  EXPECT_EQ(grants, Json::array({"authorization_code", "refresh_token"}));
  EXPECT_EQ(pages_opened(), 1);

  // A server that refuses even the renewed token: the call says the user must sign in
  // again (not the server's bare 401), and the panel shows it; still no browser opens.
  server.http("POST", "/test/refuse-tokens");
  const Json refused = program.whoami(server_id);
  EXPECT_NE(refused.dump().find("MCP server “notes” needs you to sign in"), std::string::npos) << refused;
  EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("signInNeeded", false), true);
  EXPECT_EQ(pages_opened(), 1);

  // Sign-out forgets the token: it leaves the credential file, and the server refuses again.
  const std::string refresh_issued = server.http("GET", "/test/stats")["issued"].back().get<std::string>();
  ASSERT_NE(read_text(store_folder() / "credentials.json").find(refresh_issued), std::string::npos);
  EXPECT_EQ(program.user("mcp:sign-out", Json{{"serverId", server_id}}).value("success", false), true);
  EXPECT_EQ(read_text(store_folder() / "credentials.json").find(refresh_issued), std::string::npos);
  EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("signedIn", true), false);
  EXPECT_NE(program.whoami(server_id).dump().find("needs you to sign in"), std::string::npos);
  EXPECT_EQ(program.child.finish(30s), 0);
}

TEST_F(OAuthSignInHeadless, OnlyTheUserStartsOrEndsASignIn) {
  OAuthServer server = OAuthServer::start();
  // The local listener starts when asked, on the port given, not at start-up.
  fs::create_directories(store_folder());
  std::ofstream(store_folder() / "vantor-state.json")
      << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
  Program program(home_);
  const std::string server_id = add_server(program, server);
  const int port = free_loopback_port();
  const Json configured = program.user("assistant:daemon-set-config", Json{{"port", port}});
  const Json started = program.user("assistant:daemon-start", Json::object());
  for (int tries = 0; tries < 300 && !port_accepts(port); ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(port_accepts(port)) << configured << "\n" << started << "\n" << program.child.stderr_tail();
  const std::string secret = program.user("assistant:daemon-ipc-secret", Json::object()).value("secret", "");
  const auto outside = [&](const std::string& channel, const Json& payload) {
    return send_raw(port, http_request("POST", "/api/ipc/invoke", port, ipc_secret_header(secret),
                                       Json{{"channel", channel}, {"payload", payload}}.dump()));
  };

  for (const std::string channel : {"mcp:sign-in", "mcp:sign-out"}) {
    const RawAnswer answer = outside(channel, Json{{"serverId", server_id}});
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find(commands::kNeedsTheUser), std::string::npos) << answer.body;
  }
  // A call another program makes to the server is refused for want of a sign-in, and
  // says so; it opens no browser.
  const RawAnswer called =
      outside("mcp:call", Json{{"serverId", server_id}, {"method", "tools/call"}, {"params", {{"name", "whoami"}}}});
  EXPECT_NE(called.body.find("needs you to sign in"), std::string::npos) << called.body;
  EXPECT_EQ(pages_opened(), 0);
  EXPECT_EQ(server.http("GET", "/test/stats").value("authorizations", -1), 0);
  EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("signedIn", true), false);
  EXPECT_EQ(program.child.finish(30s), 0);
}

TEST_F(OAuthSignInHeadless, AnAnswerUnderAnotherStateIsTurnedAwayAndRemovalForgetsTheSignIn) {
  // A page the user has open sends the program a code of its own before the real answer
  // comes: it is refused, and the sign-in goes on with the service's answer.
  ::setenv("OAUTH_BROWSER_FORGE", "1", 1);
  OAuthServer server = OAuthServer::start();
  Program program(home_);
  const std::string server_id = add_server(program, server);
  const Json signed_in = program.user("mcp:sign-in", Json{{"serverId", server_id}});
  ::unsetenv("OAUTH_BROWSER_FORGE");
  EXPECT_EQ(signed_in.value("success", false), true) << signed_in;
  EXPECT_NE(read_text(browser_log_).find("forged answer: 400"), std::string::npos) << read_text(browser_log_);
  EXPECT_EQ(server.http("GET", "/test/stats")["tokenGrants"], Json::array({"authorization_code"}));
  EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);

  // Removing the server forgets its sign-in as well.
  ASSERT_NE(read_text(store_folder() / "credentials.json").find("mcp-oauth:" + server_id), std::string::npos);
  EXPECT_EQ(program.user("mcp:remove", Json{{"serverId", server_id}}).value("removed", false), true);
  EXPECT_EQ(read_text(store_folder() / "credentials.json").find("mcp-oauth:" + server_id), std::string::npos);
  EXPECT_EQ(program.child.finish(30s), 0);
}

TEST_F(OAuthSignInHeadless, NoSignInToAServerReachedWithoutHttps) {
  Program program(home_);
  const Json added = program.user(
      "mcp:add", Json{{"name", "plain"}, {"transport", "streamable-http"}, {"url", "http://mcp.example.invalid/mcp"}});
  const Json refused = program.user("mcp:sign-in", Json{{"serverId", added["server"].value("id", "")}});
  EXPECT_EQ(refused.value("success", true), false);
  EXPECT_NE(refused.value("error", "").find("not https"), std::string::npos) << refused;
  EXPECT_EQ(pages_opened(), 0);
  EXPECT_EQ(program.child.finish(30s), 0);
}

// Every regular file under `folder` but `except`, with its text.
std::vector<std::pair<fs::path, std::string>> files_under(const fs::path& folder, const fs::path& except) {
  std::vector<std::pair<fs::path, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file() && entry.path() != except) files.emplace_back(entry.path(), read_text(entry.path()));
  }
  return files;
}

// The base64 body of a PEM text, without its armour lines.
std::vector<std::string> pem_lines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && !line.starts_with("-----")) lines.push_back(line);
  }
  return lines;
}

TEST_F(OAuthSignInHeadless, AKeyBoundSignInProvesEachRequestAndKeepsItsKeyOnlyInTheCredentialFile) {
  OAuthServer server = OAuthServer::start("dpop");
  std::string server_id;
  std::string stderr_text;
  {
    Program program(home_);
    server_id = add_server(program, server);
    EXPECT_NE(program.whoami(server_id).dump().find("needs you to sign in"), std::string::npos);
    const Json signed_in = program.user("mcp:sign-in", Json{{"serverId", server_id}});
    ASSERT_EQ(signed_in.value("success", false), true) << signed_in;
    // The fixture lets a call in only with a fresh proof of the token's key for it.
    EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
    EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("keyBound", false), true);
    EXPECT_EQ(program.child.finish(30s), 0);
    stderr_text = program.child.stderr_tail();
  }
  // After a restart the key comes back from the credential file, and a renewed token is
  // bound to the same key.
  {
    Program program(home_);
    EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
    server.http("POST", "/test/expire-tokens");
    EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
    EXPECT_EQ(program.child.finish(30s), 0);
    stderr_text += program.child.stderr_tail();
  }
  const Json stats = server.http("GET", "/test/stats");
  EXPECT_EQ(stats["tokenGrants"], Json::array({"authorization_code", "refresh_token"}));
  // Each proof named the one address it went to.
  std::set<std::string> targets;
  for (const Json& proof : stats["proofs"]) targets.insert(proof.value("htu", ""));
  EXPECT_EQ(targets, (std::set<std::string>{server.url("/token"), server.url("/mcp")}));

  // The private key lives in the owner-only credential file and nowhere else: not in the
  // store, the log, or any other file of the program's.
  const fs::path credentials = store_folder() / "credentials.json";
  // The server's entry is JSON text kept under its key in the file.
  const Json entries = Json::parse(read_text(credentials));
  ASSERT_TRUE(entries.contains("mcp-oauth:" + server_id)) << entries.dump();
  const Json entry = Json::parse(entries["mcp-oauth:" + server_id].get<std::string>());
  const std::string pem = entry["grant"].value("proofKey", "");
  ASSERT_NE(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << "no key in the credential file";
  const std::vector<std::string> lines = pem_lines(pem);
  ASSERT_GE(lines.size(), 2u);
  struct stat info {};
  ASSERT_EQ(::stat(credentials.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  for (const auto& [path, text] : files_under(home_.root(), credentials)) {
    for (const std::string& line : lines) EXPECT_EQ(text.find(line), std::string::npos) << path;
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << path;
  }
  for (const std::string& line : lines) EXPECT_EQ(stderr_text.find(line), std::string::npos);

  // Signing out forgets the key with the token.
  Program program(home_);
  EXPECT_EQ(program.user("mcp:sign-out", Json{{"serverId", server_id}}).value("success", false), true);
  EXPECT_EQ(read_text(credentials).find(lines.front()), std::string::npos);
  EXPECT_EQ(program.child.finish(30s), 0);
}

// The page the browser shows when it comes back to the program speaks the UI's language,
// and what the sign-in service put in its answer stays text, never markup.
TEST_F(OAuthSignInHeadless, TheAnswerPageSpeaksTheUILanguageAndEscapesTheServicesWords) {
  struct Case {
    std::string ui_language;  // empty: never chosen (the page starts in Chinese)
    std::string mode;
    std::string html_lang;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"en", "", "en", "Vantor received your sign-in."},
      {"", "", "zh-CN", "Vantor 已收到你的登录信息。"},
      {"zh-CN", "deny", "zh-CN", "登录没有完成。"},
      {"en", "deny", "en", "The sign-in did not complete."},
  };
  const fs::path page_file = home_.tmp() / "answer-page.html";
  ::setenv("OAUTH_BROWSER_PAGE", page_file.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ui_language + " " + c.mode);
    fs::remove(page_file);
    OAuthServer server = OAuthServer::start(c.mode);
    Program program(home_);
    if (!c.ui_language.empty()) program.user("db:save-settings", Json{{"ui_language", c.ui_language}});
    const std::string server_id = add_server(program, server);
    const Json answer = program.user("mcp:sign-in", Json{{"serverId", server_id}});
    EXPECT_EQ(answer.value("success", false), c.mode != "deny") << answer;
    // The browser writes the page once it has read it, which may be after the sign-in ended.
    for (int tries = 0; tries < 300 && !fs::exists(page_file); ++tries) std::this_thread::sleep_for(100ms);
    const std::string page = read_text(page_file);
    EXPECT_TRUE(page.starts_with("text/html; charset=utf-8\n")) << page;
    EXPECT_NE(page.find("<html lang=\"" + c.html_lang + "\">"), std::string::npos) << page;
    EXPECT_NE(page.find(c.said), std::string::npos) << page;
    if (c.mode == "deny") {
      // The service's description is shown, as text.
      EXPECT_NE(page.find("&lt;script&gt;alert(&quot;owned&quot;)&lt;/script&gt; &amp; &lt;b&gt;no&lt;/b&gt;"),
                std::string::npos)
          << page;
      EXPECT_EQ(page.find("<script"), std::string::npos) << page;
      EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    }
    EXPECT_EQ(program.child.finish(30s), 0);
    fs::remove_all(store_folder());
  }
  ::unsetenv("OAUTH_BROWSER_PAGE");
}

TEST_F(OAuthSignInHeadless, AServerAskingForANewNonceEveryTimeIsAnsweredOnceMorePerRequestOnly) {
  OAuthServer server = OAuthServer::start("dpop-nonce-loop");
  Program program(home_);
  const std::string server_id = add_server(program, server);
  const Json signed_in = program.user("mcp:sign-in", Json{{"serverId", server_id}});
  ASSERT_EQ(signed_in.value("success", false), true) << signed_in;
  const Json called = program.whoami(server_id);
  EXPECT_EQ(called.value("success", true), false) << called;
  // The call ends with what happened in words the page knows, not the server's raw refusal.
  EXPECT_NE(called.dump().find("MCP server “notes” keeps refusing this program's proof of its sign-in"),
            std::string::npos)
      << called;
  const Json tries = server.http("GET", "/test/stats")["tries"];
  ASSERT_FALSE(tries.empty());
  for (const auto& [request, count] : tries.items()) EXPECT_LE(count.get<int>(), 2) << request;
  // No browser opened for it, and the user is not told to sign in again: the sign-in holds.
  EXPECT_EQ(pages_opened(), 1);
  EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("signedIn", false), true);
  EXPECT_EQ(program.child.finish(30s), 0);
}

TEST_F(OAuthSignInHeadless, AWorkloadTokenIsReadAfreshFromItsFileForEachToken) {
  OAuthServer server = OAuthServer::start("assertion");
  const fs::path token_file = home_.tmp() / "workload-token";
  std::ofstream(token_file) << "workload-token-one\n";
  fs::permissions(token_file, fs::perms::owner_read | fs::perms::owner_write);
  Program program(home_);
  const std::string server_id = add_server(program, server);
  // Without the workload's token, the user is told what the server needs.
  const Json refused = program.user("mcp:sign-in", Json{{"serverId", server_id}});
  EXPECT_NE(refused.value("error", "").find("workload"), std::string::npos) << refused;
  const Json missing = program.user(
      "mcp:sign-in", Json{{"serverId", server_id}, {"workloadTokenFile", (home_.tmp() / "absent").string()}});
  EXPECT_NE(missing.value("error", "").find("cannot be read"), std::string::npos) << missing;

  const Json signed_in =
      program.user("mcp:sign-in", Json{{"serverId", server_id}, {"workloadTokenFile", token_file.string()}});
  ASSERT_EQ(signed_in.value("success", false), true) << signed_in;
  EXPECT_EQ(pages_opened(), 0);
  EXPECT_EQ(program.user("mcp:oauth-status", Json{{"serverId", server_id}}).value("grant", ""), "workload_identity");
  EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
  // The platform renews the token in its file; the next token is fetched with the new one.
  std::ofstream(token_file, std::ios::trunc) << "workload-token-two";
  server.http("POST", "/test/expire-tokens");
  EXPECT_NE(program.whoami(server_id).dump().find("signed in as the test user"), std::string::npos);
  EXPECT_EQ(server.http("GET", "/test/stats")["assertions"], Json::array({"workload-token-one", "workload-token-two"}));
  EXPECT_EQ(program.child.finish(30s), 0);
  for (const auto& [path, text] : files_under(home_.root(), token_file)) {
    EXPECT_EQ(text.find("workload-token-"), std::string::npos) << path;
  }
  EXPECT_EQ(program.child.stderr_tail().find("workload-token-"), std::string::npos);
}

}  // namespace
}  // namespace vantor::mcp::oauth_sign_in_headless
