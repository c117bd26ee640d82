#include "shell/headless.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <streambuf>
#include <chrono>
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
  state::CommandRegistry commands;
  // "slow" finishes only after "fast" has answered, so its answer comes after it.
  commands.add("slow", [&](const Json& args) -> Result<Json> {
    while (!sink.contains("\"ok\":\"done\"")) std::this_thread::yield();
    return Json{{"echo", args["value"]}};
  });
  commands.add("fast", [&](const Json&) -> Result<Json> {
    shell.emit("fast:ran", Json{{"n", 1}});
    return Json("done");
  });
  commands.add("refuse", [](const Json&) -> Result<Json> { return fail(ErrorKind::refused, "不行"); });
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
  // A failure's kind goes with its text.
  EXPECT_EQ(lines[position["3"]], (Json{{"id", 3}, {"error", "不行"}, {"errorKind", "refused"}}));
  EXPECT_EQ(lines[position["4"]]["error"], "command `crash` failed: bad");
  EXPECT_EQ(lines[position["\"fast:ran\""]], (Json{{"event", "fast:ran"}, {"payload", {{"n", 1}}}}));
  EXPECT_LT(position["\"b\""], position["1"]);
  EXPECT_LT(position["\"fast:ran\""], position["\"b\""]);
}

// Events sent close together, few or many, all reach the output in their order while
// the shell keeps running, with no later line behind them to push them out: the last
// words of a round's opening or of a streamed burst do not wait for the next event.
TEST(HeadlessShell, EveryEventOfABurstGoesOutWithoutALaterLine) {
  WatchedOutput sink;
  std::ostream out(&sink);
  HeadlessShell shell(out);
  int sent = 0;
  for (int burst : {1, 6, 9, 40, 3000}) {
    SCOPED_TRACE(burst);
    for (int i = 0; i < burst; ++i) shell.emit("burst:line", Json{{"n", ++sent}});
    const std::string last = "{\"event\":\"burst:line\",\"payload\":{\"n\":" + std::to_string(sent) + "}}";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sink.contains(last) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sink.contains(last)) << "burst of " << burst;
  }
  const auto lines = output_lines(sink.text());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
  for (int i = 0; i < sent; ++i) EXPECT_EQ(lines[i]["payload"]["n"], i + 1);
}

TEST(HeadlessShell, BadLinesGetAClearErrorAndTheShellGoesOn) {
  std::ostringstream out;
  HeadlessShell shell(out);
  state::CommandRegistry commands;
  commands.add("ok", [](const Json&) -> Result<Json> { return Json(true); });
  std::istringstream in("not json\n\n[1]\n{\"id\":5}\n{\"id\":6,\"command\":\"nope\"}\n"
                        "{\"id\":7,\"command\":\"ok\"}\n");
  EXPECT_EQ(shell.run(commands, in), 0);
  auto lines = output_lines(out.str());
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[0]["id"], nullptr);
  EXPECT_EQ(lines[0]["error"], "request is not JSON: expected ident at line 1 column 2");
  EXPECT_EQ(lines[1]["error"], "request must be a JSON object");
  EXPECT_EQ(lines[2], (Json{{"id", 5}, {"error", "request names no command"}, {"errorKind", "other"}}));
  EXPECT_EQ(lines[3], (Json{{"id", 6}, {"error", "unknown command `nope`"}, {"errorKind", "other"}}));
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
  state::CommandRegistry commands;
  commands.add("ok", [](const Json&) -> Result<Json> { return Json(true); });
  std::istringstream in("{\"id\":1,\"command\":\"ok\"}\n{\"id\":2,\"command\":\"ok\"}\n");
  in.tie(&tied);
  EXPECT_EQ(shell.run(commands, in), 0);
  EXPECT_EQ(tied_buffer.syncs, 0);
  EXPECT_EQ(output_lines(out.str()).size(), 2u);
}

// Standard input is read from its descriptor by the threads that serve its lines: lines
// that come together in one write, a line cut across writes, blank lines and a last line
// without its newline are each read once, and a request that waits for a later one's
// answer does not stop the reading.
TEST(HeadlessShell, ReadsTheLinesOfADescriptorWhileItsRequestsAreServed) {
  WatchedOutput sink;
  std::ostream out(&sink);
  HeadlessShell shell(out);
  state::CommandRegistry commands;
  commands.add("slow", [&](const Json&) -> Result<Json> {
    while (!sink.contains("\"id\":\"late\"")) std::this_thread::yield();
    return Json("slow done");
  });
  commands.add("echo", [](const Json& args) -> Result<Json> { return args["value"]; });
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::thread writer([&] {
    const auto write_text = [&](const std::string& text) {
      ASSERT_EQ(::write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    std::string burst = "{\"id\":0,\"command\":\"slow\"}\n\n";
    for (int i = 1; i <= 40; ++i) burst += "{\"id\":" + std::to_string(i) + ",\"command\":\"echo\",\"args\":{\"value\":" + std::to_string(i) + "}}\n";
    write_text(burst);
    write_text("{\"id\":\"la");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_text("te\",\"command\":\"echo\",\"args\":{\"value\":\"cut\"}}\n  \r\n");
    write_text("{\"id\":\"last\",\"command\":\"echo\",\"args\":{\"value\":\"no newline\"}}");
    ::close(pipe_fds[1]);
  });
  EXPECT_EQ(shell.run(commands, pipe_fds[0]), 0);
  writer.join();
  ::close(pipe_fds[0]);

  std::map<std::string, Json> answers;
  for (const Json& line : output_lines(sink.text())) answers[dump_compact(line["id"])] = line;
  ASSERT_EQ(answers.size(), 43u) << sink.text();
  EXPECT_EQ(answers["0"]["ok"], "slow done");
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(answers[std::to_string(i)]["ok"], i);
  EXPECT_EQ(answers["\"late\""]["ok"], "cut");
  EXPECT_EQ(answers["\"last\""]["ok"], "no newline");
}

TEST(HeadlessProgram, AnswersAnUnknownCommandAndExitsCleanlyAtEndOfInput) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  Json answer = child.request(1, "nope");
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["error"], "unknown command `nope`");
  EXPECT_EQ(child.finish(), 0);
}

