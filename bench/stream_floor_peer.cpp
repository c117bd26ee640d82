// The floor of a streamed answer on this machine: a small program that does only the work
// a chat turn cannot avoid for a streamed answer, for stream_bench.py to run beside
// `vantor --headless` against the same loopback stub.
//
// It speaks just enough of the headless shell's JSON lines for the bench: "chat:send-message"
// (ipc_send) streams one answer, "chat:get-messages" (ipc_invoke) gives the answer back.
// For a turn it reads the stub's SSE stream with libcurl on a fresh connection, parses each
// event's JSON, and for every answer fragment writes the three lines the program writes:
// the "runtime:event" envelope line and the legacy "chat:response-chunk" line to stdout,
// framed as the headless shell frames them, and the trace record to a log file, in the
// log's own record form. At the end it writes the byte counts a turn writes (the bundle, the
// transcript, the session file's append and the artifact file, the answer's escaped text in
// each) with the same three syncs, then the end events (the answer's end checkpoint, its
// legacy event and "runtime:done", each carrying the whole answer).
//
//     stream_floor_peer <base url, e.g. http://127.0.0.1:PORT/v1> <scratch folder>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Wall-clock milliseconds since the epoch, for the timestamps in events and log records. The
// system clock can be stepped, so two readings are not a dependable duration.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Appends in place without a temporary string. The longest 64-bit value, the most negative one,
// takes 20 characters, so the 24-byte buffer holds any result and the conversion's error code
// needs no check.
void append_decimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// A JSON string literal of `text` (valid UTF-8 taken as it is).
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // `run` marks the start of bytes not yet copied. Plain bytes only move `at` forward, and a whole
  // stretch is copied when an escape or the end comes, so `ab"c` costs two copies, `ab` and `c`,
  // around the escape.
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, at - run);
    run = at + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// Returns a view into the caller's text, so it lives only as long as that text. Since it only ever
// removes bytes, callers can compare sizes to learn whether anything was trimmed.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped.
// The two bytes C3 A9 count as one character.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A write to a pipe may take only part of the bytes, so the loop goes on with what is left. It
// gives up on an error or a zero-length write and reports nothing to the caller.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The first choice's delta "content" and "finish_reason" of one event, read in one pass
// over its text that checks the whole of it is JSON and builds no value: the least a
// reading of the event can do.
class ChoiceReader {
 public:
  std::string content;
  std::string finish;
  // Set only when the content value is a string. A null content leaves it false, while an empty
  // string sets it and leaves `content` empty.
  bool has_content = false;

  // The fields hold the results until the next call, which clears them but keeps their capacity.
  // On false they may hold part of an event, so they count only after true.
  bool read(std::string_view text) {
    content.clear();
    finish.clear();
    has_content = false;
    text_ = text;
    pos_ = 0;
    if (!value(Path::root, 0)) return false;
    blanks();
    // One value must fill the text, with nothing but blanks after it. `{} x` fails here although
    // its object was read.
    return pos_ == text_.size();
  }

 private:
  // Where in the event the value being read stands. The path narrows one step at a time from root
  // to content or finish, and anything beside it is `none`: checked for syntax, then dropped.
  enum class Path { none, root, choices, first_choice, delta, content, finish };

