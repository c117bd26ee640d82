#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http_utils/debug_trace.h"

namespace vantor::testing {

// Collects the trace lines of the HTTP helpers and transports while it lives.
class TransportTraceCapture {
 public:
  TransportTraceCapture() {
    http_utils::debug_trace::set_sink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~TransportTraceCapture() { http_utils::debug_trace::set_sink(nullptr); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that contain `needle`.
  std::vector<std::string> matching(std::string_view needle) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Everything captured, joined, for "never contains" checks.
  std::string all() const {
    std::string joined;
    for (const std::string& line : lines()) joined += line + "\n";
    return joined;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vantor::testing
