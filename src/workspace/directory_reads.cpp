#include "workspace/directory_reads.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "store/directory_listing.h"

namespace vantor::workspace {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }


}  // namespace

Result<std::vector<Json>> list_directory_entries(const fs::path& folder, std::size_t max_count) {
  std::error_code error;
  fs::directory_iterator items(folder, error);
  if (error) return fail(os_error(error));
  std::vector<Json> entries;
  for (const fs::directory_iterator end; items != end; items.increment(error)) {
    if (error) break;
    entries.push_back(store::directory_entry_value(*items));
  }
  store::sort_directory_entries_by_name(entries);
  if (entries.size() > max_count) entries.resize(max_count);
  return entries;
}

Result<Json> workspace_read_directory_response(const fs::path& folder, std::size_t max_count) {
  auto entries = list_directory_entries(folder, max_count);
  if (!entries) return fail(entries.error());
  std::string listing;
  for (const Json& entry : *entries) {
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto kind = entry.find("kind");
    const std::string kind_text =
        kind != entry.end() && kind->is_string() ? kind->get<std::string>() : "unknown";
    if (!listing.empty()) listing += '\n';
    listing += fmt::format("- {} ({})", name->get_ref<const std::string&>(), kind_text);
  }
  if (listing.empty()) listing = "(empty)";
  const std::string requested = path_text(folder);
  return Json{
      {"path", requested},
      {"kind", "directory"},
      {"isDirectory", true},
      {"message",
       "Read received a directory path. Choose a concrete file from entries and call Read again."},
      {"nextAction",
       "Read one concrete file path, such as meta.json or the transcript/content file."},
      {"entries", std::move(*entries)},
      {"content",
       fmt::format("This path is a directory, not a readable file. Use List(path=\"{}\") to "
                   "inspect it, then call Read(path=\"<one concrete file path>\"). For knowledge "
                   "material folders, start with meta.json and the main transcript/content file "
                   "when present.\n\nEntries:\n{}",
                   requested, listing)},
  };
}

}  // namespace vantor::workspace
