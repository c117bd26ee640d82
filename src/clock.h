#pragma once

#include <cstdint>

namespace vantor {

// Wall-clock time as milliseconds since the Unix epoch. Every timestamp the system
// stores or compares comes from here, so tests see one notion of "now".
std::int64_t now_ms();

// A monotonic reading in milliseconds, for measuring elapsed time and deadlines;
// unaffected by changes of the wall clock.
std::int64_t monotonic_ms();

}  // namespace vantor
