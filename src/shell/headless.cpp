#include "shell/headless.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/async.h"
#include "base/json_text.h"
#include "platform/process.h"

namespace vantor::shell {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Past this many bytes waiting, senders wait for the writer: a reader that stops
// reading holds the program up as a full pipe did, instead of filling its memory.
constexpr std::size_t kPendingOutputLimit = std::size_t{16} << 20;

// Lines that follow each other this closely, more than a few in a row, are a burst (a
// streamed answer sends one every few microseconds) and go to the writer thread. A
// round's opening lines (the thought's end, the answer's start and its first words,
// each beside its older twin) are not yet one: they go out at once.
constexpr std::chrono::microseconds kBurstGap{50};
constexpr std::size_t kBurstLines = 8;

// A burst's lines are gathered while they keep coming, this long at most, or until this
// many bytes wait, before the writer writes them.
constexpr std::chrono::microseconds kGatherTime{1000};
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

// The room asked for in the output pipe: the most an unprivileged program may ask for by
// default.
constexpr int kOutputPipeBytes = 1 << 20;

// The event-line buffer each sending thread keeps between lines, at most.
constexpr std::size_t kKeptLineCapacity = std::size_t{64} << 10;
// The room the writer keeps in each of its two buffers between batches, at most: a long
// answer's whole-text lines, or a backlog of them while the reader lagged (up to the
// pending limit), would otherwise stay held by both for as long as the program runs.
constexpr std::size_t kKeptBatchCapacity = 2 * kBatchBytes;

// Threads waiting for the input descriptor at once: the one that takes a line serves it
// while the other waits for the next, so the next line wakes a thread that is already
// waiting for it, and nobody has to wake a thread to read on.
constexpr int kWaitingReaders = 2;
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// How often a thread that finds the reading taken lets the reader go first before it
// waits for it.
constexpr int kRoleYields = 64;

// Reads only far enough to find the raw text of the request's top-level "id" when it is
// a number the JSON value cannot hold exactly (beyond the 64-bit integers, or with a
// fraction), so the answer carries the id exactly as it came.
class RawIdReader : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> raw;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t& text) override {
    if (depth_ == 1 && id_next_) raw = text;
    return value();
  }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    id_next_ = depth_ == 1 && name == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value() {
    id_next_ = false;
    return true;
  }
  bool open() {
    id_next_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool id_next_ = false;
};

// The id as the answer writes it: the request's own text for a number the value would
// round, else the value's compact form.
std::string id_text(std::string_view line, const Json& id) {
  if (id.is_number_float()) {
    RawIdReader reader;
    nlohmann::json::sax_parse(line, &reader);
    if (reader.raw) return *reader.raw;
  }
  return dump_compact(id);
}

// Answers are written by hand around the id text; the keys stay in sorted order. The
// error's kind goes with its text, so the page decides by the kind, never the words.
std::string error_line(const std::string& id, const Error& error) {
  return "{\"error\":" + dump_compact(Json(error.message())) + ",\"errorKind\":\"" +
         std::string(error_kind_name(error.kind())) + "\",\"id\":" + id + "}";
}

// Parts of the answer held as written text are copied as they are. Written into `line`,
// which the serving thread keeps from one answer to the next: an MCP call's answer is
// some 12 KB, and a new line for each would be allocated and grown while it is written.
void write_ok_line(std::string& line, const std::string& id, const JsonAnswer& answer) {
  line.assign("{\"id\":");
  line += id;
  line += ",\"ok\":";
  answer.append_text(line);
  line += "}\n";
}

}  // namespace

HeadlessShell::HeadlessShell(std::ostream& out, std::vector<std::string> events)
    : out_(out), events_(std::move(events)) {
  // The error stream flushes the stream tied to it before each write, on whichever
  // thread logs and without the output lock: racing the lines written here, it wrote
  // some of them twice and cut others. Every line here is flushed as it is written.
  if (std::cerr.tie() == &out) std::cerr.tie(nullptr);
  if (std::clog.tie() == &out) std::clog.tie(nullptr);
  if (&out == &std::cout) {
    // A pipe holds 64 KiB by default: a long answer's events would stop the writer at
    // every 64 KiB until the reader has caught up. A larger pipe lets them go out in
    // fewer, longer writes; where it cannot grow (not a pipe, or not allowed) nothing
    // changes.
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kOutputPipeBytes);
  }
  writer_ = std::thread([this] { write_lines(); });
}

HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard lock(out_mutex_);
    out_stop_ = true;
  }
  out_ready_.notify_one();
  writer_.join();
}

