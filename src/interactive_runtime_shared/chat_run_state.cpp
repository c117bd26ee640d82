#include "interactive_runtime_shared/chat_run_state.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"

namespace vantor::interactive_runtime_shared {

namespace {

// Shared by the turns' writes, held alone by a session's removal (`ChatTurnWrite`).
std::shared_mutex& turn_write_gate() {
  static std::shared_mutex gate;
  return gate;
}

// The sessions with a turn in progress (`ChatTurnInProgress`), each with its count. Its
// lock is taken last: nothing is locked while it is held.
struct TurnsInProgress {
  std::mutex mutex;
  std::condition_variable none_left;
  std::unordered_map<std::string, int> by_session;
};

TurnsInProgress& turns_in_progress() {
  // Never destroyed: a turn still running past the end of main may end during teardown.
  static auto* turns = new TurnsInProgress();
  return *turns;
}

bool turn_in_progress(std::string_view session_id) {
  TurnsInProgress& turns = turns_in_progress();
  std::lock_guard lock(turns.mutex);
  return turns.by_session.contains(std::string(session_id));
}

std::string error_text(const std::optional<std::string>& error) { return error ? *error : "none"; }

std::uint64_t now_epoch_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms())); }

runtime_records::ChatRuntimeStateRecord idle_record(std::string_view session_id) {
  runtime_records::ChatRuntimeStateRecord record;
  record.session_id = std::string(session_id);
  record.updated_at = now_epoch_ms();
  return record;
}

// Whether `answer_so_far` is the stored text followed by `fragment`. The lengths and the
// stored text's last bytes are compared, not the whole text, which would cost the
// answer's length again at every fragment.
bool continues_partial(const std::string& stored, std::string_view fragment, std::string_view answer_so_far) {
  if (stored.size() + fragment.size() != answer_so_far.size()) return false;
  const std::size_t tail = std::min<std::size_t>(stored.size(), 64);
  // A fragment that is the answer's own end (the streaming transport passes it so) is
  // its end without a comparison.
  return answer_so_far.compare(stored.size() - tail, tail, stored, stored.size() - tail, tail) == 0 &&
         (fragment.data() == answer_so_far.data() + stored.size() || answer_so_far.substr(stored.size()) == fragment);
}

// The kept count after `fragment` was appended. Counting the fragment alone gives the
// whole text's count unless it begins inside a character that the text before it left
// unfinished (a byte that continues one); the count is then unknown.
std::optional<std::size_t> chars_after_append(std::optional<std::size_t> before, std::string_view fragment) {
  if (!before) return std::nullopt;
  if (!fragment.empty() && (static_cast<unsigned char>(fragment.front()) & 0xC0) == 0x80) return std::nullopt;
  return *before + char_count(fragment);
}

// A fresh record of a turn in progress, replacing any record the session had.
template <class Records>
void put_processing_record(AppState& state, Records& records, std::string_view session_id) {
  runtime_records::ChatRuntimeStateRecord record = idle_record(session_id);
  record.is_processing = true;
  records.insert_or_assign(std::string(session_id), std::move(record));
  append_debug_trace_state(
      state,
      fmt::format("[runtime][state][chat] session={} processing=true cancel_requested=false error=none", session_id));
}

}  // namespace

Result<void> begin_chat_runtime_state(AppState& state, std::string_view session_id) {
  return state.chat_runtime_states.with(
      [&](auto& records) {
        auto found = records.find(std::string(session_id));
        if (found != records.end() && found->second.send_mark && found->second.stop_since_send_mark) {
          // Stopped while its send prepared it: the stop's record stays, as a stop asked
          // once the turn runs stays; the stop's own line told it.
          found->second.send_mark.reset();
          found->second.stop_since_send_mark = false;
          return;
        }
        put_processing_record(state, records, session_id);
      },
      kChatRuntimeStateLockBroken);
}

ChatSendMark::ChatSendMark(AppState& state, std::string session_id)
    : state_(state), session_id_(std::move(session_id)) {
  static std::atomic<std::uint64_t> marks{0};
  number_ = marks.fetch_add(1, std::memory_order_relaxed) + 1;
  // No trace line: a turn that is not stopped writes the lines it always wrote.
  (void)state_.chat_runtime_states.with(
      [&](auto& records) {
        auto [entry, inserted] = records.try_emplace(session_id_, idle_record(session_id_));
        runtime_records::ChatRuntimeStateRecord& record = entry->second;
        record.send_mark = number_;
        record.stop_since_send_mark = false;
        // Made by an earlier send's mark and not used since, it is still the marks' alone.
        if (inserted) record.made_by_send_mark = true;
      },
      kChatRuntimeStateLockBroken);
}

