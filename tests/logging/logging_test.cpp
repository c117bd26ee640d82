/*
 * Drives the logging runtime through real files: tests emit records, then compare the lines in the
 * source's NDJSON file with the display lines kept in memory. The fixture tests start a runtime
 * each under a temporary home and flush its sink before they read a file, while the recent lines
 * can be read without a flush. The buffer behind such lines is also tested alone for its order,
 * limits and sharing. The process-wide runtime is started in a child process, which turns its
 * failed checks into an exit code.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "logging_test_support.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using event::LogLevel;
using event::LogSource;
using test_support::read_text;

// A missing file reads as empty text and gives an empty list. The parse result is unwrapped
// unchecked, so call this once the sink has been flushed and the file holds whole lines.
std::vector<Json> file_lines(const fs::path& path) {
  std::vector<Json> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(parse_json(line).value());
  return lines;
}

// Time, category and event are fixed so that tests can compare display lines literally: each built
// line starts with "1700000000000 | [net][call.done] ". `fields` may be null.
event::LogEventRecord record_of(LogSource source, std::string message, Json fields) {
  event::LogEventRecord record;
  record.ts = "1700000000000";
  record.source = source;
  record.level = LogLevel::Info;
  record.category = "net";
  record.event = "call.done";
  record.message = std::move(message);
  record.fields = std::move(fields);
  return record;
}

// `root` is computed from `home`, so `home` has to be declared first. GoogleTest builds a new
// fixture for each test, so no test sees another's files.
class LoggingRuntimeTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
};

TEST_F(LoggingRuntimeTest, NoSecretReachesTheLogFileOrTheRecentLines) {
  auto runtime = start_logging_runtime(root, Json::object());
  ASSERT_TRUE(runtime) << runtime.error();
  // The real home folder differs from run to run, so the message is built here instead of being a
  // literal.
  std::string home_path = home.home().string() + "/projects/a.md";
  (*runtime)->emit(
      record_of(LogSource::Host, "sent Authorization: Bearer tok123 for " + home_path,
                Json{{"headers", {{"authorization", "Bearer tok123"}}},
                     {"note", "api_key=sk-live-9"},
                     {"file", "/Users/alice/Desktop/x"}}),
      std::nullopt);
  // The sink writes on its own thread; without the flush the file could be read before the record
  // is in it.
  ASSERT_TRUE((*runtime)->sink->flush(std::chrono::seconds(5)));

  std::string file = read_text(root / "logs/current/host.ndjson");
  // Held by name: a view into a temporary path string would dangle before the check.
  const std::string home_text = home.home().string();
  // An empty text is found at position 0 of any string, so the loop below would report a leak that
  // is none.
  ASSERT_FALSE(home_text.empty());
  for (std::string_view secret : {std::string_view("tok123"), std::string_view("sk-live-9"),
                                  std::string_view("alice"), std::string_view(home_text)}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in " << file;
  }
  auto lines = file_lines(root / "logs/current/host.ndjson");
  ASSERT_EQ(lines.size(), 1u);
  // The three fields are redacted for different reasons. `authorization` is a secret key, so its
  // whole value goes; `note` matches the assignment pattern; in `file` the part naming the user is
  // replaced and "/Desktop/x" stays.
  EXPECT_EQ(lines[0]["fields"]["headers"]["authorization"], "[REDACTED]");
  EXPECT_EQ(lines[0]["fields"]["note"], "[REDACTED_SECRET]");
  EXPECT_EQ(lines[0]["fields"]["file"], "~/<redacted-path>/Desktop/x");
  EXPECT_EQ(lines[0]["message"],
            "sent Authorization: Bearer [REDACTED] for ~/<redacted-path>/projects/a.md");
  EXPECT_EQ(lines[0]["build"]["buildType"], "webkitgtk");

  // The display line is joined from time, category, event and message, and has to carry the
  // redacted message, not the one passed to `emit`.
  auto recent = (*runtime)->recent_value(10)["lines"];
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], "1700000000000 | [net][call.done] sent Authorization: Bearer [REDACTED] for "
                       "~/<redacted-path>/projects/a.md");
}

TEST_F(LoggingRuntimeTest, DisplayLinesCutLongMessagesAndKeepGivenLines) {
  auto runtime = start_logging_runtime(root, Json::object());
  ASSERT_TRUE(runtime);
  (*runtime)->emit(record_of(LogSource::Renderer, "api_key=abc", nullptr), std::nullopt);
  (*runtime)->emit(record_of(LogSource::Renderer, std::string(400, 'x'), nullptr), std::nullopt);
  (*runtime)->emit(record_of(LogSource::Host, "m", nullptr), "given line");
  // The newest line comes first, so index 0 is the record emitted last and index 2 the first one.
  auto recent = (*runtime)->recent_value(3)["lines"];
  ASSERT_EQ(recent.size(), 3u);
  // A line passed to `emit` is shown as given, in place of one built from the record; its message
  // "m" does not appear.
  EXPECT_EQ(recent[0], "given line");
  // The limit counts the message without its prefix: of 400 characters 320 stay, followed by the
  // dots.
  EXPECT_EQ(recent[1], "1700000000000 | [net][call.done] " + std::string(320, 'x') + "...");
  EXPECT_TRUE(recent[2].get<std::string>().ends_with("] [REDACTED_SECRET]"));
  ASSERT_TRUE((*runtime)->sink->flush(std::chrono::seconds(5)));
  auto renderer = file_lines(root / "logs/current/renderer.ndjson");
  // Two of the three records have the Renderer source; the Host record goes to another file.
  ASSERT_EQ(renderer.size(), 2u);
  // Null fields leave the key out of the line instead of writing a null.
  EXPECT_FALSE(renderer[0].contains("fields"));
}

TEST(RecentLogBuffer, KeepsTheNewestLinesUpToItsCapacity) {
  memory_sink::RecentLogBuffer buffer(200);
  EXPECT_TRUE(buffer.list(5).empty());
  for (int i = 1; i <= 201; ++i) buffer.push("line " + std::to_string(i));
  auto all = buffer.list(1000);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front(), "line 201");
  EXPECT_EQ(all.back(), "line 2");
  EXPECT_EQ(buffer.list(1), std::vector<std::string>{"line 201"});
  // A limit of 0 is raised to 1, so the newest line still comes back.
  EXPECT_EQ(buffer.list(0), std::vector<std::string>{"line 201"});
  // Copies share one store: a line pushed through the copy shows up in the original.
  memory_sink::RecentLogBuffer copy = buffer;
  copy.push("shared");
  EXPECT_EQ(buffer.list(1), std::vector<std::string>{"shared"});
}

// The process-wide runtime is set once per process, so this runs in a fresh child
// process of its own and reports what it found through its exit code.
TEST(GlobalLoggingRuntime, DropsEverythingBeforeStartAndLogsAfter) {
  // In this style the child runs the test program anew instead of going on from a fork, so it
  // inherits no threads or runtime from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TempHome child_home;
        fs::path child_root = child_home.root() / "Vantor";
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
          // Assertions that fail in the child do not reach the parent's results. Each failure is
          // printed and counted instead, so that one run names them all, and the count decides the
          // exit code that the parent checks.
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
          }
        };
        emit_legacy_line(LogSource::Host, LogLevel::Warn, "workspace", "startup.early", "too early",
                         nullptr);
        check(recent_value(10)["lines"].empty(), "no recent lines before start");
        mark_clean_shutdown_global();
        check(!fs::exists(child_root), "nothing written before start");

        auto runtime = initialize_logging(child_root, Json{{"release_log_max_file_mb", 3}});
        check(runtime.has_value(), "initialize_logging");
        check(global_logging_runtime() == *runtime, "global runtime set");
        emit_legacy_line(LogSource::Host, LogLevel::Warn, "workspace", "startup.x",
                         "plain message", Json{{"error", "Bearer abc"}});
        log_renderer_event(LogLevel::Error, "ui", "click", "clicked", Json::object());
        check(recent_value(1)["lines"][0].get<std::string>().ends_with("[ui][click] clicked"),
              "renderer line");
        check(recent_value(2)["lines"][1] == "plain message", "legacy line shows its message");

        auto second = initialize_logging(child_root, Json::object());
        check(second.has_value() && global_logging_runtime() == *runtime, "first runtime stays");
        check(global_logging_runtime()->config.max_file_mb == 3, "config kept");

        mark_clean_shutdown_global();
        auto host = read_text(child_root / "logs/current/host.ndjson");
        check(host.find("too early") == std::string::npos, "early record dropped");
        check(host.find("Bearer [REDACTED]") != std::string::npos, "legacy fields redacted");
        check(host.find("abc") == std::string::npos, "token gone");
        check(fs::exists(child_root / "logs/current/renderer.ndjson"), "renderer file");
        check(read_text(child_root / "diagnostic-reports/runtime-state.json")
                      .find("\"uncleanShutdown\": false") != std::string::npos,
              "receipt clean");
        std::fflush(stderr);
        std::_Exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor::logging
