// A test-only program: `vantor --headless` whose Kestrix runner hands every run to a
// stand-in instead of the agent, so end-to-end tests can kill and restart the program
// around a run. It is built for the tests alone and never shipped.
//
// The folder named by VANTOR_KESTRIX_STUB_DIR steers and records it:
// - every claim, run start and run end is appended to "runs.jsonl" as one JSON line
//   {"event": "claimed" | "start" | "end", "title", "pid", "at"};
// - while a file "hold-claim-<title>" exists, a claim of that title waits after the
//   claim, before the execution is started;
// - while a file "hold-run-<title>" exists, a run of that title waits before it ends;
// - a run answers {"success": true, "response": "done <title>", "sessionId":
//   "stub-session", "artifacts": []}.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "base/clock.h"
#include "kestrix/runtime.h"
#include "shell/headless.h"

namespace {

namespace fs = std::filesystem;

fs::path stub_folder() {
  const char* folder = std::getenv("VANTOR_KESTRIX_STUB_DIR");
  return folder ? fs::path(folder) : fs::current_path();
}

void note(const std::string& event, const std::string& title) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  const std::string line = vantor::dump_compact(vantor::Json{
                               {"at", vantor::now_ms()}, {"event", event}, {"pid", ::getpid()}, {"title", title}}) +
                           "\n";
  if (FILE* file = std::fopen((stub_folder() / "runs.jsonl").c_str(), "a")) {
    std::fputs(line.c_str(), file);
    std::fflush(file);
    ::fsync(::fileno(file));
    std::fclose(file);
  }
}

void hold_while_present(const std::string& name) {
  while (fs::exists(stub_folder() / name)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main() {
  using namespace vantor;
  scheduler::job_runtime::RunnerPassServices services;
  services.after_claim = [](const scheduler::job_runtime::PreparedJobExecution& prepared) {
    note("claimed", prepared.title);
    hold_while_present("hold-claim-" + prepared.title);
  };
  services.run = [](const state::AppHandle&, AppState&, std::string, const std::string&,
                    const std::optional<std::string>&, const std::optional<std::string>&,
                    const std::string& title) -> Result<Json> {
    note("start", title);
    hold_while_present("hold-run-" + title);
    note("end", title);
    return Json{{"artifacts", Json::array()},
                {"response", "done " + title},
                {"sessionId", "stub-session"},
                {"success", true}};
  };
  kestrix::replace_kestrix_runner_services_for_testing(std::move(services));

  std::ios::sync_with_stdio(false);
  auto shell = std::make_shared<shell::HeadlessShell>(std::cout);
  return app::run_application(shell,
                              [&](const state::CommandRegistry& commands) { return shell->run(commands, std::cin); });
}