namespace {

// The event line of `name` around the payload's text (the keys stay sorted: "event",
// "payload"), built in one buffer per sending thread that is reused line after line, so
// a streamed fragment's line costs its escaping and no allocation.
//
// The line's head, up to the payload, is kept for the thread's last event name: a
// streamed answer's lines come under two names, each line under the name of the line
// before it but one, so a head is written anew only when the name changes.
struct EventLineHead {
  std::string name;
  std::string text;
  bool set = false;

  const std::string& of(std::string_view event_name) {
    if (!set || event_name != name) {
      name.assign(event_name);
      text.assign("{\"event\":");
      append_json_string(text, event_name);
      text.append(",\"payload\":");
      set = true;
    }
    return text;
  }
};

template <class AppendPayload>
std::string& event_line(std::string_view name, AppendPayload&& append_payload) {
  thread_local std::string line;
  thread_local EventLineHead heads[2];
  thread_local std::size_t next_head = 0;
  // The head of one of the last two names, or the older one's room for a new name.
  EventLineHead* head = nullptr;
  for (EventLineHead& candidate : heads) {
    if (candidate.set && candidate.name == name) head = &candidate;
  }
  if (!head) {
    head = &heads[next_head];
    next_head = 1 - next_head;
  }
  line.assign(head->of(name));
  append_payload(line);
  line += '}';
  return line;
}

// A whole long answer's line is not kept for the small ones after it.
void release_if_large(std::string& line) {
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

}  // namespace

bool HeadlessShell::listens(std::string_view name) const {
  return events_.empty() || std::find(events_.begin(), events_.end(), name) != events_.end();
}

void HeadlessShell::emit(std::string_view name, const Json& payload) const {
  if (!listens(name)) return;
  std::string& line = event_line(name, [&](std::string& out) { append_json_text(out, payload); });
  write_text_line(line);
  release_if_large(line);
}

void HeadlessShell::emit_json_text(std::string_view name, std::string_view payload_text) const {
  if (!listens(name)) return;
  std::string& line = event_line(name, [&](std::string& out) { out += payload_text; });
  write_text_line(line);
  release_if_large(line);
}

void HeadlessShell::write_text_line(std::string_view line, bool ends_in_newline) const {
  std::unique_lock lock(out_mutex_);
  if (out_pending_.size() >= kPendingOutputLimit) {
    out_written_.wait(lock, [this] { return out_pending_.size() < kPendingOutputLimit; });
  }
  const bool idle = out_pending_.empty() && !out_busy_;
  if (idle) {
    // Only a line that could be written at once needs the time. One that joins lines
    // waiting or a batch being written is within a burst, and the writer notes when it
    // has written a batch, so the next lone line is measured from then.
    const auto now = std::chrono::steady_clock::now();
    out_close_lines_ = now - out_last_line_ < kBurstGap ? out_close_lines_ + 1 : 0;
    out_last_line_ = now;
  } else {
    out_close_lines_ = kBurstLines;
  }
  if (idle && out_close_lines_ < kBurstLines) {
    // A line that comes alone or with a few others (an answer and its events) is
    // written at once on its sender's thread: handing it over would only add the
    // writer's wake-up.
    out_busy_ = true;
    lock.unlock();
    out_ << line;
    if (!ends_in_newline) out_ << '\n';
    out_.flush();
    lock.lock();
    out_busy_ = false;
    if (!out_pending_.empty() || out_stop_) out_ready_.notify_one();
    out_written_.notify_all();
    return;
  }
  out_pending_.append(line);
  if (!ends_in_newline) out_pending_.push_back('\n');
  const std::size_t added = line.size() + (ends_in_newline ? 0 : 1);
  // A writer gathering a batch is woken only once the batch is full, not for each line.
  const bool wake = out_gathering_ ? out_pending_.size() >= kBatchBytes && out_pending_.size() - added < kBatchBytes
                                   : idle;
  lock.unlock();
  if (wake) out_ready_.notify_one();
}

void HeadlessShell::write_lines() {
  std::string batch;
  std::unique_lock lock(out_mutex_);
  bool in_burst = false;  // the last batch was a burst's
  // A batch goes out as soon as a moment passes without a new line, so the last lines
  // of a short burst (a round's first words) wait that moment, not the whole gathering
  // time. Each moment is twice the one before: a long burst wakes the writer only a few
  // times per batch.
  const auto gather = [&] {
    out_gathering_ = true;
    const auto last = std::chrono::steady_clock::now() + kGatherTime;
    std::chrono::steady_clock::duration moment = kBurstGap;
    while (out_pending_.size() < kBatchBytes && !out_stop_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= last) break;
      const std::size_t had = out_pending_.size();
      out_ready_.wait_for(lock, std::min(moment, last - now),
                          [this] { return out_pending_.size() >= kBatchBytes || out_stop_; });
      if (out_pending_.size() == had) break;
      moment *= 2;
    }
    out_gathering_ = false;
  };
  while (true) {
    if (in_burst && !out_stop_) {
      // A burst's lines keep coming after a batch went out: the next ones are given the
      // same moment to gather, and their senders do not wake the writer for them (only a
      // full batch does), so a long burst costs a wake-up per full batch at most.
      gather();
      in_burst = !out_pending_.empty();
      if (!in_burst) continue;  // nothing came: the burst is over
      out_ready_.wait(lock, [this] { return !out_busy_; });
    } else {
      out_ready_.wait(lock, [this] { return !out_busy_ && (!out_pending_.empty() || out_stop_); });
      if (out_pending_.empty()) return;  // stopping, and nothing is left
      // A burst has begun: its next lines come within microseconds, so the writer lets
      // them gather for a moment and writes them in one go, instead of being woken and
      // writing for nearly every line.
      if (out_pending_.size() < kBatchBytes && !out_stop_) gather();
    }
    // Lines that came while the last batch was being written go out together.
    out_busy_ = true;
    batch.swap(out_pending_);
    lock.unlock();
    out_.write(batch.data(), static_cast<std::streamsize>(batch.size()));
    out_.flush();
    batch.clear();
    if (batch.capacity() > kKeptBatchCapacity) {
      std::string().swap(batch);
      // A long answer's last lines are often written after its turn handed the free
      // memory back (the reader reads them later): what they let go of would stay with
      // the heap, several MiB after a 1 MiB answer, so it is handed back here too.
      platform::process::release_free_memory();
    }
    const auto written = std::chrono::steady_clock::now();
    lock.lock();
    out_busy_ = false;
    out_last_line_ = written;
    in_burst = true;
    out_written_.notify_all();
  }
}

