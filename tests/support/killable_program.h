#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::testing {

// The built `vantor --headless` as a child the test kills (SIGKILL) at a moment of its
// choosing, spoken to in JSON lines. Every line it writes is handed to the observer as
// it is read, so a test notes what the program said (an event, an answer) up to the
// kill. Standard error is drained all along, so a talkative child never stops on a full
// pipe. Destroying a running program kills it.
class KillableProgram {
 public:
  using Observer = std::function<void(const Json& line)>;

  explicit KillableProgram(const TempHome& home, Observer observer = {});
  ~KillableProgram();
  KillableProgram(const KillableProgram&) = delete;
  KillableProgram& operator=(const KillableProgram&) = delete;

  // Sends one channel call with `id` without waiting for its answer.
  bool send(int id, const std::string& channel, const Json& payload);
  // The answer line to one channel call (holding "ok" or "error"), or null when none
  // came within `limit`.
  Json invoke(const std::string& channel, const Json& payload,
              std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Reads what comes until `done()` holds or `limit` passes; answers whether it held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  void pump_for(std::chrono::milliseconds limit);
  // Ends the program with SIGKILL, its whole process group with it, and reaps it.
  void kill();

 private:
  // One line, handed to the observer, or nothing within `limit`.
  std::optional<Json> read(std::chrono::milliseconds limit);

  std::optional<platform::process::ChildProcess> child_;
  Observer observer_;
  std::thread stderr_drain_;
  int next_id_ = 1'000'000;  // far from the ids a test gives `send`
};

}  // namespace vantor::testing
