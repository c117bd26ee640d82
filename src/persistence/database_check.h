#pragma once

#include <filesystem>
#include <string_view>

namespace vantor::persistence {

// Looks at a SQLite file before the program opens it, once per file in this process
// (again when the file at that path is another one): a file that is not a database, is
// shorter than its header says (when no log holds pages beyond it), or fails SQLite's
// quick check (run on files up to 64 MiB; a larger one is checked by reading its schema
// and size alone, which the quick check's cost on every start would not justify) is
// moved aside as "<name>.corrupt-<ms>" with its
// "-wal" and "-shm" files, and told with `rebuilt` saying what takes its place. An empty
// or missing file, or one that is only busy, passes. True when the file was set aside:
// the caller's open then makes a new one. `vfs` names the SQLite file system layer the
// caller's connections use (null: SQLite's default); the check's connection uses it too
// and closes without touching the log.
bool set_aside_damaged_database(const std::filesystem::path& file, std::string_view rebuilt,
                                const char* vfs = nullptr);

}  // namespace vantor::persistence
