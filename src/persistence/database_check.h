#pragma once

#include <filesystem>
#include <string_view>

namespace vantor::persistence {

// Looks at a SQLite file before the program opens it, once per file in this process
// (again when the file at that path is another one): a file that is not a database, is
// shorter than its header says, or fails SQLite's quick check (run on files up to
// 64 MiB; a larger one is checked by reading its schema, which the quick check's cost
// on every start would not justify) is moved aside as "<name>.corrupt-<ms>" with its
// "-wal" and "-shm" files, and told with `rebuilt` saying what takes its place. An empty
// or missing file, or one that is only busy, passes. True when the file was set aside:
// the caller's open then makes a new one.
bool set_aside_damaged_database(const std::filesystem::path& file, std::string_view rebuilt);

}  // namespace vantor::persistence