// The next answer line as the child wrote it, events passed over.
std::string next_answer_line(testing::HeadlessChild& child) {
  while (auto line = child.read_line()) {
    if (!line->starts_with("{\"event\":")) return *line;
  }
  return "(no answer)";
}

// The edges of the line protocol a fuzzer found: a byte-order mark before the first
// request, ids beyond the 64-bit integers, a NUL inside a path, and a path that reads as
// an option of the opener.
TEST(HeadlessProgram, LineEdgesAreAnsweredAsTheyCameAndNeverReachTheSystemCut) {
  testing::TempHome home;
  namespace fs = std::filesystem;
  // A stand-in opener on PATH that notes every argument it is given.
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  const fs::path opened = home.root() / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  testing::HeadlessChild child(home);
  setenv("PATH", old_path.c_str(), 1);

  child.send_line("\xEF\xBB\xBF{\"id\":1,\"command\":\"nope\"}");
  EXPECT_EQ(next_answer_line(child), R"({"error":"unknown command `nope`","errorKind":"other","id":1})");

  for (const std::string id : {"18446744073709551616123", "-9223372036854775809", "0.1", "1.50"}) {
    child.send_line("{\"id\":" + id + ",\"command\":\"nope\"}");
    EXPECT_EQ(next_answer_line(child), R"({"error":"unknown command `nope`","errorKind":"other","id":)" + id + "}");
  }

  const fs::path cut_folder = home.root() / "ws";
  const std::string nul_path = cut_folder.string() + std::string(1, '\0') + "rest";
  Json saved = child.request(2, "ipc_invoke",
                             {{"channel", "db:save-settings"}, {"payload", {{"workspace_dir", nul_path}}}});
  EXPECT_EQ(saved["error"], "payload holds a NUL character at /workspace_dir") << saved.dump();
  EXPECT_FALSE(fs::exists(cut_folder));

  Json option = child.request(3, "ipc_invoke",
                              {{"channel", "app:open-path"}, {"payload", {{"path", "--version"}}}});
  EXPECT_TRUE(option.contains("error")) << option.dump();
  EXPECT_FALSE(fs::exists(opened));
  EXPECT_EQ(child.finish(), 0);
}

// A reader of the answers that goes away does not end the program by a signal: it goes
// on to read its input and exits cleanly at its end.
TEST(HeadlessProgram, AClosedOutputDoesNotKillTheProgram) {
  testing::TempHome home;
  const std::filesystem::path script = home.root() / "closed-output.sh";
  {
    std::ofstream out(script);
    out << "cd '" << home.root().string() << "'\n"
        << "export HOME='" << home.home().string() << "' XDG_CONFIG_HOME='" << home.config().string()
        << "' XDG_DATA_HOME='" << home.data().string() << "' TMPDIR='" << home.tmp().string() << "'\n"
        << "(sleep 1; echo '{\"id\":1,\"command\":\"nope\"}'; sleep 1) | '" << testing::vantor_binary_path()
        << "' --headless 2>/dev/null | head -c 0\n"
        << "exit ${PIPESTATUS[1]}\n";
  }
  const int status = std::system(("bash '" + script.string() + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "141 is a death by SIGPIPE";
}

// The threads of a process asleep in poll(2), as the shell's readers wait for the next
// line (and a few other threads of the program wait for their descriptors), by where in
// the kernel each task sleeps.
std::size_t threads_in_poll(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (auto it = std::filesystem::directory_iterator(tasks, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::ifstream in(it->path() / "wchan");
    std::string where;
    if (in >> where && where == "do_sys_poll") ++count;
  }
  return count;
}

// The threads that served a burst of requests go back to the pool, which lets them go
// once idle, instead of each staying to wait for the next line: kept, they filled the
// pool's cap of workers, and work a later request waited for never got one.
TEST(HeadlessProgram, TheThreadsThatServedABurstDoNotAllStayWaitingForInput) {
  testing::TempHome home;
  testing::HeadlessChild child(home, {"--events=none"});
  ASSERT_EQ(child.request(0, "nope")["error"], "unknown command `nope`");
  constexpr int kBurst = 600;
  std::string burst;
  for (int id = 1; id <= kBurst; ++id) {
    if (!burst.empty()) burst += '\n';
    burst += dump_compact(
        Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", "test:no-such-channel"}, {"payload", Json::object()}}}});
  }
  child.send_line(burst);
  for (int id = 1; id <= kBurst; ++id) ASSERT_TRUE(child.answer(id, std::chrono::seconds(60)).contains("error"));
  // A thread that answered last may still be on its way to the wait; the bounds are
  // generous (two readers wait, and a handful of the program's other threads poll).
  constexpr std::size_t kPollingAtMost = 10;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t polling = threads_in_poll(child.pid());
  while (polling > kPollingAtMost && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    polling = threads_in_poll(child.pid());
  }
  EXPECT_LE(polling, kPollingAtMost);
  // Still reading: the next line is answered.
  EXPECT_EQ(child.request(kBurst + 1, "nope")["error"], "unknown command `nope`");
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::shell