void HeadlessShell::flush_output() const {
  std::unique_lock lock(out_mutex_);
  out_written_.wait(lock, [this] { return out_pending_.empty() && !out_busy_; });
}

int HeadlessShell::run(const state::CommandRegistry& commands, std::istream& in) {
  // Nothing else reads standard input: its lines are read straight from the descriptor,
  // by the threads that serve them.
  if (&in == &std::cin) return run(commands, STDIN_FILENO);
  // A tied input stream flushes its output stream before each read, here on the reader
  // thread and without the output lock, racing the answers other threads write.
  in.tie(nullptr);
  {
    std::lock_guard lock(pending_mutex_);
    input_ended_ = false;
  }
  base::post_blocking([this, &commands, &in] { read_requests(commands, in); });
  return finish_run();
}

int HeadlessShell::run(const state::CommandRegistry& commands, int input_fd) {
  {
    std::lock_guard lock(pending_mutex_);
    input_ended_ = false;
  }
  {
    std::lock_guard lock(read_mutex_);
    input_fd_ = input_fd;
    read_buffer_.clear();
    read_head_ = read_scanned_ = 0;
    read_end_ = false;
  }
  input_end_seen_ = false;
  input_drained_ = false;
  lines_in_hand_ = 0;
  input_end_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int i = 0; i < kWaitingReaders; ++i) {
    reader_threads_.fetch_add(1);
    base::post_blocking([this, &commands] { read_fd_requests(commands); });
  }
  const int code = finish_run();
  // The threads still waiting for input have seen its end and are leaving; none of
  // them may outlive the shell.
  while (reader_threads_.load() > 0) ::poll(nullptr, 0, 1);
  if (input_end_fd_ >= 0) ::close(input_end_fd_);
  input_end_fd_ = -1;
  return code;
}

void HeadlessShell::end_input() {
  end_requested_.store(true);
  {
    std::lock_guard lock(read_mutex_);
    if (input_fd_ >= 0) {
      // The lines already here are still served, as at the input's own end; the reader
      // that takes the last of them, or the last line seen to, marks the end.
      note_read_end_locked();
      if (read_head_ < read_buffer_.size()) return;
      input_drained_.store(true);
      if (lines_in_hand_.load() > 0) return;
    }
  }
  mark_input_ended();
}

int HeadlessShell::finish_run() {
  if (end_requested_.load()) end_input();
  {
    std::unique_lock lock(pending_mutex_);
    input_done_.wait(lock, [this] { return input_ended_; });
  }
  if (input_end_hook_) {
    input_end_hook_();
    std::unique_lock lock(pending_mutex_);
    pending_done_.wait_for(lock, input_end_grace_, [this] { return pending_ == 0; });
  } else {
    std::unique_lock lock(pending_mutex_);
    pending_done_.wait(lock, [this] { return pending_ == 0; });
  }
  flush_output();
  return 0;
}

