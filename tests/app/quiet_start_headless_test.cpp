#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "document_parse/visual_fixture.h"
#include "knowledge_index/built_source.h"
#include "platform/process.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::app::quiet_start {
namespace {

namespace fs = std::filesystem;

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `vantor --headless` as a child whose standard error is collected as it comes (so a
// chatty start can never fill the pipe and stall it).
class ObservedChild {
 public:
  explicit ObservedChild(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
    stderr_reader_ = std::thread([this, fd = child_->stderr_fd()] {
      char buffer[4096];
      while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        stderr_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  ~ObservedChild() {
    if (child_ && !child_->try_wait()) child_->kill_group(SIGKILL);
    if (child_) child_->wait();
    if (stderr_reader_.joinable()) stderr_reader_.join();
  }

  platform::process::ChildProcess& process() { return *child_; }

  // Sends one request and waits for its answer line.
  Json request(int id, const std::string& channel) {
    auto written = child_->write_stdin(
        dump_compact(Json{{"id", id}, {"command", "ipc_invoke"}, {"args", Json{{"channel", channel}}}}) + "\n");
    if (!written) throw std::runtime_error(written.error().message());
    while (true) {
      auto line = child_->read_stdout_line(std::chrono::seconds(30));
      if (!line) throw std::runtime_error("no answer from the child in time");
      auto message = parse_json(*line);
      if (message && !message->contains("event") && (*message)["id"] == id) return *message;
    }
  }

  // Closes standard input and waits (generously) for the exit code.
  int finish() {
    child_->close_stdin();
    const std::int64_t deadline = monotonic_ms() + 30'000;
    while (true) {
      if (auto status = child_->try_wait()) {
        stderr_reader_.join();
        return status->code;
      }
      if (monotonic_ms() >= deadline) throw std::runtime_error("the child did not exit at end of input");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string stderr_text() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
  std::thread stderr_reader_;
  std::mutex mutex_;
  std::string stderr_;
};

std::string mapped_files(pid_t pid) { return read_whole_file(fs::path("/proc") / std::to_string(pid) / "maps"); }

// The libraries of the document readers and of the microphone, each with the dozens it
// pulls in, opened by the first document or recording that needs them.
constexpr const char* kReaderLibraries[] = {"libpoppler", "libgmime", "libglib-2.0", "libgio-2.0",
                                            "libgumbo",   "libportaudio", "libasound", "libjack"};

// The headless shell serves JSON lines: it has no use for the desktop window's toolkit
// and web engine, and loading them is what made a start slow and heavy.
TEST(QuietStart, TheHeadlessShellMapsNoWindowLibraryAndAnswersPromptly) {
  testing::TempHome home;
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(Json::object()));

  const std::int64_t started = monotonic_ms();
  ObservedChild child(home);
  Json answer = child.request(1, "nope:x");
  const std::int64_t answered = monotonic_ms() - started;
  EXPECT_TRUE(answer.contains("error")) << answer;
  // Far above what a start costs; only a start that does something heavy comes near.
  EXPECT_LT(answered, 20'000);

  const std::string maps = read_whole_file(fs::path("/proc") / std::to_string(child.process().pid()) / "maps");
  ASSERT_FALSE(maps.empty());
  for (const char* library : {"libgtk", "libgdk-", "libwebkit", "libjavascriptcore", "libsoup"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
  }
  EXPECT_EQ(child.finish(), 0);
}

// The knowledge index starts on its own soon after the start, though no knowledge
// channel asks for it: its catalog is made and its first build runs.
TEST(QuietStart, TheKnowledgeIndexStartsOnItsOwnSoonAfterTheStart) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json")
      << dump_compact(Json{{"settings", Json{{"workspace_dir", workspace.string()}}}, {"activeSpaceId", "default"}});

  ObservedChild child(home);
  EXPECT_TRUE(child.request(1, "sessions:list").contains("ok"));
  const fs::path index = workspace / ".vantor" / "index";
  const std::int64_t deadline = monotonic_ms() + 60'000;
  while (!(fs::exists(index / "knowledge_catalog.sqlite") && fs::exists(index / "fulltext-blocks")) &&
         monotonic_ms() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(index / "knowledge_catalog.sqlite"));
  EXPECT_TRUE(fs::exists(index / "fulltext-blocks")) << child.stderr_text();
  EXPECT_EQ(child.finish(), 0);
}

// A start maps none of the document readers' or the microphone's libraries, even once it
// has settled; the first PDF, mail and HTML page read right after it are read as ever,
// and only then are the mail and HTML readers there (a PDF's text layer is read by a
// program of its own, so poppler is never mapped here).
TEST(QuietStart, DocumentReadersAreLoadedByTheFirstDocumentNotByTheStart) {
  namespace fixture = document_parse::testing;
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  fixture::write_text_pdf(docs / "report.pdf", "pdfreadermarker");
  fixture::write_text(docs / "letter.eml",
                      "Subject: mailreadermarker\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
                      "mailbodymarker\r\n");
  fixture::write_text(docs / "page.html", "<html><body><p>Tom &amp; htmlreadermarker</p></body></html>");

  knowledge_index::testing::BuiltSource source(std::nullopt);
  Json first = source.invoke("nope:x", Json::object());
  EXPECT_TRUE(first.contains("error")) << first;
  // The start's own jobs (the catalog, the restores, the warm-up) have run by now.
  (void)source.invoke("debug:get-runtime-summary", Json::object());
  const std::string settled = mapped_files(source.child->pid());
  ASSERT_FALSE(settled.empty());
  for (const char* library : kReaderLibraries) {
    EXPECT_EQ(settled.find(library), std::string::npos) << library << " is mapped by the start";
  }

  Json added = source.invoke("knowledge:ingest-document-source",
                             Json{{"kind", "tracked-folder"}, {"rootPath", docs.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  source.source_id = added["ok"]["source"].value("id", "");
  source.wait_for_build("htmlreadermarker", std::chrono::seconds(90));
  for (const char* word : {"pdfreadermarker", "mailreadermarker", "mailbodymarker", "htmlreadermarker"}) {
    EXPECT_FALSE(source.grep(word).empty()) << word;
  }
  Json page = source.grep("htmlreadermarker");
  ASSERT_FALSE(page.empty());
  Json read = source.invoke("knowledge:read", Json{{"sourceId", source.source_id}, {"blockId", page[0]["blockId"]}});
  EXPECT_NE(read["ok"].value("content", "").find("Tom & htmlreadermarker"), std::string::npos) << read;
  const std::string used = mapped_files(source.child->pid());
  for (const char* library : {"libgmime", "libgumbo"}) {
    EXPECT_NE(used.find(library), std::string::npos) << library << " is not mapped after its document";
  }
  EXPECT_EQ(used.find("libpoppler"), std::string::npos) << "poppler is mapped by the program itself";
  EXPECT_EQ(source.child->finish(), 0);
}

// On a fresh home the AI profile files are written beside the first answers: a channel
// that reads them, sent first, still answers with the whole default profile, and one
// that reads the runtime summary sees the restored media runtime, the warm modes and
// the store saved.
TEST(QuietStart, ChannelsSentFirstSeeTheProfileTheMediaRuntimeAndTheWarmModesReady) {
  testing::TempHome home;
  vantor::testing::HeadlessChild child(home);
  child.send_line(R"({"id":1,"command":"ipc_invoke","args":{"channel":"kestrix:profile:get-bundle"}})");
  child.send_line(R"({"id":2,"command":"ipc_invoke","args":{"channel":"generation:get-runtime-status"}})");
  child.send_line(R"({"id":3,"command":"ipc_invoke","args":{"channel":"debug:get-runtime-summary"}})");
  std::map<int, Json> answers;
  while (answers.size() < 3) {
    auto message = child.read_message(std::chrono::seconds(60));
    ASSERT_TRUE(message) << "no answer in time";
    if (message->contains("event")) continue;
    answers[(*message)["id"].get<int>()] = *message;
  }
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  const Json& bundle = answers[1]["ok"];
  for (const char* file : {"agent", "soul", "identity", "user", "creatorProfile", "bootstrap"}) {
    EXPECT_FALSE(bundle["files"].value(file, "").empty()) << file << " is empty: " << bundle;
  }
  EXPECT_TRUE(bundle["onboardingState"].is_object()) << bundle;
  const fs::path root(bundle.value("profileRoot", ""));
  for (const char* name : {"Agent.md", "Soul.md", "identity.md", "user.md", "CreatorProfile.md",
                           "onboarding-state.json", "style-profile.json", "BOOTSTRAP.md"}) {
    EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
  }
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
  EXPECT_EQ(answers[2]["ok"]["runtimeRunning"], true) << answers[2];
  ASSERT_TRUE(answers[3].contains("ok")) << answers[3];
  EXPECT_EQ(answers[3]["ok"]["runtimeWarm"]["entries"].size(), 3u) << answers[3]["ok"]["runtimeWarm"];
  // The fresh home's first save came with them.
  EXPECT_TRUE(fs::is_regular_file(vantor_folder(home) / "vantor-state.json"));
  EXPECT_EQ(child.finish(), 0);
}

// Nobody is signed in: the first start must not ask the cloud service for default
// models or prices (answers that need a session, or that nothing shows without one),
// and the failures of such calls must not flood standard error.
TEST(QuietStart, AStartWithoutSignInAsksTheCloudNothingAndWritesNothingAboutIt) {
  testing::TempHome home;
  testing::CloudServiceStub cloud;
  fs::create_directories(vantor_folder(home));
  // A first run: no model configuration and no defaults stamp yet.
  std::ofstream(vantor_folder(home) / "vantor-state.json")
      << Json{{"settings", Json{{"vantor_official_base_url", cloud.base_url()}}}}.dump();

  ObservedChild child(home);
  Json answer = child.request(1, "nope:x");
  EXPECT_TRUE(answer.contains("error")) << answer;
  // The background start jobs run right after the setup step; give them time to show.
  const std::int64_t deadline = monotonic_ms() + 3'000;
  while (cloud.requests().empty() && monotonic_ms() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(child.finish(), 0);

  std::vector<std::string> asked;
  for (const auto& request : cloud.requests()) asked.push_back(request.method + " " + request.path);
  EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
  const std::string err = child.stderr_text();
  for (const std::string& needle : {cloud.base_url(), std::string("curl"), std::string("default-models"),
                                    std::string("pricing")}) {
    EXPECT_EQ(err.find(needle), std::string::npos) << needle << " on stderr:\n" << err.substr(0, 2000);
  }
}

// Signed in, the background calls run and fail against a cloud that answers nothing
// useful: what they say goes to the log file, and to standard error only while the
// debug log is on.
TEST(QuietStart, DiagnosticsOfFailingBackgroundCallsGoToTheLogUnlessDebugIsOn) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug log on" : "debug log off");
    testing::TempHome home;
    testing::CloudServiceStub cloud;
    fs::create_directories(vantor_folder(home));
    std::ofstream(vantor_folder(home) / "model-config.json")
        << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(Json::object()));
    Json settings{{"vantor_official_base_url", cloud.base_url()}, {"ai_model_defaults_initialized_at", "1"}};
    if (debug) settings["debug_log_enabled"] = true;
    std::ofstream(vantor_folder(home) / "vantor-state.json") << Json{{"settings", settings}}.dump();
    std::ofstream(vantor_folder(home) / "auth-state.json")
        << Json{{"session", Json{{"accessToken", "token-a"}, {"refreshToken", "refresh-a"}}}}.dump();

    ObservedChild child(home);
    (void)child.request(1, "nope:x");
    const std::int64_t deadline = monotonic_ms() + 30'000;
    while (child.stderr_text().find("[http][curl-json]") == std::string::npos &&
           read_whole_file(vantor_folder(home) / "logs" / "current" / "host.ndjson").find("[http][curl-json]") ==
               std::string::npos &&
           monotonic_ms() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(cloud.requests().empty());
    EXPECT_EQ(child.finish(), 0);
    const std::string log = read_whole_file(vantor_folder(home) / "logs" / "current" / "host.ndjson");
    EXPECT_NE(log.find("[http][curl-json]"), std::string::npos);
    EXPECT_EQ(child.stderr_text().find("[http][curl-json]") != std::string::npos, debug) << child.stderr_text();
    // The session's tokens never reach either.
    EXPECT_EQ(child.stderr_text().find("token-a"), std::string::npos);
    EXPECT_EQ(log.find("token-a"), std::string::npos);
  }
}

// Without --headless and with a display named, `vantor` hands over to the window program
// beside it: here the display cannot be opened, which only the window program reports.
TEST(QuietStart, WithADisplayTheProgramHandsOverToTheWindowProgram) {
  const fs::path desktop = fs::path(testing::vantor_binary_path()).parent_path() / "vantor-desktop";
  if (!fs::exists(desktop)) GTEST_SKIP() << "this build has no desktop window";
  testing::TempHome home;
  platform::process::ProcessOptions options;
  options.argv = {testing::vantor_binary_path()};
  options.env = home.variables();
  options.env.emplace_back("DISPLAY", ":4711");
  options.env.emplace_back("GDK_BACKEND", "x11");
  options.timeout = std::chrono::seconds(60);
  auto output = platform::process::run_process(options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code, 1) << output->stderr_text;
  EXPECT_NE(output->stderr_text.find("cannot open the window"), std::string::npos) << output->stderr_text;
}

}  // namespace
}  // namespace vantor::app::quiet_start
