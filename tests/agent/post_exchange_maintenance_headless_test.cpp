// Every exchange of `vantor --headless` records a scan in the memory folder's
// "maintenance-status.json" and mirrors its schedule into the store file: the members
// written stay exactly the status's, what another writer put in the file between rounds
// is carried over, and the store file the program leaves holds the last schedule.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent::post_exchange_maintenance_headless {
namespace {

namespace fs = std::filesystem;

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  testing::write_model_home(home, Json{{"settings",
                                        {{"api_endpoint", endpoint},
                                         {"api_key", "sk-test"},
                                         {"model_name", "stub-model"},
                                         {"ai_model_defaults_initialized_at", "1"}}}});
}

std::optional<Json> read_json(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  auto parsed = parse_json(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The status file once it records a scan later than `after` (the step runs in the
// background after the round's end); nothing when none comes within the time.
std::optional<Json> status_after(const fs::path& path, std::int64_t after) {
  const std::int64_t deadline = monotonic_ms() + 30000;
  while (monotonic_ms() < deadline) {
    if (auto status = read_json(path); status && status->is_object() && status->contains("lastScanAt") &&
                                       (*status)["lastScanAt"].is_number_integer() &&
                                       (*status)["lastScanAt"].get<std::int64_t>() > after) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

TEST(PostExchangeMaintenanceHeadless, EachRoundRecordsItsScanKeepsWhatAnotherWriterLeftAndTheStoreMirrorsIt) {
  testing::StubServer provider;
  provider.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
    if (request.body.find("\"stream\":true") == std::string::npos) {
      response.status = 400;  // a title request: not answered
      response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
      return;
    }
    const Json chunk{{"choices", {{{"delta", {{"content", "短短的回答"}}}, {"finish_reason", "stop"}}}}};
    response.set_content(testing::sse_events({chunk.dump(), "[DONE]"}), "text/event-stream");
  });
  provider.start();
  testing::TempHome home;
  seed_home(home, provider.base_url() + "/v1");
  const fs::path status_file = home.home() / ".vantor" / "memory" / "maintenance-status.json";

  const std::set<std::string> members{"started",  "running",     "lockState", "blockedBy",
                                      "pendingMutations", "lastRunAt", "lastScanAt", "lastReason",
                                      "lastSummary", "lastError", "nextScheduledAt"};
  testing::HeadlessChild child(home);
  std::int64_t last_scan = 0;
  Json status;
  for (int round = 1; round <= 4; ++round) {
    if (round == 3) {
      // Between rounds another writer (a maintenance pass) leaves a status of another
      // length, with members this step does not write.
      Json other = status;
      other["lastRunAt"] = 1'700'000'000'000;
      other["lastSummary"] = "整理了 3 条记忆，合并了 1 条";
      other["pendingMutations"] = 2;
      other["extra"] = "dropped by the next scan";
      std::ofstream(status_file, std::ios::trunc) << dump_pretty(other);
    }
    const std::int64_t sent = now_ms();
    child.send_line(Json{{"id", round},
                         {"command", "ipc_send"},
                         {"args", {{"channel", "chat:send-message"},
                                   {"payload", {{"sessionId", "s-maintenance"}, {"message", "第几轮？"}}}}}}
                        .dump());
    int done = 0;
    child.wait_for_event("runtime:event", [&](const Json& payload) {
      return payload.value("eventType", "") == "runtime:done" && ++done == round;
    });
    auto written = status_after(status_file, std::max(last_scan, sent - 1));
    ASSERT_TRUE(written) << "round " << round << ": " << child.stderr_tail();
    status = *written;
    std::set<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.insert(key);
    EXPECT_EQ(keys, members) << status;
    EXPECT_EQ(status["lastReason"], "query-after");
    EXPECT_EQ(status["started"], true);
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["nextScheduledAt"].get<std::int64_t>() - status["lastScanAt"].get<std::int64_t>(), 1'200'000);
    if (round >= 3) {
      EXPECT_EQ(status["lastRunAt"], 1'700'000'000'000) << status;
      EXPECT_EQ(status["lastSummary"], "整理了 3 条记忆，合并了 1 条") << status;
      EXPECT_EQ(status["pendingMutations"], 2) << status;
    } else {
      EXPECT_EQ(status["lastRunAt"], nullptr) << status;
      EXPECT_EQ(status["pendingMutations"], 0) << status;
    }
    last_scan = status["lastScanAt"].get<std::int64_t>();
  }
  // The last step may still be saving the store when the program is told to quit: the
  // exit's own save takes it then.
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0) << child.stderr_tail();
  auto final_status = read_json(status_file);
  ASSERT_TRUE(final_status);
  EXPECT_EQ(*final_status, status);
  auto store = read_json(home.config() / "Vantor" / "vantor-state.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)["kestrixState"].value("nextMaintenanceAt", ""),
            std::to_string(status["nextScheduledAt"].get<std::int64_t>()))
      << (*store)["kestrixState"];
}

}  // namespace
}  // namespace vantor::agent::post_exchange_maintenance_headless
