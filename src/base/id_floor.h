#pragma once

#include <string_view>

namespace vantor {

// Keeps the ids this process makes from now on (`unique_ms`, so `make_id`) above the
// milliseconds `id` ends in, for records read back from files an earlier process wrote.
// A process that made several ids in one millisecond ran ahead of the clock; one started
// right after it would otherwise hand out those values again, and a record repeating an
// id of its list is dropped when its file is read. An id that does not end in "-" and
// digits, or whose time lies more than a day ahead of the clock, changes nothing.
void keep_ids_above(std::string_view id);

}  // namespace vantor
