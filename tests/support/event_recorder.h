#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "state/app_handle.h"

namespace vantor::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

// An AppHandle that keeps every event it is given, for tests to inspect or await.
class EventRecorder : public state::AppHandle {
 public:
  EventRecorder() = default;
  // Listens for these events alone: the others are dropped, as a shell drops what no
  // window listens for.
  explicit EventRecorder(std::vector<std::string> listened) : listened_(std::move(listened)) {}

  void emit(std::string_view name, const Json& payload) const override;
  bool listens(std::string_view name) const override;

  std::vector<RecordedEvent> events() const;
  std::vector<Json> payloads_of(std::string_view name) const;
  // Waits until an event named `name` has been emitted; its payload, or nothing when
  // `timeout` passed first.
  std::optional<Json> wait_for(std::string_view name,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<RecordedEvent> events_;
  std::optional<std::vector<std::string>> listened_;
};

}  // namespace vantor::testing
