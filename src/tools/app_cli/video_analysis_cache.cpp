#include "tools/app_cli/video_analysis_cache.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {

std::string video_analysis_cache_key(std::string_view file_hash, std::uint64_t size, std::string_view mode,
                                     std::string_view model_name, std::string_view instruction) {
  std::string material(file_hash);
  material += '\n';
  material += std::to_string(size);
  material += '\n';
  material += trim_text(mode);
  material += '\n';
  material += trim_text(model_name);
  material += '\n';
  material += trim_text(instruction);
  return short_sha256_hex(material);
}

std::optional<Json> read_video_analysis_cache(const std::filesystem::path& path) {
  auto bytes = persistence::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void write_video_analysis_cache(const std::filesystem::path& path, const Json& value) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return;
  // A cache entry is made again on a miss, so it need not survive a power cut.
  (void)platform::replace_file_atomically(path, dump_pretty(value), platform::Durability::flushed);
}

}  // namespace vantor::tools::app_cli
