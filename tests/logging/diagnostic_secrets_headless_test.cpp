// What a creator's secrets leave behind in the logs and in the diagnostic report that
// goes to the diagnostics service: `vantor --headless` with a provider stub and a
// diagnostics stub on 127.0.0.1, the real log files and the bundle as it was uploaded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "logging_test_support.h"
#include "support/headless_child.h"
#include "support/logging_upload_server.h"
#include "support/model_home.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::logging::diagnostic_secrets_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::read_zip;
using test_support::ZipEntry;

fs::path host_log(const testing::TempHome& home) {
  return home.config() / "Vantor" / "logs" / "current" / "host.ndjson";
}

// Waits (generously: the sink writes on its own thread) until the file holds every text.
bool file_gets(const fs::path& path, const std::vector<std::string>& texts) {
  const std::int64_t deadline = monotonic_ms() + 60'000;
  while (monotonic_ms() < deadline) {
    const std::string text = read_text(path);
    bool all = true;
    for (const std::string& wanted : texts) all = all && text.find(wanted) != std::string::npos;
    if (all) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A diagnostics service that takes every report.
class DiagnosticsService {
 public:
  DiagnosticsService()
      : server_([](const testing::UploadRequest&) {
          return testing::LoggingUploadServer::Answer{
              200, Json{{"reportId", "r1"}, {"receivedAt", "1"}, {"retentionDays", 7}, {"dedupeKey", "dk"}}.dump()};
        }) {}
  std::string endpoint() const { return server_.base_url() + "/reports"; }

  // The entries of the one bundle uploaded so far.
  std::vector<ZipEntry> uploaded_bundle(const testing::TempHome& home) const {
    for (const auto& request : server_.requests()) {
      for (const auto& part : testing::LoggingUploadServer::form_parts(request)) {
        if (part.name != "bundle") continue;
        const fs::path copy = home.home() / "uploaded-bundle.zip";
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << part.content;
        return read_zip(copy);
      }
    }
    return {};
  }

 private:
  testing::LoggingUploadServer server_;
};

// Exports a report of what the program logged and uploads it; the upload's answer.
Json export_and_upload(testing::HeadlessChild& child, int first_id) {
  const Json exported =
      child.request(first_id, "ipc_invoke", Json{{"channel", "logs:export-bundle"}, {"payload", Json::object()}}, 60s);
  if (!exported.contains("ok")) return exported;
  return child.request(first_id + 1, "ipc_invoke",
                       Json{{"channel", "logs:upload-report"},
                            {"payload", {{"reportId", exported["ok"].value("reportId", "")}}}},
                       60s);
}

const ZipEntry* entry_named(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const ZipEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The user's own source for chat on `protocol`, with `key` and `base_url`.
Json own_source_settings(const std::string& protocol, const std::string& base_url, const std::string& key,
                         const std::string& diagnostics_endpoint) {
  Json sources = Json::array({Json{{"id", "mine"},
                                   {"name", "Gateway"},
                                   {"presetId", "custom"},
                                   {"baseURL", base_url},
                                   {"apiKey", key},
                                   {"protocol", protocol},
                                   {"model", "stub-model"}}});
  return Json{{"ai_sources_json", sources.dump()},
              {"default_ai_source_id", "mine"},
              {"ai_model_defaults_initialized_at", "1"},
              {"diagnostics_report_endpoint", diagnostics_endpoint}};
}

// What one failed chat turn left: the error the creator was shown, the events, the
// recent log lines, the host log and the report uploaded after it.
struct FailedTurn {
  Json error;
  std::string events;
  std::string recent;
  std::string log;
  std::vector<ZipEntry> bundle;
};

// Starts the program on `settings`, sends one chat message, waits for the turn's failure,
// runs `before_report`, then exports and uploads a report and ends the program.
FailedTurn run_failed_turn(const Json& settings, const DiagnosticsService& diagnostics,
                           const std::function<void(testing::HeadlessChild&)>& before_report = {}) {
  FailedTurn seen;
  testing::TempHome home;
  testing::write_model_home(home, Json{{"settings", settings}});
  testing::HeadlessChild child(home);
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-s"}, {"message", "你好"}}}});
  const Json event = child.wait_for_event(
      "runtime:event", [](const Json& payload) { return payload.dump().find("\"chat.error\"") != std::string::npos; },
      120s);
  const Json* at = &event;
  while (at->is_object() && !at->contains("title") && at->contains("payload")) at = &(*at)["payload"];
  seen.error = *at;
  // The run state tells the turn's end and its error.
  EXPECT_TRUE(file_gets(host_log(home), {"[runtime][state][chat] session=session-s processing=false"}))
      << read_text(host_log(home));
  if (before_report) before_report(child);
  seen.recent =
      child.request(2, "ipc_invoke", Json{{"channel", "logs:get-recent"}, {"payload", {{"limit", 200}}}}).dump();
  const Json uploaded = export_and_upload(child, 3);
  EXPECT_TRUE(uploaded.contains("ok")) << uploaded;
  seen.events = Json(child.events()).dump();
  EXPECT_EQ(child.finish(30s), 0);
  seen.log = read_text(host_log(home));
  seen.bundle = diagnostics.uploaded_bundle(home);
  const ZipEntry* host = entry_named(seen.bundle, "host.ndjson");
  EXPECT_TRUE(host && host->content.find("processing=false") != std::string::npos) << "no host log was uploaded";
  return seen;
}

// A provider that refuses the key names it back in its error (some gateways do): the
// key is in no log line, no recent line, no entry of the uploaded report and not in the
// error the creator is shown, which still says the key was refused.
TEST(DiagnosticSecretsHeadless, AKeyTheProviderRepeatsInItsRefusalStaysOutOfLogsReportAndError) {
  const std::string key = "gw-7f3a9c1d2e4b5a6f";
  for (const std::string protocol : {"openai", "anthropic", "gemini"}) {
    SCOPED_TRACE(protocol);
    testing::StubServer provider;
    provider.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
      response.status = 401;
      response.set_content(Json{{"error",
                                 {{"message", "Invalid API key: " + key},
                                  {"type", "invalid_request_error"},
                                  {"code", "invalid_api_key"}}}}
                               .dump(),
                           "application/json");
    });
    provider.start();
    DiagnosticsService diagnostics;
    const FailedTurn seen = run_failed_turn(
        own_source_settings(protocol, provider.base_url() + "/v1", key, diagnostics.endpoint()), diagnostics);

    EXPECT_EQ(seen.error.dump().find(key), std::string::npos) << seen.error;
    EXPECT_EQ(seen.error.value("httpStatus", Json()), 401) << seen.error;
    EXPECT_NE(seen.error.value("detail", "").find("Invalid API key"), std::string::npos) << seen.error;
    EXPECT_EQ(seen.events.find(key), std::string::npos);
    EXPECT_EQ(seen.recent.find(key), std::string::npos) << seen.recent;
    EXPECT_NE(seen.log.find("Invalid API key"), std::string::npos);
    EXPECT_EQ(seen.log.find(key), std::string::npos) << seen.log;
    for (const ZipEntry& entry : seen.bundle) EXPECT_EQ(entry.content.find(key), std::string::npos) << entry.name;
  }
}

// A port on 127.0.0.1 that refuses connections while the object lives: bound, never
// listened on, so no other program can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { ::close(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// A password written into the source's address (user:password@host) reaches neither a
// log line nor the uploaded report, whether the provider answers with an error or
// cannot be reached; the address itself is still logged.
TEST(DiagnosticSecretsHeadless, APasswordInTheSourceAddressStaysOutOfLogsAndReport) {
  const std::string password = "PWsecret4242";
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "HTTP 502" : "connection refused");
    testing::StubServer provider;
    provider.server().Post(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
      response.status = 502;
      response.set_content("<html><body>Bad Gateway</body></html>", "text/html");
    });
    provider.start();
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string host_and_port = "127.0.0.1:" + std::to_string(reachable ? provider.port() : refusing.port());
    DiagnosticsService diagnostics;
    const FailedTurn seen = run_failed_turn(
        own_source_settings("openai", "http://creator:" + password + "@" + host_and_port + "/v1", "sk-own",
                            diagnostics.endpoint()),
        diagnostics);

    EXPECT_NE(seen.log.find("http://" + host_and_port + "/v1/chat/com"), std::string::npos) << seen.log;
    EXPECT_EQ(seen.log.find(password), std::string::npos) << seen.log;
    EXPECT_EQ(seen.recent.find(password), std::string::npos) << seen.recent;
    ASSERT_FALSE(seen.bundle.empty());
    for (const ZipEntry& entry : seen.bundle) EXPECT_EQ(entry.content.find(password), std::string::npos) << entry.name;
  }
}

