#include "llm_transport/streaming.h"

#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/json_cursor.h"
#include "base/text_helpers.h"
#include "http_utils/auth_refresh.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "llm_transport/openai.h"
#include "llm_transport/openai_client.h"
#include "llm_transport/runtime_events.h"
#include "llm_transport/sse_lines.h"
#include "llm_transport/tool_arguments.h"
#include "llm_transport/transport_modes.h"

namespace vantor::llm_transport::openai {

namespace text = http_utils::text;
using runtime_records::InteractiveToolCall;
using runtime_records::ResolvedChatConfig;

namespace {

constexpr int kMaxStreamAttempts = 3;
constexpr std::string_view kCancelled = "chat generation cancelled";

void trace_line(const std::string& line) { http_utils::debug_trace::append_debug_trace_global(line); }

struct AttemptError {
  LlmTransportError error;
  bool output_started = false;
};

// Bytes that end in the middle of a UTF-8 character: how many to hold back.
std::size_t incomplete_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for its lead
    std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return needed > back ? back : 0;
  }
  return 0;
}

// Reads one event's JSON and keeps only the first element of the root object's
// "choices" array, the one part of an event the stream uses: the rest (ids, model,
// usage, other choices) is checked as JSON but never built into values. A repeated
// "choices" member counts by its last occurrence, as when the whole value is parsed.
class FirstChoiceReader final : public nlohmann::json_sax<Json> {
 public:
  Json choice;         // the first choice, when `found`
  bool found = false;

  bool null() override { return dom_ ? dom_->null() : scalar(nullptr); }
  bool boolean(bool value) override { return dom_ ? dom_->boolean(value) : scalar(value); }
  bool number_integer(number_integer_t value) override {
    return dom_ ? dom_->number_integer(value) : scalar(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return dom_ ? dom_->number_unsigned(value) : scalar(value);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return dom_ ? dom_->number_float(value, text) : scalar(value);
  }
  bool string(string_t& value) override {
    if (dom_) return dom_->string(value);
    if (scalar_is_first_choice()) keep(Json(value));
    return true;
  }
  bool binary(binary_t&) override { return true; }  // JSON text has none
  bool start_object(std::size_t size) override { return open(size, true); }
  bool end_object() override { return close(true); }
  bool start_array(std::size_t size) override { return open(size, false); }
  bool end_array() override { return close(false); }
  bool key(string_t& name) override {
    if (dom_) return dom_->key(name);
    if (depth_ == 1) choices_next_ = name == "choices";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Deeper than the system's parser goes: that parser gives the error.
  static constexpr std::size_t kMaxDepth = 127;

  template <class Value>
  bool scalar(Value value) {
    if (scalar_is_first_choice()) keep(Json(value));
    return true;
  }

  void keep(Json value) {
    choice = std::move(value);
    found = true;
  }

  // A scalar outside the kept choice: whether it is the first choice itself. A scalar
  // "choices" member leaves no choice.
  bool scalar_is_first_choice() {
    if (depth_ == 1 && root_is_object_ && choices_next_) {
      choices_next_ = false;
      found = false;
      in_choices_ = false;
      return false;
    }
    return depth_ == 2 && in_choices_ && elements_++ == 0;
  }

  bool open(std::size_t size, bool object) {
    if (++depth_ > kMaxDepth) return false;
    if (dom_) return object ? dom_->start_object(size) : dom_->start_array(size);
    if (depth_ == 1) {
      root_is_object_ = object;
      return true;
    }
    if (depth_ == 2 && root_is_object_ && choices_next_) {
      // A new "choices" member: only an array of it has choices.
      choices_next_ = false;
      found = false;
      in_choices_ = !object;
      elements_ = 0;
      return true;
    }
    if (depth_ == 3 && in_choices_ && elements_++ == 0) {
      choice = Json();
      found = true;
      dom_.emplace(choice, false);
      kept_depth_ = depth_;
      return object ? dom_->start_object(size) : dom_->start_array(size);
    }
    return true;
  }

  bool close(bool object) {
    bool ok = true;
    if (dom_) {
      ok = object ? dom_->end_object() : dom_->end_array();
      if (depth_ == kept_depth_) dom_.reset();
    } else if (depth_ == 2 && in_choices_) {
      in_choices_ = false;
    }
    --depth_;
    return ok;
  }

  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> dom_;
  std::size_t depth_ = 0;       // containers open around the current position
  std::size_t kept_depth_ = 0;  // the depth of the kept choice's own container
  bool root_is_object_ = false;
  bool choices_next_ = false;   // the root object's next value is its "choices"
  bool in_choices_ = false;     // inside the root's "choices" array
  std::size_t elements_ = 0;    // elements of that array so far
};

// Reads, in one pass over its text and without building a value, an event of the shape
// nearly every event of a streamed answer has: a root object whose first choice holds
// at most an answer fragment, a finish reason and members the stream never reads
// (ids, model, index, role ...), all of them plain values. Anything else (reasoning,
// tool calls, a "message", more than one choice, a container outside the read path, a
// member given twice, a key with an escape, text that is not JSON) is left to the full
// reading, which then decides exactly as it always has: `read` answers false and
// nothing of it is used. The reader is never more lenient than the full reading: what
// it does not check itself (escapes, characters outside ASCII, numbers) it hands to
// the system's JSON reader.
class PlainEventReader {
 public:
  std::string content;   // the first choice's delta "content", when `has_content`
  std::string finish;    // the first choice's "finish_reason" text, when `has_finish`
  bool has_content = false;
  bool has_finish = false;

  bool read(std::string_view data) {
    content.clear();
    finish.clear();
    has_content = false;
    has_finish = false;
    text_ = data;
    pos_ = 0;
    skip_whitespace();
    if (!at('{')) return false;
    bool choices_seen = false;
    const bool read_root = members([&](std::string_view key) {
      if (key != "choices") return skip_plain();
      if (choices_seen) return false;
      choices_seen = true;
      return read_choices();
    });
    skip_whitespace();
    return read_root && pos_ == text_.size();
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Called between every two tokens, and nearly always at a token: a byte above the
  // blank is answered by one comparison.
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) return;
      ++pos_;
    }
  }

