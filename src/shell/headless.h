#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/app_handle.h"
#include "state/command_registry.h"

namespace vantor::shell {

// The shell without a window: one JSON request per input line,
//   {"id":1,"command":"ipc_invoke","args":{...}}
// answered by one line {"id":1,"ok":<value>} or {"id":1,"error":"<text>","errorKind":
// "<kind>"} (the kind's name: "other", "unknown_channel", ...), and every
// event written as {"event":"<name>","payload":<value>}. Requests run concurrently,
// so answers may come in another order than the requests; the id pairs them.
// Standard output carries nothing else.
//
// A line that comes alone is written at once; lines that come in a burst are handed to
// one writer thread, which lets a burst gather for at most a millisecond and writes it in
// one go:
// a long streamed answer sends tens of thousands of events, and a write and flush of
// each on the sender's thread cost more than the rest of its work. Every event stays a
// line of its own, in the order it was sent.
class HeadlessShell : public state::AppHandle {
 public:
  // Writes only the events named in `events` (all of them when it is empty), as a front
  // end that listens for those alone would take them.
  explicit HeadlessShell(std::ostream& out, std::vector<std::string> events = {});
  // Writes out every line still waiting, then stops the writer.
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  void emit(std::string_view name, const Json& payload) const override;
  void emit_json_text(std::string_view name, std::string_view payload_text) const override;
  bool listens(std::string_view name) const override;

  // Serves requests from `in` until end of input, waits for the answers still being
  // worked on, and returns the exit code (0). Standard input is read straight from its
  // descriptor, as `run(commands, 0)` does.
  int run(const state::CommandRegistry& commands, std::istream& in);
  // The same for the lines read from the descriptor `input_fd`, which stays open.
  int run(const state::CommandRegistry& commands, int input_fd);

  // At end of input, before the answers are waited for: `hook` runs (the program begins
  // to quit, so what is still worked on ends soon) and the answers are waited for at
  // most `grace`.
  void when_input_ends(std::function<void()> hook, std::chrono::milliseconds grace);

  // Returns once every line handed over so far is written and flushed.
  void flush_output() const;

  // The program is asked to quit (a SIGTERM): taken as the end of the input, so the
  // quit goes as when the input ends. Any thread may call it, also before `run`.
  void end_input();

 private:
  // One request line, read and ready to be served.
  struct Request {
    const state::ShellCommand* command;
    std::string command_name;
    std::string id;  // the id's text as the answer writes it
    Json args;
  };
  // Waits for the input's end, then for the answers still being worked on.
  int finish_run();
  // Reads lines until one needs a command, then serves it on this thread while the
  // reading goes on on another; marks the input ended at its end.
  void read_requests(const state::CommandRegistry& commands, std::istream& in);
  // The same for a descriptor, read by the threads waiting for its input: the one that
  // takes a line serves it while the other waiting one reads on, so a request is not
  // handed to another thread and no thread needs waking for the next line.
  void read_fd_requests(const state::CommandRegistry& commands);
  // The next line of the descriptor (nothing once its input has ended, or when enough
  // other threads wait for it already), and whether another whole line is already
  // waiting behind it.
  struct FdLine {
    std::optional<std::string> line;
    bool more = false;
  };
  FdLine next_fd_line();
  // A line taken from the descriptor has been seen to (counted as pending, when it was
  // a request); the input has ended once none is in hand and none is left.
  void line_handled();
  // The descriptor's input has ended (or cannot be read); called with read_mutex_ held.
  void note_read_end_locked();
  void mark_input_ended();
  // The request of a line, counted as pending; nothing when the line was answered at
  // once (not JSON, no command, an unknown command).
  std::optional<Request> read_request(const state::CommandRegistry& commands, std::string_view line);
  // With `read_on`, a thread reading the input descriptor goes back to waiting for it
  // after the answer, unless enough threads wait already; says whether it does.
  bool serve_request(Request request, bool read_on = false);
  // `line` already ending in its newline (an answer) goes out in one write.
  void write_text_line(std::string_view line, bool ends_in_newline = false) const;
  void write_lines();

  std::ostream& out_;
  // The events written; empty: all.
  std::vector<std::string> events_;
  // Lines waiting for the writer, the writer's state and its wake-ups, under out_mutex_.
  mutable std::mutex out_mutex_;
  mutable std::condition_variable out_ready_;
  mutable std::condition_variable out_written_;
  mutable std::string out_pending_;
  mutable bool out_busy_ = false;  // a batch or a lone line is being written
  mutable bool out_gathering_ = false;  // the writer waits for a burst's lines to gather
  mutable std::chrono::steady_clock::time_point out_last_line_{};
  mutable std::size_t out_close_lines_ = 0;  // lines in a row that came close together
  bool out_stop_ = false;
  std::thread writer_;
  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::size_t pending_ = 0;
  std::condition_variable input_done_;
  bool input_ended_ = false;  // under pending_mutex_
  // Reading a descriptor: the bytes read but not yet taken as lines, under read_mutex_,
  // which a thread holds only to read what has come and take a line, never across a
  // wait for input.
  int input_fd_ = -1;
  std::mutex read_mutex_;
  std::string read_buffer_;
  std::size_t read_head_ = 0;     // where the lines not yet taken begin
  std::size_t read_scanned_ = 0;  // the buffer up to here holds no newline past read_head_
  bool read_end_ = false;  // under read_mutex_
  // Signalled once at the input's end, so threads waiting for input see it on any kind
  // of descriptor (a terminal need not report its end to a second reader).
  int input_end_fd_ = -1;
  std::atomic<bool> input_end_seen_{false};
  // Set by `end_input`, for a `run` that starts after it.
  std::atomic<bool> end_requested_{false};
  // Threads waiting for the descriptor's input, those reading (not serving), and the
  // lines taken but not yet seen to.
  std::atomic<int> waiting_readers_{0};
  std::atomic<int> reader_threads_{0};
  // Threads asleep until the descriptor has input (or its end is signalled).
  std::atomic<int> polling_readers_{0};
  std::atomic<int> lines_in_hand_{0};
  std::atomic<bool> input_drained_{false};  // the input ended and every line was taken
  std::function<void()> input_end_hook_;
  std::chrono::milliseconds input_end_grace_{0};
};

}  // namespace vantor::shell
