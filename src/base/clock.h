#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

// Wall-clock time as milliseconds since the Unix epoch; 0 when the system clock reads
// before 1970. Every timestamp the system stores or compares comes from here, so tests
// see one notion of "now".
std::int64_t now_ms();

// The same reading under the name the record code uses for signed 64-bit times.
std::int64_t now_i64();

// The current epoch milliseconds as plain decimal text ("0" before 1970). This is the
// usual `createdAt` / `updatedAt` text of stored records; despite the name it is not
// ISO text.
std::string now_iso();

// Hands out epoch-millisecond values that rise strictly with every call: the clock
// reading when it has moved past the last value handed out, else the last value plus
// one (a clock that stands still or steps back never repeats a value). Lock-free, so a
// fatal-signal handler may call `next`.
class UniqueMillis {
 public:
  // The value for a clock reading of `reading_ms`.
  std::int64_t next(std::int64_t reading_ms);

 private:
  std::atomic<std::int64_t> last_{0};
};

// The process's one source of millisecond values for ids and file names: `now_ms()`,
// but strictly later than any value this process handed out before, across threads.
// Use it wherever a name is made from the current milliseconds; timestamps that only
// record a time (createdAt, updatedAt) stay plain `now_ms()` readings.
std::int64_t unique_ms();

// A record id: the kind prefix, "-", and `unique_ms()`. Ids made by one process never
// collide and sort in the order they were made.
std::string make_id(std::string_view prefix);

// A monotonic reading in milliseconds, for measuring elapsed time and deadlines;
// unaffected by changes of the wall clock.
std::int64_t monotonic_ms();

}  // namespace vantor
