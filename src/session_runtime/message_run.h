#pragma once

// A session's message list read in place from two lists one after the other: a history
// held elsewhere (a turn shares its session's kept one instead of copying it) and the
// messages after it. It only looks: both lists outlive it.

#include <cstddef>
#include <vector>

#include "base/json.h"

namespace vantor::session_runtime {

class MessageRun {
 public:
  // Explicit, so that a braced list of messages never reads as a run.
  explicit MessageRun(const std::vector<Json>& messages) : front_(&messages) {}
  MessageRun(const std::vector<Json>& front, const std::vector<Json>& back) : front_(&front), back_(&back) {}

  std::size_t size() const { return front_->size() + (back_ != nullptr ? back_->size() : 0); }
  bool empty() const { return size() == 0; }
  const Json& operator[](std::size_t i) const {
    return i < front_->size() ? (*front_)[i] : (*back_)[i - front_->size()];
  }
  const Json& back() const { return (*this)[size() - 1]; }

 private:
  const std::vector<Json>* front_;
  const std::vector<Json>* back_ = nullptr;
};

}  // namespace vantor::session_runtime