ChatSendMark::~ChatSendMark() {
  (void)state_.chat_runtime_states.with(
      [&](auto& records) {
        auto found = records.find(session_id_);
        // Used up by the turn's begin, or taken over by a later send of the session.
        if (found == records.end() || found->second.send_mark != number_) return;
        if (found->second.made_by_send_mark) {
          records.erase(found);
          return;
        }
        found->second.send_mark.reset();
        found->second.stop_since_send_mark = false;
      },
      kChatRuntimeStateLockBroken);
}

Result<void> begin_chat_runtime_attempt(AppState& state, std::string_view session_id) {
  return state.chat_runtime_states.with(
      [&](auto& records) {
        auto found = records.find(std::string(session_id));
        if (found != records.end() && found->second.cancel_requested) return;
        put_processing_record(state, records, session_id);
      },
      kChatRuntimeStateLockBroken);
}

Result<void> update_chat_runtime_state(AppState& state, std::string_view session_id, bool is_processing,
                                       SharedText partial_response, std::optional<std::string> error) {
  return state.chat_runtime_states.with(
      [&](auto& records) {
        const std::string key(session_id);
        auto previous = records.find(key);
        const bool traced = previous == records.end() || previous->second.is_processing != is_processing ||
                            previous->second.error != error ||
                            (previous->second.partial_response.empty() && !partial_response.empty());
        runtime_records::ChatRuntimeStateRecord record = idle_record(session_id);
        record.is_processing = is_processing;
        record.cancel_requested = previous != records.end() && previous->second.cancel_requested;
        if (previous != records.end()) {
          record.stop = previous->second.stop;
          record.cut_by_output_limit = previous->second.cut_by_output_limit;
          record.send_mark = previous->second.send_mark;
          record.stop_since_send_mark = previous->second.stop_since_send_mark;
        }
        record.error = std::move(error);
        // The end of a turn passes the answer it streamed: its kept count still holds.
        if (previous != records.end() && previous->second.partial_chars &&
            previous->second.partial_response == partial_response) {
          record.partial_chars = previous->second.partial_chars;
        } else {
          record.partial_chars = std::nullopt;
        }
        record.partial_response = std::move(partial_response);
        if (traced) {
          if (!record.partial_chars) record.partial_chars = char_count(record.partial_response);
          append_debug_trace_state(
              state, fmt::format("[runtime][state][chat] session={} processing={} partial_chars={} had_partial={} error={}",
                                 session_id, is_processing, *record.partial_chars,
                                 !record.partial_response.empty(), error_text(record.error)));
        }
        records.insert_or_assign(key, std::move(record));
      },
      kChatRuntimeStateLockBroken);
}

Result<void> append_chat_runtime_partial(AppState& state, std::string_view session_id, std::string_view fragment,
                                         std::string_view answer_so_far) {
  return state.chat_runtime_states.with(
      [&](auto& records) {
        // Found without building a fresh record (and its stop flag) at every fragment, and
        // through a key whose room the thread keeps: a session id longer than a short
        // text's inline room cost an allocation per fragment.
        thread_local std::string key;
        key.assign(session_id);
        auto entry = records.find(key);
        const bool inserted = entry == records.end();
        if (inserted) entry = records.emplace(key, idle_record(session_id)).first;
        runtime_records::ChatRuntimeStateRecord& record = entry->second;
        const bool traced = inserted || !record.is_processing || record.error.has_value() ||
                            (record.partial_response.empty() && !answer_so_far.empty());
        if (continues_partial(record.partial_response, fragment, answer_so_far)) {
          record.partial_response.append(fragment);
          record.partial_chars = chars_after_append(record.partial_chars, fragment);
        } else {
          record.partial_response = answer_so_far;
          record.partial_chars = std::nullopt;
        }
        record.is_processing = true;
        record.error.reset();
        record.updated_at = now_epoch_ms();
        record.made_by_send_mark = false;
        if (traced) {
          if (!record.partial_chars) record.partial_chars = char_count(record.partial_response);
          append_debug_trace_state(
              state, fmt::format("[runtime][state][chat] session={} processing=true partial_chars={} had_partial={} "
                                 "error=none",
                                 session_id, *record.partial_chars, !record.partial_response.empty()));
        }
      },
      kChatRuntimeStateLockBroken);
}

Result<void> fail_chat_runtime_state(AppState& state, std::string_view session_id, std::string error) {
  return update_chat_runtime_state(state, session_id, false, chat_runtime_partial_response(state, session_id),
                                   std::move(error));
}

std::string chat_runtime_partial_response(AppState& state, std::string_view session_id) {
  auto partial = state.chat_runtime_states.with(
      [&](const auto& records) {
        auto found = records.find(std::string(session_id));
        return found == records.end() ? std::string() : found->second.partial_response.str();
      },
      kChatRuntimeStateLockBroken);
  return partial ? std::move(*partial) : std::string();
}