  // At a '"': the text of a string of plain ASCII without escapes, in place; false for
  // any other string.
  bool plain_string(std::string_view& out) {
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++pos_;
    }
    return false;
  }

  // At a '"': a string decoded by the system's JSON reader.
  bool decoded_string(std::string& out) {
    JsonCursor cursor(text_.substr(pos_));
    if (!cursor.parse_string(out)) return false;
    pos_ += cursor.position();
    return true;
  }

  // A value the stream does not read: skipped when it is a plain value.
  bool skip_plain() {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{' || c == '[') return false;
    if (c == '"') {
      const std::size_t start = pos_;
      std::string_view ignored;
      if (plain_string(ignored)) return true;
      pos_ = start;
      scratch_.clear();
      return decoded_string(scratch_);
    }
    JsonCursor cursor(text_.substr(pos_));
    if (!cursor.skip_value()) return false;
    pos_ += cursor.position();
    return true;
  }

  bool skip_null() {
    if (text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

  // The members of the object under the cursor, each handed to `on_member` with the
  // cursor at its value; false when the object is not read to its end.
  template <class OnMember>
  bool members(OnMember&& on_member) {
    ++pos_;  // '{'
    skip_whitespace();
    if (at('}')) {
      ++pos_;
      return true;
    }
    while (true) {
      std::string_view key;
      if (!at('"') || !plain_string(key)) return false;
      skip_whitespace();
      if (!at(':')) return false;
      ++pos_;
      skip_whitespace();
      if (pos_ >= text_.size() || !on_member(key)) return false;
      skip_whitespace();
      if (at('}')) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
      skip_whitespace();
    }
  }

  bool read_choices() {
    if (!at('[')) return false;
    ++pos_;
    skip_whitespace();
    if (!at(']')) {
      // Only a single choice: more of them are objects, left to the full reading.
      if (!at('{') || !read_choice()) return false;
      skip_whitespace();
      if (!at(']')) return false;
    }
    ++pos_;
    return true;
  }

  bool read_choice() {
    bool delta_seen = false;
    bool finish_seen = false;
    return members([&](std::string_view key) {
      if (key == "delta") {
        if (delta_seen || !at('{')) return false;
        delta_seen = true;
        return read_delta();
      }
      if (key == "finish_reason") {
        if (finish_seen) return false;
        finish_seen = true;
        if (!at('"')) return skip_null();
        has_finish = true;
        return decoded_string(finish);
      }
      // The whole message of an answer that is not streamed takes the delta's place.
      if (key == "message") return false;
      return skip_plain();
    });
  }

  bool read_delta() {
    bool content_seen = false;
    return members([&](std::string_view key) {
      if (key == "content") {
        if (content_seen) return false;
        content_seen = true;
        if (!at('"')) return skip_null();
        has_content = true;
        return decoded_string(content);
      }
      // The members that carry reasoning or tool calls are read by the full reading;
      // a null one carries nothing.
      if (key == "reasoning_content" || key == "reasoning" || key == "reasoning_details" || key == "tool_calls") {
        return skip_null();
      }
      return skip_plain();
    });
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
};

// The state of one streamed attempt; a retry starts from a fresh one.
class StreamAttempt {
 public:
  StreamAttempt(const StreamingSession& session, const std::optional<std::string>& session_id,
                std::string_view runtime_mode, const ResolvedChatConfig& config, TransportMode mode)
      : session_(session), session_id_(session_id), runtime_mode_(runtime_mode), config_(config), mode_(mode) {}

  bool emits() const { return session_id_.has_value() && session_.app != nullptr; }
  bool output_started() const { return stream_started_ || thought_seen_; }
  bool terminal() const { return terminal_; }
  const std::optional<std::string>& event_error() const { return event_error_; }
  StreamingChatCompletion& completion() { return completion_; }
  std::string label() const { return session_id_.value_or("no-session"); }

  void on_head() { start_ms_ = now_ms(); }

  // A body chunk; false ends the transfer (terminal event or unreadable event).
  bool on_chunk(std::string_view bytes) {
    if (!first_chunk_ms_) first_chunk_ms_ = now_ms();
    ++chunk_count_;
    chunk_bytes_ += bytes.size();
    if (head_.size() < kStreamHeadBytes + 1) head_.append(bytes.substr(0, kStreamHeadBytes + 1 - head_.size()));
    decode_into_buffer(bytes);
    // The chunk's complete lines (ended by CR LF, LF or a lone CR) are read in place and
    // dropped from the buffer at once, so a chunk of many events costs its length, not
    // its length times its lines.
    bool more = true;
    const std::size_t used = take_sse_lines(buffer_, after_cr_, [&](std::string_view line) {
      if (line.empty()) {
        more = flush_event();
      } else if (line.size() > 4 && line.starts_with("data:")) {
        add_data_line(line.substr(5));
      }
      return more;
    });
    buffer_.erase(0, used);
    return more;
  }

  // Whether any line of the body was an event's data, and the body's first bytes: what
  // the error says came when the body was no event stream.
  bool saw_event_data() const { return saw_event_data_; }
  const std::string& head() const { return head_; }

  // The body ended: the last unterminated event is processed. False on an event error.
  bool on_end_of_body() {
    completion_.eof = true;
    if (!pending_bytes_.empty()) buffer_ += text::utf8_lossy(pending_bytes_);
    std::string_view rest = text::trim(buffer_);
    if (rest.size() >= 5 && rest.starts_with("data:")) add_data_line(rest.substr(5));
    return flush_event();
  }

  std::string counters() const {
    return fmt::format("first_chunk_ms={} chunk_count={} chunk_bytes={} content_chars={} reasoning_seen={}",
                       first_chunk_ms_ ? std::to_string(*first_chunk_ms_ - start_ms_) : std::string("none"),
                       chunk_count_, chunk_bytes_, text::char_count(completion_.content), thought_seen_);
  }
  std::int64_t elapsed_ms() const { return std::max<std::int64_t>(0, now_ms() - start_ms_); }
  std::string joined_event_data() const { return event_data_; }

  // Thought wrap-up and tool calls, once the attempt succeeded.
  void finish() {
    if (emits()) {
      if (tool_calls_seen_ && !thought_finalized_) {
        if (!text::trim(completion_.content).empty()) {
          events::emit_runtime_text_delta(*session_.app, *session_id_, "thought", completion_.content);
        }
        finalize_thought_phase();
      }
      if (thought_seen_ && !thought_finalized_) finalize_thought_phase();
    }
    completion_.tool_calls = finalize_tool_calls(fragments_, session_id_, runtime_mode_);
  }

 private:
  // The body's bytes as text: valid UTF-8, the usual case, is taken as it is; a
  // character cut at the chunk's end waits for the rest of its bytes.
  void decode_into_buffer(std::string_view bytes) {
    std::string_view input = bytes;
    if (!pending_bytes_.empty()) {
      pending_bytes_.append(bytes);
      input = pending_bytes_;
    }
    const std::size_t hold = incomplete_tail(input);
    const std::string_view complete = input.substr(0, input.size() - hold);
    if (is_valid_utf8(complete)) {
      buffer_.append(complete);
    } else {
      buffer_ += text::utf8_lossy(complete);
    }
    std::string rest(input.substr(input.size() - hold));
    pending_bytes_ = std::move(rest);
  }

  // One "data:" line of the current event; the lines of an event are joined with line
  // feeds in one reused text, which also stays for the trace of an unreadable event.
  void add_data_line(std::string_view value) {
    saw_event_data_ = true;
    if (data_lines_ == 0) {
      event_data_.clear();
    } else {
      event_data_.push_back('\n');
    }
    event_data_.append(text::trim(value));
    ++data_lines_;
  }

  bool flush_event() {
    if (data_lines_ == 0) return true;
    data_lines_ = 0;
    auto terminal = process_event(event_data_);
    if (!terminal) {
      event_error_ = terminal.error().message();
      return false;
    }
    if (*terminal) {
      terminal_ = true;
      return false;
    }
    return true;
  }

  void finalize_thought_phase() {
    events::emit_runtime_task_checkpoint_saved(*session_.app, std::nullopt, *session_id_, "chat.thought_end",
                                               "thought stream completed", std::nullopt);
    thought_finalized_ = true;
  }

  // A fragment goes on as it came: the spaces at its ends are the ones between its words
  // and the next fragment's.
  void thought_fragment(const Json& value) {
    if (!value.is_string()) return;
    const std::string& fragment = value.get_ref<const std::string&>();
    if (fragment.empty()) return;
    thought_seen_ = true;
    if (emits()) events::emit_runtime_text_delta(*session_.app, *session_id_, "thought", fragment);
  }

  Result<bool> process_event(const std::string& raw) {
    std::string_view data = text::trim(raw);
    if (data.empty()) return false;
    if (data == "[DONE]") {
      completion_.done = true;
      if (!completion_.terminal_reason) completion_.terminal_reason = "done";
      return true;
    }
    if (plain_.read(data)) {
      std::string_view finish;
      if (plain_.has_finish) {
        // Trimmed as the full reading's finish reason is.
        finish = trim_text(plain_.finish);
        if (!finish.empty()) completion_.terminal_reason = std::string(finish);
      }
      if (plain_.has_content && !plain_.content.empty()) answer_fragment(plain_.content);
      return finish == "stop" || finish == "length" || finish == "tool_calls" || finish == "content_filter";
    }
    const Json empty = Json::object();
    const Json* choice = &empty;
    FirstChoiceReader reader;
    bool read = false;
    try {
      read = Json::sax_parse(data, &reader);
    } catch (const Json::exception&) {
      read = false;
    }
    Json whole;
    if (read) {
      if (reader.found) choice = &reader.choice;
    } else {
      // Not read by the quick road (unreadable, or nested deeper than it goes): the
      // parser of the whole system decides, with its own words for what is wrong.
      auto parsed = parse_json(data);
      if (!parsed) return fail("Invalid SSE JSON: " + parsed.error().message());
      whole = std::move(*parsed);
      if (whole.is_object()) {
        auto choices = whole.find("choices");
        if (choices != whole.end() && choices->is_array() && !choices->empty()) choice = &(*choices)[0];
      }
    }
    const Json* delta = &empty;
    if (choice->is_object()) {
      if (auto it = choice->find("delta"); it != choice->end()) {
        delta = &*it;
      } else if (auto message = choice->find("message"); message != choice->end()) {
        delta = &*message;
      }
    }
    std::string finish;
    if (auto reason = text::payload_string(*choice, "finish_reason")) {
      finish = *reason;
      completion_.terminal_reason = finish;
    }
    if (delta->is_object()) {
      if (auto it = delta->find("reasoning_content"); it != delta->end()) thought_fragment(*it);
      if (auto it = delta->find("reasoning"); it != delta->end()) thought_fragment(*it);
      if (auto details = delta->find("reasoning_details"); details != delta->end() && details->is_array()) {
        for (const Json& element : *details) {
          if (!element.is_object()) continue;
          auto text_member = element.find("text");
          if (text_member != element.end() && text_member->is_string()) {
            thought_fragment(*text_member);
          } else if (auto content = element.find("content"); content != element.end()) {
            thought_fragment(*content);
          }
        }
      }
      if (auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
        tool_calls_seen_ = true;
        for (const Json& call : *calls) add_tool_fragment(call);
      }
      if (auto content = delta->find("content");
          content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
        answer_fragment(content->get_ref<const std::string&>());
      }
    }
    return finish == "stop" || finish == "length" || finish == "tool_calls" || finish == "content_filter";
  }

  void add_tool_fragment(const Json& call) {
    std::size_t index = fragments_.size();
    if (call.is_object()) {
      auto it = call.find("index");
      if (it != call.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
        index = it->get<std::size_t>();
      }
    }
    if (index >= fragments_.size()) fragments_.resize(index + 1);
    StreamingToolDelta& fragment = fragments_[index];
    if (!call.is_object()) return;
    if (auto id = call.find("id"); id != call.end() && id->is_string()) fragment.id = id->get<std::string>();
    auto function = call.find("function");
    if (function == call.end() || !function->is_object()) return;
    if (auto name = function->find("name"); name != function->end() && name->is_string()) {
      fragment.name += name->get_ref<const std::string&>();
    }
    if (auto arguments = function->find("arguments"); arguments != function->end()) {
      fragment.arguments += arguments->is_string() ? arguments->get<std::string>() : dump_compact(*arguments);
    }
  }

  void answer_fragment(const std::string& fragment) {
    const std::size_t before = completion_.content.size();
    completion_.content += fragment;
    if (!session_id_) return;
    // The fragment is handed over as the answer's own end, which the run state then
    // knows to be the answer's continuation without comparing the two.
    if (session_.update_run_state) {
      session_.update_run_state(std::string_view(completion_.content).substr(before), completion_.content);
    }
    if (tool_calls_seen_ || !session_.app) return;
    if (!thought_finalized_) finalize_thought_phase();
    if (!stream_started_) {
      events::emit_runtime_stream_start(*session_.app, *session_id_, "responding", runtime_mode_);
      stream_started_ = true;
    }
    events::emit_runtime_text_delta(*session_.app, *session_id_, "response", fragment);
  }

  const StreamingSession& session_;
  const std::optional<std::string>& session_id_;
  std::string_view runtime_mode_;
  const ResolvedChatConfig& config_;
  TransportMode mode_;

  std::string pending_bytes_;
  std::string buffer_;
  bool after_cr_ = false;  // the buffer's last line ended in a CR that an LF may follow
  bool saw_event_data_ = false;
  std::string head_;
  std::size_t data_lines_ = 0;  // "data:" lines of the current event so far
  std::string event_data_;
  PlainEventReader plain_;
  StreamingChatCompletion completion_;
  std::vector<StreamingToolDelta> fragments_;
  bool tool_calls_seen_ = false;
  bool thought_seen_ = false;
  bool stream_started_ = false;
  bool thought_finalized_ = false;
  bool terminal_ = false;
  std::optional<std::string> event_error_;
  std::int64_t start_ms_ = now_ms();
  std::optional<std::int64_t> first_chunk_ms_;
  std::uint64_t chunk_count_ = 0;
  std::uint64_t chunk_bytes_ = 0;
};

// A session's answer stops at the user's cancel and when the program quits: a turn
// stopped at the quit keeps what it had streamed as an incomplete answer, where an
// answer still streaming when the process ends would be lost whole.
bool session_stream_stopped(const StreamingSession& session) {
  return session.cancel->stop_requested() || base::process_stop_flag().stop_requested();
}

std::expected<StreamingChatCompletion, AttemptError> run_stream_attempt(
    const StreamingSession& session, const std::optional<std::string>& session_id, std::string_view runtime_mode,
    ResolvedChatConfig config, const Json& body, std::optional<std::uint64_t> timeout_secs, bool allow_auth_refresh,
    TransportMode mode) {
  const std::string url = chat_completions_url(config);
  const std::string_view mode_label = transport_mode_label(mode);
  while (true) {
    StreamAttempt attempt(session, session_id, runtime_mode, config, mode);
    const bool watch_cancel = session_id.has_value() && session.cancel.has_value();
    StreamHooks hooks;
    hooks.on_head = [&](long) { attempt.on_head(); };
    hooks.on_chunk = [&](std::string_view chunk) { return attempt.on_chunk(chunk); };
    if (watch_cancel) hooks.should_stop = [&] { return session_stream_stopped(session); };
    // A provider that stops sending mid-answer ends the attempt instead of holding the
    // turn open until some outer limit.
    hooks.idle_timeout = stream_idle_timeout();

    auto sent = send_openai_request(config, body, timeout_secs, attempt.label(), mode, &hooks);
    if (!sent) return std::unexpected(AttemptError{std::move(sent.error()), false});
    const std::uint16_t status = sent->status;

    if (sent->stopped && !attempt.terminal() && !attempt.event_error()) {
      return std::unexpected(AttemptError{LlmTransportError(TransportErrorKind::Cancelled, mode, std::string(kCancelled)),
                                          attempt.output_started()});
    }
    if (status == 401 && allow_auth_refresh) {
      auto refreshed = http_utils::try_refresh_official_auth_for_ai_request(url, config.api_key, "streaming-http-401");
      if (refreshed) {
        if (!*refreshed) {
          return std::unexpected(
              AttemptError{transport_error_from(mode, refreshed->error()), false});
        }
        config.api_key = **refreshed;
        allow_auth_refresh = false;
        continue;
      }
    }
    if (status < 200 || status > 299) {
      // Masked before anything is made of it: the error, its log lines and the chat's
      // error notice all come from this text.
      std::string body_text =
          sent->body_failure ? std::string() : http_utils::without_key(text::utf8_lossy(sent->body), config.api_key);
      auto details = http_utils::http_error_details_from_text(status, body_text);
      trace_line(fmt::format("{} | runtimeMode={} model={} transport={}",
                        http_utils::redact_http_debug_text(
                            http_utils::http_error_debug_line("ai-http", "POST", url, details), config.api_key),
                        runtime_mode, config.model_name, mode_label));
      LlmTransportError error(TransportErrorKind::Status, mode, http_utils::format_http_error_message("AI request", details));
      error.facts.provider_code = details.code;
      error.facts.provider_message = details.message;
      if (!text::trim(body_text).empty()) error.raw_response = body_text;
      error.status = status;
      error.retry_after = sent->retry_after;
      return std::unexpected(AttemptError{std::move(error), false});
    }

    auto invalid_event = [&]() {
      trace_line(fmt::format("[ai-http] invalid_sse_event method=POST url={} runtimeMode={} model={} transport={} error={} raw={}",
                        http_utils::redact_url_key_param(url), runtime_mode, config.model_name, mode_label,
                        *attempt.event_error(), attempt.joined_event_data()));
      return std::unexpected(AttemptError{LlmTransportError(TransportErrorKind::Parse, mode, *attempt.event_error()),
                                          attempt.output_started()});
    };
    if (attempt.event_error()) return invalid_event();
    if (!attempt.terminal()) {
      if (sent->body_failure) {
        trace_line(fmt::format("[runtime][stream][openai][{}] chunk_error transport={} {} error={}", attempt.label(),
                          mode_label, attempt.counters(), text_snippet(sent->body_failure->message, 240)));
        return std::unexpected(
            AttemptError{transport_error_from_client_failure(mode, *sent->body_failure), attempt.output_started()});
      }
      attempt.on_end_of_body();
      if (attempt.event_error()) return invalid_event();
      if (!attempt.completion().terminal_reason && !attempt.completion().done) {
        trace_line(fmt::format("[runtime][stream][openai][{}] incomplete_eof transport={} {} elapsed={}ms", attempt.label(),
                          mode_label, attempt.counters(), attempt.elapsed_ms()));
        // A body without a single event (an HTML page, a proxy's gzip answer) is named
        // with what came instead.
        std::string message(kStreamClosedBeforeEnd);
        if (!attempt.saw_event_data()) message += ": " + unexpected_stream_body(sent->content_type, attempt.head());
        return std::unexpected(AttemptError{LlmTransportError(TransportErrorKind::PartialBody, mode, std::move(message)),
                                            attempt.output_started()});
      }
    }
    attempt.finish();
    trace_line(fmt::format("[runtime][stream][openai][{}] {} transport={} {} tool_calls={} elapsed={}ms", attempt.label(),
                      attempt.completion().eof ? "attempt_eof" : "attempt_complete", mode_label, attempt.counters(),
                      attempt.completion().tool_calls.size(), attempt.elapsed_ms()));
    return std::move(attempt.completion());
  }
}

std::expected<StreamingChatCompletion, AttemptError> attempts_in_mode(
    const StreamingSession& session, const std::optional<std::string>& session_id, std::string_view runtime_mode,
    const ResolvedChatConfig& config, const Json& body, std::optional<std::uint64_t> timeout_secs,
    bool allow_auth_refresh, TransportMode mode) {
  const std::string label = session_id.value_or("no-session");
  std::expected<StreamingChatCompletion, AttemptError> outcome;
  for (int attempt = 1; attempt <= kMaxStreamAttempts; ++attempt) {
    outcome = run_stream_attempt(session, session_id, runtime_mode, config, body, timeout_secs, allow_auth_refresh, mode);
    if (outcome || attempt == kMaxStreamAttempts || outcome.error().output_started || !outcome.error().error.retryable()) {
      return outcome;
    }
    // A source that stayed silent for the whole idle limit is not asked the same way
    // again: that would hold the turn for another idle limit each time.
    if (outcome.error().error.kind == TransportErrorKind::Timeout) return outcome;
    const LlmTransportError& error = outcome.error().error;
    const std::uint64_t delay = static_cast<std::uint64_t>(
        error.retry_wait(std::chrono::milliseconds(retry_delay_ms(attempt + 1, 450, 160))).count());
    trace_line(fmt::format("[runtime][stream][openai][{}] retry attempt={}/{} transport={} delay_ms={} reason={}", label,
                      attempt + 1, kMaxStreamAttempts, transport_mode_label(mode), delay, text_snippet(error.display(), 240)));
    if (session_id && session.app) {
      events::emit_runtime_task_checkpoint_saved(
          *session.app, std::nullopt, *session_id, "chat.stream_retry", "stream interrupted; retrying model turn",
          Json{{"attempt", attempt + 1},
               {"maxAttempts", kMaxStreamAttempts},
               {"transport", std::string(transport_mode_label(mode))},
               {"reason", std::string(transport_error_kind_label(error.kind))}});
    }
    // A provider's Retry-After can be long: a cancel ends the wait at once.
    const auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    while (std::chrono::steady_clock::now() < wake) {
      if (session_id && session.cancel && session_stream_stopped(session)) {
        return std::unexpected(
            AttemptError{LlmTransportError(TransportErrorKind::Cancelled, mode, std::string(kCancelled)), false});
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(100), wake - std::chrono::steady_clock::now()));
    }
  }
  return outcome;
}

}  // namespace

std::vector<InteractiveToolCall> finalize_tool_calls(const std::vector<StreamingToolDelta>& fragments,
                                                     const std::optional<std::string>& session_id,
                                                     std::string_view runtime_mode) {
  std::vector<InteractiveToolCall> calls;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const StreamingToolDelta& fragment = fragments[i];
    if (text::trim(fragment.name).empty()) continue;
    InteractiveToolCall call;
    call.arguments = tool_arguments_from_text(fragment.arguments);
    call.id = text::trim(fragment.id).empty()
                  ? fmt::format("call-{}-{}", session_id ? std::string_view(*session_id) : runtime_mode, i + 1)
                  : fragment.id;
    call.name = fragment.name;
    calls.push_back(std::move(call));
  }
  return calls;
}

std::expected<StreamingChatCompletion, LlmTransportError> run_openai_streaming_chat_completion_transport(
    const StreamingSession& session, const std::optional<std::string>& session_id, std::string_view runtime_mode,
    const ResolvedChatConfig& config, const Json& body, std::optional<std::uint64_t> timeout_secs,
    bool allow_auth_refresh) {
  const std::int64_t started = now_ms();
  const std::string label = session_id.value_or("no-session");
  TransportMode mode = preferred_transport_mode(config);
  auto first = attempts_in_mode(session, session_id, runtime_mode, config, body, timeout_secs, allow_auth_refresh, mode);
  if (first) {
    if (mode == TransportMode::Http11) remember_transport_mode(config);
    trace_line(fmt::format("[runtime][stream][openai][{}] terminal_reason={} done={} eof={} content_chars={} tool_calls={} "
                      "transport={} elapsed={}ms",
                      label, first->terminal_reason.value_or("none"), first->done, first->eof,
                      text::char_count(first->content), first->tool_calls.size(), transport_mode_label(mode),
                      std::max<std::int64_t>(0, now_ms() - started)));
    return std::move(*first);
  }
  const AttemptError& failure = first.error();
  if (!(failure.error.upgrades_to_http11() && mode == TransportMode::Default &&
        failure.error.mode == TransportMode::Default && !failure.output_started)) {
    return std::unexpected(failure.error);
  }
  trace_line(fmt::format("[runtime][transport][openai][{}] retry upgrade=http1.1 reason={}", label,
                    text_snippet(failure.error.display(), 200)));
  auto second = attempts_in_mode(session, session_id, runtime_mode, config, body, timeout_secs, allow_auth_refresh,
                                 TransportMode::Http11);
  if (second) {
    remember_transport_mode(config);
    return std::move(*second);
  }
  return std::unexpected(second.error().error.retold(
      fmt::format("{}; fallback failed: {}", failure.error.display(), second.error().error.display())));
}

}  // namespace vantor::llm_transport::openai