void HeadlessShell::read_fd_requests(const state::CommandRegistry& commands) {
  // Counted in reader_threads_ by whoever started it, while it reads (not while it serves).
  while (true) {
    waiting_readers_.fetch_add(1);
    FdLine taken = next_fd_line();
    const int still_waiting = waiting_readers_.fetch_sub(1) - 1;
    if (!taken.line) break;
    std::optional<Request> request;
    if (taken.line->find_first_not_of(" \t\r") != std::string::npos) request = read_request(commands, *taken.line);
    // Lines that came together lie in the buffer, where a waiting thread does not see
    // them; and with none left waiting, nobody would read the next line meanwhile.
    // Started before the line counts as seen to, so before the input can count as ended.
    if (taken.more || (request && still_waiting == 0)) {
      reader_threads_.fetch_add(1);
      base::post_blocking([this, &commands] { read_fd_requests(commands); });
    }
    line_handled();
    if (!request) continue;
    reader_threads_.fetch_sub(1);
    if (!serve_request(std::move(*request), true)) return;
  }
  reader_threads_.fetch_sub(1);
}

HeadlessShell::FdLine HeadlessShell::next_fd_line() {
  while (true) {
    std::unique_lock role(read_mutex_, std::try_to_lock);
    // Another thread is reading what came, done within a read: it is let go first. Only
    // when it was held up (a loaded machine) does this one sleep until it is done, so it
    // never spins for long and the reading thread is not made to wake it in the usual case.
    for (int tries = 0; !role.owns_lock(); ++tries) {
      if (tries < kRoleYields) {
        std::this_thread::yield();
        (void)role.try_lock();
      } else {
        role.lock();
      }
    }
    while (true) {
      // Lines are taken from the front of the buffer, which is moved up only once most
      // of it is taken, and the part known to hold no newline is not searched again: a
      // burst of short lines and one long line both cost their length.
      if (const auto newline = read_buffer_.find('\n', read_scanned_); newline != std::string::npos) {
        FdLine taken{read_buffer_.substr(read_head_, newline - read_head_)};
        read_head_ = newline + 1;
        read_scanned_ = read_head_;
        if (read_head_ == read_buffer_.size()) {
          read_buffer_.clear();
          read_head_ = read_scanned_ = 0;
        } else if (read_head_ > read_buffer_.size() / 2) {
          read_buffer_.erase(0, read_head_);
          read_head_ = read_scanned_ = 0;
        }
        taken.more = read_buffer_.find('\n', read_head_) != std::string::npos ||
                     (read_end_ && read_head_ < read_buffer_.size());
        lines_in_hand_.fetch_add(1);
        return taken;
      }
      read_scanned_ = read_buffer_.size();
      if (read_end_) {
        if (read_head_ < read_buffer_.size()) {
          // The last line, without its newline.
          FdLine taken{read_buffer_.substr(read_head_)};
          read_buffer_.clear();
          read_head_ = read_scanned_ = 0;
          lines_in_hand_.fetch_add(1);
          return taken;
        }
        input_drained_.store(true);
        if (lines_in_hand_.load() == 0) mark_input_ended();
        return FdLine{};
      }
      // Only what has come is read: the thread holding the reading role never waits in
      // a read, so the others never wait for it.
      pollfd entry{input_fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) break;
      ssize_t count = -1;
      if (ready > 0 && !(entry.revents & POLLNVAL)) {
        char chunk[kReadChunk];
        count = ::read(input_fd_, chunk, sizeof chunk);
        if (count > 0) {
          read_buffer_.append(chunk, static_cast<std::size_t>(count));
          continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      }
      // The end of the input, or a descriptor that cannot be read: the lines already
      // here are still served.
      note_read_end_locked();
    }
    role.unlock();
    // The buffer holds no whole line, and enough threads sleep until input comes: this
    // one goes back to the pool. Each thread that served a line of a burst would
    // otherwise come to wait here, up to the pool's cap of workers, and leave none for
    // the work that the requests still being served wait for.
    if (polling_readers_.fetch_add(1) >= kWaitingReaders) {
      polling_readers_.fetch_sub(1);
      return FdLine{};
    }
    pollfd entries[2] = {{input_fd_, POLLIN, 0}, {input_end_fd_, POLLIN, 0}};
    const int polled = ::poll(entries, 2, -1);
    polling_readers_.fetch_sub(1);
    if (polled < 0 && errno != EINTR) {
      // Waiting itself failed: the input is treated as ended.
      std::lock_guard lock(read_mutex_);
      note_read_end_locked();
    }
  }
}

void HeadlessShell::note_read_end_locked() {
  read_end_ = true;
  // Every thread waiting for input is told, whatever the descriptor reports at its end.
  if (!input_end_seen_.exchange(true) && input_end_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = ::write(input_end_fd_, &one, sizeof one);
  }
}

void HeadlessShell::line_handled() {
  // Whichever comes last, the last line seen to or the end found with none left in the
  // buffer, marks the input ended; not both can miss the other.
  if (lines_in_hand_.fetch_sub(1) == 1 && input_drained_.load()) mark_input_ended();
}

void HeadlessShell::mark_input_ended() {
  // Notified under the lock: once `run` sees the end it may return, and the shell may go.
  std::lock_guard lock(pending_mutex_);
  if (input_ended_) return;
  input_ended_ = true;
  input_done_.notify_all();
}

void HeadlessShell::read_requests(const state::CommandRegistry& commands, std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = read_request(commands, line);
    if (!request) continue;
    // The reading goes on on another worker while this one serves the request: the
    // request does not wait for a worker to wake up, and the next line is read meanwhile.
    base::post_blocking([this, &commands, &in] { read_requests(commands, in); });
    serve_request(std::move(*request));
    return;
  }
  // Notified under the lock: once `run` sees the end it may return, and the shell may go.
  std::lock_guard lock(pending_mutex_);
  input_ended_ = true;
  input_done_.notify_all();
}

