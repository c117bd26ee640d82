#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/result.h"
#include "base/shared_text.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The in-memory run state of each chat session's model turn: whether a turn runs, the
// text streamed so far, its last error and whether the user asked to stop. Each change
// writes a debug trace line while the run-state lock is held, so the lock order is the
// run-state lock before the store lock: none of these may be called holding the store
// lock.
namespace vantor::interactive_runtime_shared {

inline constexpr const char* kChatRuntimeStateLockBroken = "chat runtime state lock 已损坏";
// What a turn the user stopped fails with, wherever it noticed the stop.
inline constexpr const char* kChatGenerationCancelled = "chat generation cancelled";

// A turn starts: a fresh record (an earlier cancel request is forgotten), unless a send
// marked the session (`ChatSendMark`) and the user asked to stop since: that stop
// stands, so the turn ends at its first cancel check without asking the model. Either
// way the send's mark is used up.
Result<void> begin_chat_runtime_state(AppState& state, std::string_view session_id);

// Held by a send from the moment it takes up a message for a session until its turn
// has begun: a stop asked for in between (while the session is touched and the message
// scanned and stored) stops that turn, where a begin alone would forget it. A stop left
// from before the mark still does not count, so an old stop never stops a new send.
// A send that ends before its turn begins leaves nothing of the mark behind. Not to be
// made or dropped while holding the store lock.
class ChatSendMark {
 public:
  ChatSendMark(AppState& state, std::string session_id);
  ~ChatSendMark();
  ChatSendMark(const ChatSendMark&) = delete;
  ChatSendMark& operator=(const ChatSendMark&) = delete;

  const std::string& session_id() const { return session_id_; }

 private:
  AppState& state_;
  std::string session_id_;
  std::uint64_t number_;
};

// The runtime of a turn already begun starts, again when the provider stage runs it once
// more (with its attachments read by tool instead): the same fresh record as a begin,
// unless the user has asked to stop since the turn began. That request stands, so the
// runtime's first cancel check ends the turn instead of a stop being lost between the
// turn's begin and its runtime's.
Result<void> begin_chat_runtime_attempt(AppState& state, std::string_view session_id);

// Progress or the end of a turn. The cancel flag is kept as it was; a trace line is
// written only when the state visibly changes (not for every streamed fragment).
Result<void> update_chat_runtime_state(AppState& state, std::string_view session_id, bool is_processing,
                                       SharedText partial_response, std::optional<std::string> error);

// One more streamed fragment of the turn's answer, appended to the stored text in place
// so a long answer costs its length, not its length squared. `answer_so_far` is the
// whole answer with the fragment; it replaces the stored text only when that is not
// the answer before this fragment (a new round or a retried request starts over).
Result<void> append_chat_runtime_partial(AppState& state, std::string_view session_id, std::string_view fragment,
                                         std::string_view answer_so_far);

// A turn that failed: not processing any more, with the error, and the text streamed
// before the failure kept as it was (the caller keeps it as an incomplete answer).
Result<void> fail_chat_runtime_state(AppState& state, std::string_view session_id, std::string error);

// The text the session's turn streamed so far; empty when there is none or the lock is
// broken.
std::string chat_runtime_partial_response(AppState& state, std::string_view session_id);

// The answer of the session's turn stopped at the model's output limit, which the
// protocol reported as `finish_reason`. Kept until the next turn begins.
Result<void> mark_chat_runtime_answer_cut_by_limit(AppState& state, std::string_view session_id,
                                                   std::string finish_reason);

// The finish reason of a turn whose answer the output limit cut; absent otherwise.
std::optional<std::string> chat_runtime_answer_cut_by_limit(AppState& state, std::string_view session_id);

// Whether a protocol's finish reason means the output limit cut the answer: OpenAI's
// "length", Anthropic's "max_tokens", Gemini's "MAX_TOKENS".
bool finish_reason_is_output_limit(std::string_view finish_reason);

// The user asks to stop the session's turn; the turn notices at its next check.
Result<void> request_chat_runtime_cancel(AppState& state, std::string_view session_id);

// The stop flag of the session's current turn, which a cancel request sets; absent when
// the session never ran a turn or the lock is broken.
std::optional<base::StopFlag> chat_runtime_stop_flag(AppState& state, std::string_view session_id);

// False also when the session never ran a turn or the lock is broken.
bool is_chat_runtime_cancel_requested(AppState& state, std::string_view session_id);

// Held by a session's turn from its start to its end, its answer's save included: a
// delete or clear of the session stops the turn also in the moments its run state
// already reads as ended (the answer in hand, not yet stored).
class ChatTurnInProgress {
 public:
  explicit ChatTurnInProgress(std::string session_id);
  ~ChatTurnInProgress();
  ChatTurnInProgress(const ChatTurnInProgress&) = delete;
  ChatTurnInProgress& operator=(const ChatTurnInProgress&) = delete;

 private:
  std::string session_id_;
};

// At the quit, once the program's stop is requested: waits until no session's turn is
// in progress any more (one still streaming stops at the stop and keeps what it had
// written as an incomplete answer), at most `limit`. False when some turn still runs.
bool wait_for_chat_turns_to_end(std::chrono::milliseconds limit);

// A turn's writes of what it made (its answer and messages in the store, the session's
// bundle and transcript) and a delete or clear of its session keep out of each other: a
// write lands wholly before the removal, which then takes it away with the rest, or
// after it, when the turn finds itself stopped and writes nothing. Otherwise a turn that
// ran on would bring back a chat the user deleted, or an answer without its question
// into one they cleared. Turns of different sessions do not wait for each other. Not to
// be made while holding the store lock or the run-state lock.
class ChatTurnWrite {
 public:
  // Waits for a removal in progress to end.
  ChatTurnWrite(AppState& state, std::string_view session_id);
  ChatTurnWrite(const ChatTurnWrite&) = delete;
  ChatTurnWrite& operator=(const ChatTurnWrite&) = delete;

  // The session's turn was stopped (by the user or a removal): it writes nothing more.
  bool stopped() const { return stopped_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  bool stopped_ = false;
};

// Held by a delete or clear of a session for its whole removal. Stops the session's
// turn, one running or one a send is preparing, as a cancel request does, and leaves
// its run state without the text it streamed; a session whose turn has ended loses its
// run state. Not to be made while holding the store lock or the run-state lock.
class ChatSessionRemoval {
 public:
  ChatSessionRemoval(AppState& state, std::string_view session_id);
  ChatSessionRemoval(const ChatSessionRemoval&) = delete;
  ChatSessionRemoval& operator=(const ChatSessionRemoval&) = delete;

  // A turn was in progress and is now stopped.
  bool stopped_a_turn() const { return stopped_a_turn_; }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  bool stopped_a_turn_ = false;
};

}  // namespace vantor::interactive_runtime_shared
