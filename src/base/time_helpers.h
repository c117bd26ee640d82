#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}  // namespace date

namespace vantor {

// The two time notations of stored records: epoch milliseconds and RFC 3339 text.
// RFC 3339 text as written here is always UTC: "YYYY-MM-DDTHH:MM:SS", then "." and the
// milliseconds without trailing zeros only when they are not zero, then "Z"
// (1700000000100 is "2023-11-14T22:13:20.1Z").

// The current time as RFC 3339 text; the now_iso text if it cannot be written.
std::string now_rfc3339();

// The instant as RFC 3339 text; absent outside the years 0000 to 9999.
std::optional<std::string> format_timestamp_rfc3339_from_ms(std::int64_t ms);

// Epoch milliseconds from stored text: a signed decimal integer of at least 10^12 in
// magnitude is milliseconds, one of at least 10^9 is seconds; otherwise the text must
// be an RFC 3339 date-time with "Z" or a numeric offset. Absent for anything else.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// A stored time text in the RFC 3339 form when it can be read as a positive instant;
// the empty text for a blank text or an instant at or before the epoch; otherwise the
// trimmed text unchanged ("yesterday" stays "yesterday").
std::string normalize_timestamp_string(std::string_view text);

// The local time zone, for reading times of day: `$TZ` when it names a zone of the
// system's zone database (an IANA name such as "Asia/Shanghai", also with the POSIX
// leading ":" or as a path inside the zoneinfo folder), else the system's zone
// (/etc/localtime), else UTC. A `$TZ` the database does not know (a bare POSIX rule
// such as "CST-8") counts as unset. Read anew on every call, so a changed `$TZ` counts.
// Null only when the system has no zone database at all.
const date::time_zone* local_time_zone();

}  // namespace vantor