void HeadlessShell::when_input_ends(std::function<void()> hook, std::chrono::milliseconds grace) {
  input_end_hook_ = std::move(hook);
  input_end_grace_ = grace;
}

std::optional<HeadlessShell::Request> HeadlessShell::read_request(const state::CommandRegistry& commands,
                                                                 std::string_view line) {
  // Editors on some systems start a saved file of requests with a byte-order mark.
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  auto request = parse_json(line);
  if (!request) {
    write_text_line(error_line("null", "request is not JSON: " + request.error().message()));
    return std::nullopt;
  }
  if (!request->is_object()) {
    write_text_line(error_line("null", "request must be a JSON object"));
    return std::nullopt;
  }
  auto id_member = request->find("id");
  std::string id = id_text(line, id_member != request->end() ? *id_member : Json(nullptr));
  auto name = request->find("command");
  if (name == request->end() || !name->is_string()) {
    write_text_line(error_line(id, "request names no command"));
    return std::nullopt;
  }
  std::string command_name = std::move(name->get_ref<std::string&>());
  const state::ShellCommand* command = commands.find(command_name);
  if (!command) {
    write_text_line(error_line(id, fmt::format("unknown command `{}`", command_name)));
    return std::nullopt;
  }
  Json args = Json::object();
  if (auto found = request->find("args"); found != request->end()) args = std::move(*found);

  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  return Request{command, std::move(command_name), std::move(id), std::move(args)};
}

bool HeadlessShell::serve_request(Request request, bool read_on) {
  thread_local std::string answer;
  // What the command leaves for after its answer (a chat turn) runs here once the answer
  // is out and the request no longer counts as pending, as it would on the pool.
  base::AfterAnswer after_answer;
  try {
    Result<JsonAnswer> result = (*request.command)(request.args);
    if (result) {
      write_ok_line(answer, request.id, *result);
    } else {
      answer = error_line(request.id, result.error()) + '\n';
    }
  } catch (const std::exception& error) {
    answer = error_line(request.id, fmt::format("command `{}` failed: {}", request.command_name, error.what())) + '\n';
  }
  // The answer and its newline in one write: a reader waiting for the line is woken once.
  write_text_line(answer, true);
  release_if_large(answer);
  // Counted as reading before the request stops counting: once the last request is
  // done `run` may return, and then only the threads it counts may still use the shell.
  // A thread left with work does not read on: the end of the input must not wait for
  // a turn, as it never waited for one on the pool. Another reader was started when
  // none was left waiting.
  std::function<void()> work = after_answer.take();
  const bool reads_on =
      !work && read_on && !input_end_seen_.load() && waiting_readers_.load() < kWaitingReaders;
  if (reads_on) reader_threads_.fetch_add(1);
  {
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) pending_done_.notify_all();
  }
  // From here on this thread uses the shell only as any thread of the program may.
  if (work) {
    try {
      work();
    } catch (const std::exception& error) {
      std::cerr << "[Vantor] work after an answer failed: " << error.what() << '\n';
    } catch (...) {
      std::cerr << "[Vantor] work after an answer failed\n";
    }
  }
  return reads_on;
}

}  // namespace vantor::shell
