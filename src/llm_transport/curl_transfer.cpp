#include "llm_transport/curl_transfer.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "llm_transport/requests_wait.h"

namespace vantor::llm_transport {

namespace {

// How much of a body may follow the end of an answer, and how long it may take, before
// the transfer is ended instead: the rest is normally the end of a chunked body or a
// last keep-alive line, already on its way.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDrainWait{100};

struct HookedTransferState {
  const StreamHooks* hooks = nullptr;
  CURL* easy = nullptr;
  HookedTransfer result;
  std::chrono::steady_clock::time_point last_progress_at = std::chrono::steady_clock::now();
  // on_chunk had the whole answer; what follows is read and dropped.
  bool draining = false;
  std::size_t drained = 0;
  std::chrono::steady_clock::time_point drain_started;
};

std::size_t hooked_transfer_on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HookedTransferState*>(user);
  state->last_progress_at = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  // The blank line ends the head of the final response (interim 1xx heads repeat it).
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !state->result.head_reported) {
      state->result.status = status;
      state->result.head_reported = true;
      if (state->hooks && state->hooks->on_head) state->hooks->on_head(status);
    }
  }
  return size * count;
}

std::size_t hooked_transfer_on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HookedTransferState*>(user);
  std::string_view chunk(data, size * count);
  // Any byte is a sign of life: a slow stream sends its events a few bytes at a time.
  if (!chunk.empty()) state->last_progress_at = std::chrono::steady_clock::now();
  if (state->draining) {
    state->drained += chunk.size();
    return state->drained > kDrainBytes ? CURL_WRITEFUNC_ERROR : chunk.size();
  }
  if (state->hooks) {
    if (state->hooks->should_stop && state->hooks->should_stop()) {
      state->result.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (state->result.status >= 200 && state->result.status <= 299 && state->hooks->on_chunk) {
      if (!state->hooks->on_chunk(chunk)) {
        state->result.stopped = true;
        state->draining = true;
        state->drain_started = std::chrono::steady_clock::now();
      }
      return chunk.size();
    }
  }
  state->result.body.append(chunk);
  return chunk.size();
}

bool hooked_transfer_idle(const HookedTransferState& state) {
  if (!state.hooks || !state.hooks->idle_timeout) return false;
  return std::chrono::steady_clock::now() - state.last_progress_at >= *state.hooks->idle_timeout;
}

// How long one wait for the peer may last before the checks run again: short enough
// that a cancel ends a silent stream well inside a quarter of a second, even on a busy
// machine.
constexpr int kCheckIntervalMs = 50;

// Drives libcurl's multi interface so that the checks run at least every 50 ms even
// while nothing arrives.
// The calling thread keeps its multi handle between transfers: making one costs a
// socket pair and its closing every request. A transfer started from inside another
// one's callback gets one of its own.
struct ThreadMulti {
  CURLM* multi = nullptr;
  bool busy = false;
  ~ThreadMulti() {
    if (multi) curl_multi_cleanup(multi);
  }
};
thread_local ThreadMulti thread_multi;

class MultiHandle {
 public:
  MultiHandle() {
    if (!thread_multi.busy) {
      if (!thread_multi.multi) thread_multi.multi = curl_multi_init();
      if (thread_multi.multi) {
        thread_multi.busy = true;
        kept_ = true;
        multi_ = thread_multi.multi;
        return;
      }
    }
    multi_ = curl_multi_init();
  }
  ~MultiHandle() {
    if (kept_) {
      thread_multi.busy = false;
    } else if (multi_) {
      curl_multi_cleanup(multi_);
    }
  }
  MultiHandle(const MultiHandle&) = delete;
  MultiHandle& operator=(const MultiHandle&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_ = nullptr;
  bool kept_ = false;
};

CURLcode perform_with_checks(CURL* easy, HookedTransferState& state) {
  MultiHandle handle;
  CURLM* multi = handle.get();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  int running = 1;
  while (running) {
    // The answer is complete once draining: a cancel or the idle limit has nothing left
    // to end, only the wait for the body's end is bounded.
    if (state.draining) {
      if (std::chrono::steady_clock::now() - state.drain_started >= kDrainWait) break;
    } else if (state.hooks->should_stop && state.hooks->should_stop()) {
      state.result.stopped = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    } else if (hooked_transfer_idle(state)) {
      state.result.idle_timed_out = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (!running) break;
    curl_multi_poll(multi, nullptr, 0, kCheckIntervalMs, nullptr);
  }
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  // A body that did not end in time is no failure of the answer; removing the
  // unfinished transfer below closes its connection.
  if (state.draining) result = CURLE_OK;
  curl_multi_remove_handle(multi, easy);
  return result;
}

struct ThreadEasyCell {
  CURL* easy = nullptr;
  bool busy = false;
  ~ThreadEasyCell() {
    if (easy) curl_easy_cleanup(easy);
  }
};
thread_local ThreadEasyCell thread_easy;

}  // namespace

ThreadEasyHandle::ThreadEasyHandle() {
  if (!thread_easy.busy) {
    if (thread_easy.easy) {
      curl_easy_reset(thread_easy.easy);
    } else {
      thread_easy.easy = curl_easy_init();
    }
    if (thread_easy.easy) {
      thread_easy.busy = true;
      kept_ = true;
      easy_ = thread_easy.easy;
      return;
    }
  }
  easy_ = curl_easy_init();
}

ThreadEasyHandle::~ThreadEasyHandle() {
  if (kept_) {
    thread_easy.busy = false;
  } else if (easy_) {
    curl_easy_cleanup(easy_);
  }
}

HookedTransfer run_hooked_transfer(CURL* easy, const StreamHooks* hooks) {
  // What a request must not overtake (a question still being written) is done first.
  wait_before_model_request();
  HookedTransferState state;
  state.hooks = hooks;
  state.easy = easy;
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &hooked_transfer_on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &hooked_transfer_on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  // A streamed body is always followed with the checks: the wait after its answer ends
  // is bounded by them.
  const bool checked = hooks && (hooks->should_stop || hooks->idle_timeout || hooks->on_chunk);
  state.result.code = checked ? perform_with_checks(easy, state) : curl_easy_perform(easy);
  if (const char* type = nullptr; curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    state.result.content_type = type;
  }
  return std::move(state.result);
}

std::chrono::milliseconds stream_idle_timeout() {
  static const std::chrono::milliseconds limit = [] {
    const char* raw = std::getenv("VANTOR_STREAM_IDLE_TIMEOUT_MS");
    if (!raw) return kStreamIdleTimeout;
    long long value = 0;
    const char* end = raw + std::strlen(raw);
    auto [next, error] = std::from_chars(raw, end, value);
    if (error != std::errc() || next != end || value <= 0) return kStreamIdleTimeout;
    return std::chrono::milliseconds(value);
  }();
  return limit;
}

std::string idle_timeout_detail(std::chrono::milliseconds idle) {
  return fmt::format("Operation timed out after {} milliseconds with no data received", idle.count());
}

std::string idle_timeout_error_text(std::chrono::milliseconds idle) {
  return "curl: (28) " + idle_timeout_detail(idle);
}

}  // namespace vantor::llm_transport