Result<void> mark_chat_runtime_answer_cut_by_limit(AppState& state, std::string_view session_id,
                                                   std::string finish_reason) {
  return state.chat_runtime_states.with(
      [&](auto& records) {
        auto [entry, inserted] = records.try_emplace(std::string(session_id), idle_record(session_id));
        entry->second.cut_by_output_limit = std::move(finish_reason);
        entry->second.made_by_send_mark = false;
      },
      kChatRuntimeStateLockBroken);
}

std::optional<std::string> chat_runtime_answer_cut_by_limit(AppState& state, std::string_view session_id) {
  auto cut = state.chat_runtime_states.with(
      [&](const auto& records) -> std::optional<std::string> {
        auto found = records.find(std::string(session_id));
        return found == records.end() ? std::nullopt : found->second.cut_by_output_limit;
      },
      kChatRuntimeStateLockBroken);
  return cut ? *cut : std::nullopt;
}

bool finish_reason_is_output_limit(std::string_view finish_reason) {
  const std::string reason = ascii_lower(trim_text(finish_reason));
  return reason == "length" || reason == "max_tokens";
}

namespace {

void mark_cancelled(AppState& state, runtime_records::ChatRuntimeStateRecord& record, std::string_view session_id) {
  record.is_processing = false;
  record.cancel_requested = true;
  record.stop.request_stop();
  record.error = "cancelled";
  record.updated_at = now_epoch_ms();
  if (record.send_mark) record.stop_since_send_mark = true;
  record.made_by_send_mark = false;
  append_debug_trace_state(
      state, fmt::format("[runtime][state][chat] session={} processing=false cancel_requested=true error=cancelled",
                         session_id));
}

}  // namespace

Result<void> request_chat_runtime_cancel(AppState& state, std::string_view session_id) {
  return state.chat_runtime_states.with(
      [&](auto& records) {
        auto [entry, inserted] = records.try_emplace(std::string(session_id), idle_record(session_id));
        mark_cancelled(state, entry->second, session_id);
      },
      kChatRuntimeStateLockBroken);
}

std::optional<base::StopFlag> chat_runtime_stop_flag(AppState& state, std::string_view session_id) {
  auto flag = state.chat_runtime_states.with(
      [&](const auto& records) -> std::optional<base::StopFlag> {
        auto found = records.find(std::string(session_id));
        if (found == records.end()) return std::nullopt;
        return found->second.stop;
      },
      kChatRuntimeStateLockBroken);
  return flag ? *flag : std::nullopt;
}

bool is_chat_runtime_cancel_requested(AppState& state, std::string_view session_id) {
  auto requested = state.chat_runtime_states.with(
      [&](const auto& records) {
        auto found = records.find(std::string(session_id));
        return found != records.end() && found->second.cancel_requested;
      },
      kChatRuntimeStateLockBroken);
  return requested && *requested;
}

ChatTurnInProgress::ChatTurnInProgress(std::string session_id) : session_id_(std::move(session_id)) {
  TurnsInProgress& turns = turns_in_progress();
  std::lock_guard lock(turns.mutex);
  ++turns.by_session[session_id_];
}

ChatTurnInProgress::~ChatTurnInProgress() {
  TurnsInProgress& turns = turns_in_progress();
  std::lock_guard lock(turns.mutex);
  auto found = turns.by_session.find(session_id_);
  if (found != turns.by_session.end() && --found->second <= 0) turns.by_session.erase(found);
  if (turns.by_session.empty()) turns.none_left.notify_all();
}

bool wait_for_chat_turns_to_end(std::chrono::milliseconds limit) {
  TurnsInProgress& turns = turns_in_progress();
  std::unique_lock lock(turns.mutex);
  return turns.none_left.wait_for(lock, limit, [&] { return turns.by_session.empty(); });
}

ChatTurnWrite::ChatTurnWrite(AppState& state, std::string_view session_id)
    : lock_(turn_write_gate()), stopped_(is_chat_runtime_cancel_requested(state, session_id)) {}

ChatSessionRemoval::ChatSessionRemoval(AppState& state, std::string_view session_id) : lock_(turn_write_gate()) {
  auto stopped = state.chat_runtime_states.with(
      [&](auto& records) {
        auto found = records.find(std::string(session_id));
        if (found == records.end()) return false;
        runtime_records::ChatRuntimeStateRecord& record = found->second;
        const bool in_progress =
            record.is_processing || record.send_mark.has_value() || turn_in_progress(session_id);
        if (!in_progress && !record.cancel_requested) {
          records.erase(found);
          return false;
        }
        // A turn still running, or one stopped and still unwinding, keeps its record,
        // stopped: its next checks and its writes find it so, where a record made
        // afresh by its next update would read as a turn never stopped. Its text goes:
        // it is the session the user removed.
        mark_cancelled(state, record, session_id);
        record.partial_response = SharedText();
        record.partial_chars = 0;
        record.cut_by_output_limit.reset();
        return in_progress;
      },
      kChatRuntimeStateLockBroken);
  stopped_a_turn_ = stopped && *stopped;
}

}  // namespace vantor::interactive_runtime_shared
