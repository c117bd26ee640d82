#include "support/event_recorder.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vantor::testing {

bool EventRecorder::listens(std::string_view name) const {
  return !listened_ || std::find(listened_->begin(), listened_->end(), name) != listened_->end();
}

void EventRecorder::emit(std::string_view name, const Json& payload) const {
  if (!listens(name)) return;
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
  }
  changed_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> EventRecorder::payloads_of(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> payloads;
  for (const auto& event : events_) {
    if (event.name == name) payloads.push_back(event.payload);
  }
  return payloads;
}

std::optional<Json> EventRecorder::wait_for(std::string_view name,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& event : events_) {
      if (event.name == name) {
        found = event.payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

void EventRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace vantor::testing