// Every log line of the uploaded report stays one JSON object after its secrets are
// masked: a secret-named member keeps its name and quotes, so the service can read the
// NDJSON entries line by line. The lines come from the page (a field named api_key,
// masked in the log already, and one named apiKey, which is not) and from a provider
// refusal that quotes secrets in its text.
TEST(DiagnosticSecretsHeadless, TheUploadedLogLinesStayJsonWithTheirSecretsMasked) {
  testing::StubServer provider;
  provider.server().Post(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.status = 400;
    response.set_content(
        Json{{"error",
              {{"message", R"(Request refused: cookie="" and api_key="AK-secret-1")"}, {"type", "invalid_request_error"}}}}
            .dump(),
        "application/json");
  });
  provider.start();
  DiagnosticsService diagnostics;
  const FailedTurn seen = run_failed_turn(
      own_source_settings("openai", provider.base_url() + "/v1", "sk-own", diagnostics.endpoint()), diagnostics,
      [](testing::HeadlessChild& child) {
        const Json appended = child.request(
            10, "ipc_invoke",
            Json{{"channel", "logs:append-renderer"},
                 {"payload",
                  {{"level", "warn"},
                   {"category", "settings"},
                   {"event", "source.test"},
                   {"message", "source check failed"},
                   {"fields", {{"sourceId", "s1"}, {"api_key", "abc123"}, {"apiKey", "k-77"}, {"status", 401}}}}}});
        ASSERT_TRUE(appended.contains("ok")) << appended;
      });

  const ZipEntry* renderer = entry_named(seen.bundle, "renderer.ndjson");
  ASSERT_NE(renderer, nullptr);
  EXPECT_NE(renderer->content.find(R"("apiKey":"[REDACTED_SECRET]")"), std::string::npos) << renderer->content;
  EXPECT_NE(renderer->content.find(R"("api_key":"[REDACTED)"), std::string::npos) << renderer->content;
  const ZipEntry* host = entry_named(seen.bundle, "host.ndjson");
  ASSERT_NE(host, nullptr);
  EXPECT_NE(host->content.find("Request refused"), std::string::npos);
  for (const ZipEntry* entry : {renderer, host}) {
    for (const char* secret : {"abc123", "k-77", "AK-secret-1"}) {
      EXPECT_EQ(entry->content.find(secret), std::string::npos) << entry->name << ": " << secret;
    }
    std::size_t start = 0;
    while (start < entry->content.size()) {
      const std::size_t end = std::min(entry->content.find('\n', start), entry->content.size());
      const std::string line = entry->content.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      EXPECT_TRUE(Json::accept(line)) << entry->name << " holds a line that is no JSON:\n" << line;
    }
  }
}

}  // namespace
}  // namespace vantor::logging::diagnostic_secrets_headless
