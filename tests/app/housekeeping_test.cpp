/*
 * Runs the start-up housekeeping with hooks that call a loopback server, and checks which jobs
 * run, in what order and how often. CloudStub holds the server, the counters and the step list,
 * and its hooks() builds functions that point back to it, so it has to outlive the task. Each test
 * wraps or replaces some hooks, starts the task, and waits on promises that the hooks fulfil
 * before it reads the counts.
 */
#include "app/housekeeping.h"

#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_utils/curl_json.h"
#include "support/stub_server.h"

namespace vantor::app {
namespace {

// The cloud service played by a loopback server: the price list fails, the sign-in
// bootstrap and the cached-data refresh are counted.
struct CloudStub {
  testing::StubServer server;
  std::atomic<int> bootstraps{0};
  std::atomic<int> pricing_requests{0};
  std::atomic<int> refreshes{0};
  std::mutex order_mutex;
  // Written by the hooks while the task runs, so each access takes order_mutex.
  std::vector<std::string> order;

  CloudStub() {
    server.server().Get("/models/pricing", [this](const httplib::Request&, httplib::Response& response) {
      ++pricing_requests;
      // A 503 with a body is still a complete HTTP answer, so it tests the status check in the
      // pricing hook and not a failed connection.
      response.status = 503;
      response.set_content(R"({"message":"pricing offline"})", "application/json");
    });
    server.server().Post("/auth/refresh", [this](const httplib::Request&, httplib::Response& response) {
      ++refreshes;
      response.set_content(R"({"success":true})", "application/json");
    });
    // Each request on its own connection, so stopping the server waits for none.
    server.server().set_keep_alive_max_count(1);
    // Started last, once the handlers and the connection limit are in place.
    server.start();
  }

  void note(std::string step) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(step));
  }

  HousekeepingHooks hooks(std::function<bool()> due) {
    HousekeepingHooks hooks;
    hooks.run_official_auth_bootstrap_once = [this] {
      note("bootstrap");
      ++bootstraps;
      // Thrown after the step is noted and counted, so a test can see that the pricing job still
      // follows.
      throw std::runtime_error("bootstrap failures are ignored");
    };
    hooks.refresh_official_pricing_cache = [this]() -> Result<Json> {
      note("pricing");
      auto answer = http_utils::run_curl_json_response_attempt(
          "GET", server.base_url() + "/models/pricing", std::nullopt, {}, std::nullopt, 5, false, false);
      if (!answer) return fail(answer.error());
      // Turns the stub's 503 into the error "HTTP 503", the text the first test expects in the
      // error line.
      if (answer->status != 200) return fail(fmt::format("HTTP {}", answer->status));
      return answer->body;
    };
    hooks.should_run_background_refresh = [this, due] {
      note("check");
      return due();
    };
    // Leaves no note, so the step list ends at "check" even when a refresh follows. It returns
    // true for any answer, whatever its status.
    hooks.trigger_official_cached_data_refresh = [this] {
      auto answer = http_utils::run_curl_json_response_attempt(
          "POST", server.base_url() + "/auth/refresh", std::nullopt, {}, Json::object(), 5, false, false);
      return answer.has_value();
    };
    return hooks;
  }
};

TEST(Housekeeping, StartJobsThenAnImmediateDueCheck) {
  CloudStub cloud;
  std::promise<std::string> error_line;
  std::atomic<bool> line_set{false};
  auto hooks = cloud.hooks([] { return true; });
  // A promise accepts one value and throws on a second, so the flag lets only the first line
  // through.
  hooks.write_error_line = [&](std::string_view line) {
    if (!line_set.exchange(true)) error_line.set_value(std::string(line));
  };
  auto refreshed = std::make_shared<std::promise<void>>();
  // Copied before the hook is replaced, so the wrapper calls the stub's request and not itself.
  auto inner = hooks.trigger_official_cached_data_refresh;
  std::atomic<bool> signalled{false};
  hooks.trigger_official_cached_data_refresh = [&, inner, refreshed] {
    bool started = inner();
    if (!signalled.exchange(true)) refreshed->set_value();
    return started;
  };
  // An hour between checks: the refresh can only come from the first, immediate check.
  auto task = run_startup_background_housekeeping(hooks, std::chrono::hours(1));
  auto line = error_line.get_future();
  ASSERT_EQ(line.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(line.get(), "[Vantor official pricing] HTTP 503");
  ASSERT_EQ(refreshed->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  task.reset();
  EXPECT_EQ(cloud.bootstraps, 1);
  EXPECT_EQ(cloud.pricing_requests, 1);
  EXPECT_EQ(cloud.refreshes, 1);
  std::lock_guard lock(cloud.order_mutex);
  EXPECT_EQ(cloud.order, (std::vector<std::string>{"bootstrap", "pricing", "check"}));
}

TEST(Housekeeping, ChecksRepeatAndRefreshOnlyWhenDue) {
  CloudStub cloud;
  std::atomic<int> checks{0};
  std::promise<void> enough;
  // Check 1 is not due, check 2 is, check 3 is not, and check 4 releases the test. Two more checks
  // after the due one would expose a repeated refresh. The comparison with 4 is true once, so the
  // promise is set once.
  auto hooks = cloud.hooks([&] {
    int seen = ++checks;
    if (seen == 4) enough.set_value();
    return seen == 2;  // due once
  });
  // The pricing job fails here too; its line is dropped because this test is about the checks.
  hooks.write_error_line = [](std::string_view) {};
  auto task = run_startup_background_housekeeping(hooks, std::chrono::milliseconds(10));
  ASSERT_EQ(enough.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  task->stop();
  EXPECT_EQ(cloud.refreshes, 1);
}

}  // namespace
}  // namespace vantor::app
