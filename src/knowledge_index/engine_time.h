#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

// The time one knowledge query spends inside its engines (SQLite's steps and blob reads,
// Xapian's matching), so that a bench can weigh the query's own work against the engine
// calls it makes. Kept only when the program was started with
// VANTOR_KNOWLEDGE_QUERY_TIMES set; otherwise each timed call costs one thread-local read.
namespace vantor::knowledge_index::engine_time {

struct QueryTimes {
  std::atomic<std::int64_t> engine_ns{0};       // engine calls on the query's own thread
  std::atomic<std::int64_t> side_engine_ns{0};  // engine calls of its side passes, summed
  std::atomic<std::int64_t> side_wait_ns{0};    // the query's thread waiting for its side passes
};

// Whether the program keeps query times at all (read from the environment once).
bool enabled();

namespace detail {
struct ThreadTimes {
  QueryTimes* times = nullptr;
  bool side = false;
  // Calls open on this thread: a call inside a timed one is timed with it, not apart.
  int open_calls = 0;
};
inline thread_local ThreadTimes current;
inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace detail

// The times of the query this thread works for, if they are kept.
inline QueryTimes* current() { return detail::current.times; }

// Makes `times` the ones this thread's engine calls add to while it lives; `side` for a
// worker running a pass beside the query's thread.
class Scope {
 public:
  Scope(QueryTimes* times, bool side) : previous_(detail::current) { detail::current = {times, side, 0}; }
  ~Scope() { detail::current = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  detail::ThreadTimes previous_;
};

// One engine call, timed while it lives. A loop of engine calls with nothing of the
// query's own between them is timed as one call around it: the calls inside it read no
// clock, so the two clock reads of each row are not added to the query's own time.
class Call {
 public:
  Call() : times_(detail::current.open_calls++ == 0 ? detail::current.times : nullptr) {
    if (times_) started_ = detail::now_ns();
  }
  ~Call() {
    --detail::current.open_calls;
    if (!times_) return;
    (detail::current.side ? times_->side_engine_ns : times_->engine_ns) += detail::now_ns() - started_;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  QueryTimes* times_;
  std::int64_t started_ = 0;
};

// A database statement's step (`executeStep`), timed.
template <class Statement>
bool step(Statement& statement) {
  Call timed;
  return statement.executeStep();
}

// The query's thread waiting for a side pass, timed while it lives (a side pass waiting
// for its own parts is not counted: its parts' engine calls are).
class Wait {
 public:
  Wait() : times_(detail::current.side ? nullptr : detail::current.times) {
    if (times_) started_ = detail::now_ns();
  }
  ~Wait() {
    if (times_) times_->side_wait_ns += detail::now_ns() - started_;
  }
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

 private:
  QueryTimes* times_;
  std::int64_t started_ = 0;
};

// The part of a query's time its engines account for: the calls on its own thread, and of
// its side passes' calls as much as the query's thread waited for them.
inline std::int64_t engine_ns(const QueryTimes& times) {
  return times.engine_ns + std::min<std::int64_t>(times.side_engine_ns, times.side_wait_ns);
}

}  // namespace vantor::knowledge_index::engine_time
