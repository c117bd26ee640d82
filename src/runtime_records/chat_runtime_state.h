#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/async.h"
#include "base/shared_text.h"

namespace vantor::runtime_records {

// The in-memory run state of one chat session's model turn; never stored.
struct ChatRuntimeStateRecord {
  std::string session_id;
  bool is_processing = false;
  // The answer streamed so far; at the end of a turn, the stored answer's own text.
  SharedText partial_response;
  // Its characters (as `char_count` counts them), kept while it grows fragment by
  // fragment so the end of a long turn need not count them again; absent when unknown.
  std::optional<std::size_t> partial_chars = 0;
  std::uint64_t updated_at = 0;  // epoch milliseconds
  bool cancel_requested = false;
  std::optional<std::string> error;  // "cancelled" after a cancel request
  // The running turn's stop flag: a cancel sets it, and the turn's streamed model call
  // ends at its next check. Each turn starts with a fresh flag.
  base::StopFlag stop;
  // The turn's answer was cut by the model's output limit: the finish reason its
  // protocol gave ("length", "max_tokens", "MAX_TOKENS"). Each turn starts without it.
  std::optional<std::string> cut_by_output_limit;
  // A send that took up a message for this session and prepares its turn, not begun
  // yet: the number of its mark, and whether the user asked to stop since. The turn's
  // begin keeps such a stop instead of starting afresh.
  std::optional<std::uint64_t> send_mark;
  bool stop_since_send_mark = false;
  // The record was made by the mark alone: a send that ends before its turn begins
  // takes it away again, as if it had never been.
  bool made_by_send_mark = false;
};

}  // namespace vantor::runtime_records
