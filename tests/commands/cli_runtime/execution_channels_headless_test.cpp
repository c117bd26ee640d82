/*
 * Runs the same execution channels through a real child process, so that the request format, the
 * stored output and the event stream are checked end to end. One command is executed first, and
 * its id is then used to read the result back through two channels. The events gathered along the
 * way are compared at the end.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::cli_runtime {
namespace execution_headless_test {

using namespace std::chrono_literals;

Json headless_invoke(vantor::testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

TEST(CliRuntimeExecutionHeadless, ExecuteAndPollThroughTheProgram) {
  // Declared before the child so that it is destroyed after it; the child is built on this home.
  vantor::testing::TempHome home;
  vantor::testing::HeadlessChild child(home);

  // The script writes to both streams, so a mix-up of stdout and stderr would show in the tails.
  Json executed = headless_invoke(child, 1, "cli-runtime:execute",
                                  Json{{"argv", {"sh", "-c", "echo hi; echo err >&2"}}});
  ASSERT_TRUE(executed.contains("ok")) << executed;
  const Json& record = executed["ok"];
  EXPECT_EQ(record["status"], "completed");
  EXPECT_EQ(record["stdoutTail"], "hi\n");
  EXPECT_EQ(record["stderrTail"], "err\n");
  const std::string id = record["id"];
  for (const char* key : {"stdoutPath", "stderrPath"}) {
    ASSERT_TRUE(record[key].is_string()) << record;
    EXPECT_TRUE(std::filesystem::is_regular_file(record[key].get<std::string>())) << key;
  }

  // Both channels must give the same answer: the record nested under "execution" and the tail
  // beside it, whereas execute returns the tail within the record.
  for (const char* channel : {"cli-runtime:poll-execution", "cli-runtime:get-execution"}) {
    SCOPED_TRACE(channel);
    Json polled = headless_invoke(child, 2, channel, Json{{"executionId", id}});
    ASSERT_TRUE(polled.contains("ok")) << polled;
    EXPECT_EQ(polled["ok"]["execution"]["status"], "completed");
    EXPECT_EQ(polled["ok"]["stdoutTail"], "hi\n");
  }

  // Started, then the output, then the final status, each as a runtime event.
  std::vector<std::string> kinds;
  for (const Json& message : child.events()) {
    if (message["event"] != "runtime:event") continue;
    const std::string kind = message["payload"].value("eventType", "");
    // Repeats in a row are folded, since output may arrive in several log events: started, log,
    // log, status becomes started, log, status. A kind that came back later would be kept and fail
    // the comparison.
    if (kind.starts_with("runtime:cli-") && (kinds.empty() || kinds.back() != kind)) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"runtime:cli-execution-started", "runtime:cli-execution-log",
                                             "runtime:cli-execution-status"}));

  Json refused = headless_invoke(child, 3, "cli-runtime:cancel-execution", Json{{"id", id}});
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace execution_headless_test
}  // namespace vantor::commands::cli_runtime
