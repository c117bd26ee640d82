#include "shell/headless.h"

#include <map>
#include <mutex>
#include <streambuf>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace {

// An output stream whose text can be watched from another thread while the shell writes.
class WatchedOutput : public std::streambuf {
 public:
  bool contains(std::string_view text) {
    std::lock_guard lock(mutex_);
    return text_.find(text) != std::string::npos;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) xsputn(reinterpret_cast<const char*>(&c), 1);
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

std::vector<Json> output_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    auto parsed = parse_json(line);
    EXPECT_TRUE(parsed) << line;
    if (parsed) lines.push_back(*parsed);
  }
  return lines;
}

TEST(HeadlessShell, AnswersEachRequestByItsIdEvenOutOfOrder) {
  WatchedOutput sink;
  std::ostream out(&sink);
  HeadlessShell shell(out);
  CommandRegistry commands;
  // "slow" finishes only after "fast" has answered, so its answer comes after it.
  commands.add("slow", [&](const Json& args) -> Result<Json> {
    while (!sink.contains("\"ok\":\"done\"")) std::this_thread::yield();
    return Json{{"echo", args["value"]}};
  });
  commands.add("fast", [&](const Json&) -> Result<Json> {
    shell.emit("fast:ran", Json{{"n", 1}});
    return Json("done");
  });
  commands.add("refuse", [](const Json&) -> Result<Json> { return fail("不行"); });
  commands.add("crash", [](const Json&) -> Result<Json> { throw std::runtime_error("bad"); });

  std::istringstream in(
      "{\"id\":1,\"command\":\"slow\",\"args\":{\"value\":7}}\n"
      "{\"id\":\"b\",\"command\":\"fast\"}\n"
      "{\"id\":3,\"command\":\"refuse\"}\n"
      "{\"id\":4,\"command\":\"crash\"}\n");
  EXPECT_EQ(shell.run(commands, in), 0);

  auto lines = output_lines(sink.text());
  ASSERT_EQ(lines.size(), 5u) << sink.text();
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    position[dump_compact(lines[i].contains("id") ? lines[i]["id"] : lines[i]["event"])] = i;
  }
  EXPECT_EQ(lines[position["1"]], (Json{{"id", 1}, {"ok", {{"echo", 7}}}}));
  EXPECT_EQ(lines[position["\"b\""]], (Json{{"id", "b"}, {"ok", "done"}}));
  EXPECT_EQ(lines[position["3"]], (Json{{"id", 3}, {"error", "不行"}}));
  EXPECT_EQ(lines[position["4"]]["error"], "command `crash` failed: bad");
  EXPECT_EQ(lines[position["\"fast:ran\""]], (Json{{"event", "fast:ran"}, {"payload", {{"n", 1}}}}));
  EXPECT_LT(position["\"b\""], position["1"]);
  EXPECT_LT(position["\"fast:ran\""], position["\"b\""]);
}

TEST(HeadlessShell, BadLinesGetAClearErrorAndTheShellGoesOn) {
  std::ostringstream out;
  HeadlessShell shell(out);
  CommandRegistry commands;
  commands.add("ok", [](const Json&) -> Result<Json> { return Json(true); });
  std::istringstream in("not json\n\n[1]\n{\"id\":5}\n{\"id\":6,\"command\":\"nope\"}\n"
                        "{\"id\":7,\"command\":\"ok\"}\n");
  EXPECT_EQ(shell.run(commands, in), 0);
  auto lines = output_lines(out.str());
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[0]["id"], nullptr);
  EXPECT_EQ(lines[0]["error"], "request is not JSON: expected ident at line 1 column 2");
  EXPECT_EQ(lines[1]["error"], "request must be a JSON object");
  EXPECT_EQ(lines[2], (Json{{"id", 5}, {"error", "request names no command"}}));
  EXPECT_EQ(lines[3], (Json{{"id", 6}, {"error", "unknown command `nope`"}}));
  EXPECT_EQ(lines[4], (Json{{"id", 7}, {"ok", true}}));
}

// Standard input comes tied to standard output; a read that flushed it would touch the
// output stream on the reader thread, outside the lock the answers are written under.
TEST(HeadlessShell, ReadingALineNeverFlushesTheStreamTheInputIsTiedTo) {
  struct CountingSync : std::streambuf {
    int syncs = 0;
    int sync() override { return ++syncs, 0; }
  } tied_buffer;
  std::ostream tied(&tied_buffer);
  std::ostringstream out;
  HeadlessShell shell(out);
  CommandRegistry commands;
  commands.add("ok", [](const Json&) -> Result<Json> { return Json(true); });
  std::istringstream in("{\"id\":1,\"command\":\"ok\"}\n{\"id\":2,\"command\":\"ok\"}\n");
  in.tie(&tied);
  EXPECT_EQ(shell.run(commands, in), 0);
  EXPECT_EQ(tied_buffer.syncs, 0);
  EXPECT_EQ(output_lines(out.str()).size(), 2u);
}

TEST(HeadlessProgram, AnswersAnUnknownCommandAndExitsCleanlyAtEndOfInput) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  Json answer = child.request(1, "nope");
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["error"], "unknown command `nope`");
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::shell