  void blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Moves the cursor only on a full match. Near the end of the text the substring comes out
  // shorter than the word and so differs from it.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string at the cursor; decoded into `out` when it is given.
  bool string(std::string* out) {
    ++pos_;  // '"'
    // Start of the bytes not yet copied to `out`. Text without escapes is appended in one piece at
    // the closing quote; each escape first flushes the run and then starts a new one behind
    // itself.
    std::size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        if (out) out->append(text_.data() + run, pos_ - run);
        ++pos_;
        return true;
      }
      // JSON does not allow raw control characters in a string, so a real newline inside the
      // quotes fails the whole event.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (out) out->append(text_.data() + run, pos_ - run);
      if (++pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      char plain = 0;
      switch (escape) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size() || hex(text_[pos_]) < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(hex(text_[pos_++]));
          }
          if (code >= 0xD800 && code < 0xDC00) {
            if (!literal("\\u")) return false;
            std::uint32_t low = 0;
            for (int i = 0; i < 4; ++i) {
              if (pos_ >= text_.size() || hex(text_[pos_]) < 0) return false;
              low = low * 16 + static_cast<std::uint32_t>(hex(text_[pos_++]));
            }
            if (low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
          }
          if (out) utf8(*out, code);
          break;
        }
        default: return false;
      }
      if (plain && out) out->push_back(plain);
      run = pos_;
    }
    return false;
  }

  // Encodes one code point in one to four bytes, six bits in each continuation byte. 0xE9 gives C3
  // A9. The caller has already ruled out surrogates.
  static void utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (at('-')) ++pos_;
    // A leading zero stands alone in JSON. For `01` this reads the 0 and returns true, and the
    // stray 1 then fails in the caller, which expects a comma, a closing bracket or the end.
    if (at('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // A key counts only under the right parent: "content" directly in the root or in a message
  // object maps to `none` and is not taken for answer text.
  Path member_path(Path object, std::string_view key) const {
    if (object == Path::root && key == "choices") return Path::choices;
    if (object == Path::first_choice && key == "delta") return Path::delta;
    if (object == Path::first_choice && key == "finish_reason") return Path::finish;
    if (object == Path::delta && key == "content") return Path::content;
    return Path::none;
  }

  bool value(Path path, int depth) {
    // Bounds the recursion, and with it the stack. The root is at depth 0, so a value nested 65
    // levels below it fails the event.
    if (depth > 64) return false;
    blanks();
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{': {
        ++pos_;
        blanks();
        if (at('}')) {
          ++pos_;
          return true;
        }
        while (true) {
          blanks();
          if (!at('"')) return false;
          key_.clear();
          if (!string(&key_)) return false;
          // The path must be worked out before reading the value: `key_` is one shared buffer, and
          // a nested object overwrites it with its own keys.
          const Path member = member_path(path, key_);
          blanks();
          if (!at(':')) return false;
          ++pos_;
          if (!value(member, depth + 1)) return false;
          blanks();
          if (at('}')) {
            ++pos_;
            return true;
          }
          if (!at(',')) return false;
          ++pos_;
        }
      }
      case '[': {
        ++pos_;
        blanks();
        if (at(']')) {
          ++pos_;
          return true;
        }
        for (bool first = true;; first = false) {
          // Only the first element of "choices" is followed. Later choices, and the elements of
          // any other array, are checked but leave no result.
          if (!value(path == Path::choices && first ? Path::first_choice : Path::none, depth + 1)) return false;
          blanks();
          if (at(']')) {
            ++pos_;
            return true;
          }
          if (!at(',')) return false;
          ++pos_;
        }
      }
      case '"':
        if (path == Path::content) {
          has_content = true;
          return string(&content);
        }
        // Without a target the string is still checked in full, escapes included, but nothing is
        // decoded or copied.
        return string(path == Path::finish ? &finish : nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Any other character has to begin a number; if it does not, `number` finds no digits and
      // the event fails.
      default: return number();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_;
};

// The tail of each trace record: it starts with the comma after the message field and ends with
// the brace that closes the record opened in `trace_record`.
constexpr std::string_view kBuild =
    R"(,"build":{"appVersion":"2.2.0","platform":"macos","channel":"release","buildType":"webkitgtk","gitCommit":null},"privacy":"local"})";

// Reads commands from stdin and serves them one at a time on a single thread. A turn runs to its
// end, curl callbacks included, before the next command is read, so the shared buffers need no
// locks. Event lines and log records gather in `out_` and `log_` until `flush`, while replies and
// the end events are written straight to stdout.
class Peer {
 public:
  Peer(std::string base_url, std::filesystem::path folder)
      : base_url_(std::move(base_url)), folder_(std::move(folder)) {
    // The folder has to exist before the log is opened in it, as opening creates the file but no
    // directories.
    std::filesystem::create_directories(folder_);
    log_fd_ = ::open((folder_ / "host.ndjson").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }

  void run() {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Parsing with exceptions off gives a discarded value for bad JSON. That is not an object,
      // so the line is skipped without a reply.
      Json command = Json::parse(line, nullptr, false);
      if (!command.is_object()) continue;
      // The id is kept as JSON text, so a string keeps its quotes and a number stays a number when
      // echoed. A missing id becomes null.
      const std::string id = command.value("id", Json()).dump();
      const Json args = command.value("args", Json::object());
      const std::string channel = args.value("channel", "");
      const Json payload = args.value("payload", Json());
      if (channel == "chat:send-message") {
        // Acknowledged before the turn starts, so the reply comes ahead of all the turn's events
        // on stdout.
        answer_line(id, "null");
        turn(payload.value("sessionId", ""), payload.value("message", ""));
      } else if (channel == "chat:get-messages" && payload.is_string()) {
        auto found = stored_.find(payload.get<std::string>());
        std::string messages = "[";
        if (found != stored_.end()) {
          messages += R"({"role":"user","content":)";
          append_json_string(messages, found->second.first);
          messages += R"(},{"role":"assistant","content":)";
          // The stored answer is already a quoted, escaped literal and goes in as it is; escaping
          // it again would double the backslashes. The user's message is stored raw and is escaped
          // above.
          messages += found->second.second;
          messages += '}';
        }
        messages += ']';
        answer_line(id, messages);
      } else {
        answer_line(id, "null");
      }
    }
  }

 private:
  void answer_line(const std::string& id, std::string_view ok) {
    std::string out = "{\"id\":" + id + ",\"ok\":";
    out += ok;
    out += "}\n";
    write_all(1, out);
  }

  // One event line as the headless shell frames it.
  void event_line(std::string_view name, std::string_view payload_text) {
    out_ += "{\"event\":";
    append_json_string(out_, name);
    out_ += ",\"payload\":";
    out_ += payload_text;
    out_ += "}\n";
  }

  // `payload_text` must be finished JSON, since it is pasted in unescaped. `session_json_` has to
  // be set for the current turn before the first call.
  void envelope_line(std::string_view event_type, std::string_view payload_text, std::int64_t now) {
    envelope_.assign("{\"eventType\":");
    append_json_string(envelope_, event_type);
    envelope_ += ",\"parentRuntimeId\":null,\"payload\":";
    envelope_ += payload_text;
    envelope_ += ",\"runtimeId\":null,\"sessionId\":";
    envelope_ += session_json_;
    envelope_ += ",\"taskId\":null,\"timestamp\":";
    append_decimal(envelope_, now);
    envelope_ += '}';
    event_line("runtime:event", envelope_);
  }

  // The time goes into the record twice, as its `ts` field and at the head of the message, so both
  // come from the same `now`.
  void trace_record(std::int64_t now, std::string_view message_tail) {
    message_.clear();
    append_decimal(message_, now);
    message_ += " | ";
    message_ += message_tail;
    log_ += "{\"ts\":\"";
    append_decimal(log_, now);
    log_ += R"(","level":"info","source":"host","category":"app.lifecycle","event":"legacy.trace","message":)";
    append_json_string(log_, message_);
    log_ += kBuild;
    log_ += '\n';
  }

  void flush() {
    write_all(1, out_);
    out_.clear();
    if (log_fd_ >= 0) write_all(log_fd_, log_);
    // Cleared even when the log could not be opened, so unwritten records do not pile up in
    // memory.
    log_.clear();
  }

  void fragment(std::string_view content) {
    answer_ += content;
    const std::int64_t now = now_ms();
    payload_.assign("{\"content\":");
    // The offsets of the escaped literal within `payload_`, kept so that the chunk line can reuse
    // it. For `hi` the literal `"hi"` takes bytes 11 to 15.
    const std::size_t escaped_at = payload_.size();
    append_json_string(payload_, content);
    const std::size_t escaped_end = payload_.size();
    payload_ += ",\"stream\":\"response\"}";
    envelope_line("runtime:text-delta", payload_, now);
    const std::string_view trimmed = trim(content);
    tail_.assign("[runtime][emit] event=runtime:text-delta session=");
    tail_ += session_;
    tail_ += " task= stream=response content_chars=";
    append_decimal(tail_, static_cast<std::int64_t>(char_count(trimmed)));
    trace_record(now, tail_);
    // A fragment of blanks alone, such as a lone newline, still has its envelope line and a trace
    // record with content_chars=0, but no legacy chunk line.
    if (trimmed.empty()) return;
    chunk_.assign("{\"content\":");
    // Equal sizes mean trimming removed nothing, so the literal escaped above is copied. For ` hi`
    // the sizes are 3 and 2, and the shorter text is escaped afresh.
    if (trimmed.size() == content.size()) {
      chunk_.append(payload_, escaped_at, escaped_end - escaped_at);
    } else {
      append_json_string(chunk_, trimmed);
    }
    chunk_ += '}';
    event_line("chat:response-chunk", chunk_);
  }

  // One SSE event's data; false ends the stream.
  bool event(std::string_view data) {
    data = trim(data);
    if (data.empty()) return true;
    if (data == "[DONE]") return false;
    if (!reader_.read(data)) {
      failed_ = true;
      return false;
    }
    // Content is handled before the finish reason, so text that arrives in the same event as
    // "stop" still reaches the answer.
    if (reader_.has_content && !reader_.content.empty()) fragment(reader_.content);
    const std::string_view finish = trim(reader_.finish);
    return !(finish == "stop" || finish == "length" || finish == "tool_calls" || finish == "content_filter");
  }

  // Network pieces can split a line anywhere. Whole lines are handled now and the rest waits in
  // `buffer_`: after `data: {"a` nothing happens until a later piece brings the newline.
  bool chunk(std::string_view bytes) {
    buffer_.append(bytes);
    std::size_t start = 0;
    std::size_t newline;
    bool going = true;
    while (going && (newline = buffer_.find('\n', start)) != std::string::npos) {
      std::string_view line = std::string_view(buffer_).substr(start, newline - start);
      start = newline + 1;
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // A blank line ends an SSE event. Only then is the gathered data read, and repeated blank
      // lines do nothing.
      if (line.empty()) {
        if (!data_.empty()) going = event(data_);
        data_.clear();
      } else if (line.size() > 4 && line.starts_with("data:")) {
        // Several data lines of one event are joined with newlines, as SSE prescribes.
        if (!data_.empty()) data_.push_back('\n');
        data_.append(trim(line.substr(5)));
      }
    }
    // Erased once after the loop, so the unread tail moves once per piece rather than once per
    // line. `line` is a view into this buffer, which therefore must not change inside the loop.
    buffer_.erase(0, start);
    // One flush per network piece: all events that arrived together leave in one batch, first to
    // stdout, then to the log.
    flush();
    return going;
  }

  // Static because libcurl needs a plain C function pointer; the object comes back through `self`.
  // Returning less than the full byte count would make libcurl abort the transfer with an error.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* peer = static_cast<Peer*>(self);
    peer->chunk(std::string_view(data, size * count));
    return size * count;  // a finished stream's rest is read and dropped
  }

  // The pieces of a text written one after the other, not joined first: the answer's
  // escaped text is written as it is, never copied into a bigger one.
  using Pieces = std::initializer_list<std::string_view>;

  static void write_pieces(int fd, Pieces pieces) {
    for (std::string_view piece : pieces) write_all(fd, piece);
  }

  // With `append` the text is added to the file, otherwise the old contents are cut off first. The
  // mode 0600 applies only when the file is created.
  static void save(const std::string& path, Pieces pieces, bool append, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return;
    write_pieces(fd, pieces);
    if (sync) ::fdatasync(fd);
    ::close(fd);
  }

  // What a turn writes at the end, as a turn writes it: the session bundle (written whole
  // beside and moved in, synced) and the two small indexes it and the transcript keep (each
  // synced), the appends to the transcript and the session file, and the artifact file.
  void store(std::string_view escaped) {
    const std::string base = (folder_ / session_).string();
    save(base + ".bundle.tmp",
         {R"({"sessionId":)", session_json_, R"(,"messages":[{"role":"assistant","content":)", escaped, "}]}"}, false,
         true);
    // The new bundle is synced under its temporary name before it is moved. Both names are in the
    // same folder, so the rename replaces the old bundle in one step and a reader sees either the
    // old or the new one whole.
    std::filesystem::rename(base + ".bundle.tmp", base + ".bundle.json");
    save((folder_ / "bundles-index.json").string(), {R"({"sessions":[)", session_json_, "]}"}, false, true);
    save(base + ".transcript.jsonl", {R"({"type":"transcript","content":)", escaped, "}\n"}, true, false);
    save((folder_ / "transcripts-index.json").string(), {R"({"sessions":[)", session_json_, "]}"}, false, true);
    save(base + ".session.jsonl",
         {R"({"type":"message","content":)", escaped, "}\n", R"({"type":"transcript","content":)", escaped, "}\n"},
         true, false);
    save(base + ".artifact.json", {R"({"content":)", escaped, R"(,"final":)", escaped, "}"}, false, false);
  }

  void turn(const std::string& session, const std::string& message) {
    session_ = session;
    session_json_.clear();
    append_json_string(session_json_, session);
    // Buffers live across turns, so what an earlier stream left behind, such as an unread rest in
    // `buffer_`, must go before new bytes come in.
    answer_.clear();
    buffer_.clear();
    data_.clear();
    failed_ = false;

    const std::int64_t started = now_ms();
    envelope_line("runtime:stream-start", R"({"phase":"responding","runtimeMode":"team"})", started);
    event_line("chat:phase-start", R"({"name":"responding"})");
    // Sends the start events before the request, so they do not wait for the first piece of the
    // reply.
    flush();

    Json request = {{"model", "stub-model"}, {"stream", true},
                    {"messages", Json::array({Json{{"role", "user"}, {"content", message}}})}};
    const std::string body = request.dump();
    const std::string url = base_url_ + "/chat/completions";
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer to the body, so `body` must outlive the transfer. The header
    // list must too, which is why it is freed only after the perform call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Peer::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Blocks until the transfer ends. `on_body` runs inside this call, so `answer_` is complete
    // when it returns.
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK || failed_) {
      envelope_line("runtime:checkpoint",
                    R"({"checkpointType":"chat.error","payload":{"message":"stream failed"},"summary":"chat error"})",
                    now_ms());
      flush();
    }

    std::string escaped;
    // Room for the two quotes plus one extra byte per 16 of text: 1602 bytes of answer room grow
    // to 1702 for an answer of 1600 bytes. Heavier escaping just makes the string grow.
    escaped.reserve(answer_.size() + answer_.size() / 16 + 2);
    append_json_string(escaped, answer_);
    store(escaped);

    // The end events carry the whole answer: their lines are written in pieces around it.
    const std::int64_t ended = now_ms();
    std::string stamp;
    append_decimal(stamp, ended);
    const std::string_view trimmed = trim(answer_);
    std::string trimmed_escaped;
    if (trimmed.size() != answer_.size()) append_json_string(trimmed_escaped, trimmed);
    // A view into `escaped` or `trimmed_escaped`, so both must stay unchanged until the end events
    // are written.
    const std::string_view end_content = trimmed.size() == answer_.size() ? std::string_view(escaped) : trimmed_escaped;
    const std::string lineage = R"(,"runtimeId":null,"sessionId":)" + session_json_ + R"(,"taskId":null,"timestamp":)" + stamp;
    // Goes straight to stdout, past `out_`. The order holds because `out_` was flushed after the
    // start events, after each piece of the stream and after an error event.
    write_pieces(1, {R"({"event":"runtime:event","payload":{"eventType":"runtime:checkpoint","parentRuntimeId":null,)"
                     R"("payload":{"checkpointType":"chat.response_end","payload":{"content":)",
                     escaped, R"(},"summary":"chat response completed"})", lineage, "}}\n",
                     R"({"event":"chat:response-end","payload":{"content":)", end_content, "}}\n",
                     R"({"event":"runtime:event","payload":{"eventType":"runtime:done","parentRuntimeId":null,)"
                     R"("payload":{"content":)", escaped,
                     R"(,"reason":"response_end","runtimeMode":"team","status":"completed"})", lineage, "}}\n"});
    trace_record(ended, "[runtime][emit] event=runtime:checkpoint session=" + session_ +
                            " task= checkpointType=chat.response_end summary=chat response completed content_chars=" +
                            std::to_string(char_count(answer_)));
    trace_record(ended, "[runtime][emit] event=runtime:done session=" + session_ +
                            " task= status=completed reason=response_end content_chars=" +
                            std::to_string(char_count(trimmed)));
    flush();
    // Done last because it moves `escaped` away, which the pieces above still view. A later turn
    // of the same session replaces the entry, so only the latest exchange can be asked for.
    stored_[session_] = {message, std::move(escaped)};
  }

  std::string base_url_;
  std::filesystem::path folder_;
  int log_fd_ = -1;
  std::map<std::string, std::pair<std::string, std::string>> stored_;  // session: message, escaped answer

  std::string session_, session_json_, answer_;
  std::string buffer_, data_;
  std::string out_, log_;
  // Scratch texts kept as members so their capacity is reused from fragment to fragment. They are
  // separate because one is read while the next is built: `payload_` goes into `envelope_`,
  // `tail_` into `message_`.
  std::string envelope_, payload_, chunk_, tail_, message_;
  ChoiceReader reader_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <base url> <scratch folder>\n", argv[0]);
    return 2;
  }
  // Must come before the first read from stdin. Output is not affected, since it goes through
  // `write` and not through C++ streams.
  std::ios::sync_with_stdio(false);
  // The room the headless shell asks for in its output pipe.
  (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The temporary Peer lives only for this statement, so all its curl work lies between the global
  // init and cleanup. `run` returns when stdin closes.
  Peer(argv[1], argv[2]).run();
  curl_global_cleanup();
  return 0;
}
