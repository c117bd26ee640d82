#pragma once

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

// A record id: the kind prefix, "-", and the current epoch milliseconds. There is no
// random part, so two calls within one millisecond give the same id.
std::string make_id(std::string_view prefix);

// A monotonic reading in milliseconds, for measuring elapsed time and deadlines;
// unaffected by changes of the wall clock.
std::int64_t monotonic_ms();

}  // namespace vantor
