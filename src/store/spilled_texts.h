#pragma once

// Texts the program keeps for as long as it runs but seldom reads (the values before and
// after each memory change, in every history entry) lie in a file of their own instead of
// in memory: one unnamed file, opened in a folder given at start-up and gone with the
// process, to which texts are only ever appended. Until a folder is given, or when no
// file can be made there, the texts stay in memory as before.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::store {

// Opens the file in `folder` (the first call that succeeds holds for the process).
void set_spilled_texts_folder(const std::filesystem::path& folder);

// Appends a text and gives its offset; none when no file is open. The bytes stay in
// memory until a batch of them is written, and for as long as writing them fails (a full
// disk): a text appended is never lost.
std::optional<std::uint64_t> spill_text(std::string_view text);

// Appends to `out` the `length` bytes spilled at `offset`; false when they cannot be read.
bool read_spilled_text(std::uint64_t offset, std::size_t length, std::string& out);

}  // namespace vantor::store
