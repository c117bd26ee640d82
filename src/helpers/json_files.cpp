#include "helpers/json_files.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "workspace/chat_helpers.h"
#include "workspace/json_util.h"

namespace vantor::helpers {

Json read_json_value_or(const std::filesystem::path& path, const Json& fallback) {
  if (auto value = workspace::read_json_value(path)) return std::move(*value);
  return fallback;
}

Result<void> replace_text_file_whole(const std::filesystem::path& path, std::string_view text) {
  if (auto made = workspace::ensure_parent_dir(path); !made) return made;
  // Package files are rewritten whole on every edit: a process killed halfway, or a
  // reader racing the write, must see the old or the new document, never a torn one;
  // synced, as the edit is answered as saved, so a power cut cannot undo it either.
  auto writer = platform::AtomicFileWriter::open(path, platform::Durability::synced, 0666);
  if (!writer) return fail(std::move(writer.error()));
  if (auto written = writer->write(text); !written) return written;
  return writer->commit();
}

Result<void> replace_text_file_from_pieces(const std::filesystem::path& path,
                                           std::span<const std::string_view> pieces) {
  if (auto made = workspace::ensure_parent_dir(path); !made) return made;
  auto writer = platform::AtomicFileWriter::open(path, platform::Durability::synced, 0666);
  if (!writer) return fail(std::move(writer.error()));
  if (auto written = writer->write_pieces(pieces); !written) return written;
  return writer->commit();
}

bool file_holds_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) != bytes.size() ||
      error) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string held(bytes.size(), '\0');
  return file.read(held.data(), static_cast<std::streamsize>(held.size())) && held == bytes;
}

Result<void> write_json_value(const std::filesystem::path& path, const Json& value) {
  return replace_text_file_whole(path, dump_pretty(value));
}

}  // namespace vantor::helpers
