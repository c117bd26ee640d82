#include "knowledge/entry_identity.h"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/link_domain.h"
#include "workspace/loaders/readers.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

std::string_view entry_root_name(std::string_view kind) {
  if (kind == "zhihu-answer" || kind == "zhihu-article") return "zhihu";
  if (kind == "wechat-article") return "wechat";
  return "redbook";
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  return {};
}

// The last non-blank piece of a path text split at both kinds of separator.
std::optional<std::string_view> last_path_piece(std::string_view text) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!is_blank(piece)) last = piece;
    start = end + 1;
  }
  return last;
}

}  // namespace

std::optional<std::string> source_domain_from_input(const KnowledgeSourceInput& source) {
  if (auto stated = normalize_optional_string(source.source_domain)) return ascii_lower(*stated);
  auto link = source_link_of(source);
  if (!link) return std::nullopt;
  return workspace::loaders::domain_from_link(*link);
}

Result<fs::path> knowledge_entry_root_for_kind(const AppState& state, std::string_view kind) {
  auto knowledge = workspace::knowledge_root(state);
  if (!knowledge) return fail(knowledge.error());
  fs::path root = *knowledge / entry_root_name(kind);
  if (auto created = create_folder(root); !created) return fail(created.error());
  return root;
}

std::optional<std::string> safe_existing_entry_id(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  return helpers::storage_safe_file_stem(trimmed);
}

std::optional<std::string> existing_entry_id_from_record(std::string_view record_id,
                                                         const std::optional<std::string>& folder_path) {
  if (folder_path) {
    if (auto piece = last_path_piece(*folder_path)) return safe_existing_entry_id(*piece);
  }
  return safe_existing_entry_id(record_id);
}

std::optional<std::string> metadata_string(const fs::path& meta_file, std::string_view key) {
  auto meta = workspace::loaders::read_json_file(meta_file);
  if (!meta || !meta->is_object()) return std::nullopt;
  auto found = meta->find(key);
  if (found == meta->end() || !found->is_string()) return std::nullopt;
  return normalize_optional_string(found->get<std::string>());
}

Result<std::optional<std::string>> find_note_entry_id_by_store_source_url(const AppState& state,
                                                                         std::string_view source_url) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const store::KnowledgeNoteRecord& note : store.knowledge_notes) {
      if (note.source_url && *note.source_url == source_url) {
        return existing_entry_id_from_record(note.id, note.folder_path);
      }
    }
    return std::nullopt;
  });
}

Result<std::optional<std::string>> find_note_entry_id_by_meta_field(const AppState& state, std::string_view kind,
                                                                   std::string_view key, std::string_view value) {
  const std::string_view wanted = trim_text(value);
  if (wanted.empty()) return std::optional<std::string>();
  auto first_root = knowledge_entry_root_for_kind(state, kind);
  if (!first_root) return fail(first_root.error());
  std::vector<fs::path> roots{*first_root};
  if (kind == "zhihu-answer" || kind == "zhihu-article" || kind == "wechat-article") {
    const fs::path redbook = first_root->parent_path() / "redbook";
    if (auto created = create_folder(redbook); !created) return fail(created.error());
    if (redbook != *first_root) roots.push_back(redbook);
  }
  for (const fs::path& root : roots) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return fail(error.message());
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      std::error_code kind_error;
      if (!entries->is_directory(kind_error) || kind_error) continue;
      const fs::path meta_file = entries->path() / "meta.json";
      auto stored = metadata_string(meta_file, key);
      if (!stored || *stored != wanted) continue;
      const std::string name = utf8_lossy(entries->path().filename().string());
      if (auto piece = last_path_piece(trim_text(name))) {
        if (auto id = safe_existing_entry_id(*piece)) return id;
      }
      if (auto id = metadata_string(meta_file, "id")) return safe_existing_entry_id(*id);
      return std::optional<std::string>();
    }
  }
  return std::optional<std::string>();
}

Result<std::optional<DuplicateNoteMatch>> find_duplicate_note_entry(const AppState& state, std::string_view kind,
                                                                    const KnowledgeEntryIngestRequest& request) {
  using Found = std::optional<DuplicateNoteMatch>;
  auto by_meta = [&](std::string_view key, const std::optional<std::string>& value) -> Result<Found> {
    if (!value || is_blank(*value)) return Found();
    auto id = find_note_entry_id_by_meta_field(state, kind, key, *value);
    if (!id) return fail(id.error());
    if (!*id) return Found();
    return Found(DuplicateNoteMatch{std::move(**id), std::string(key)});
  };
  for (auto [key, value] : {std::pair<std::string_view, const std::optional<std::string>*>{
                                "dedupeKey", &request.options.dedupe_key},
                            {"externalId", &request.source.external_id}}) {
    auto found = by_meta(key, *value);
    if (!found || *found) return found;
  }
  auto link = source_link_of(request.source);
  if (!link) return Found();
  auto in_store = find_note_entry_id_by_store_source_url(state, *link);
  if (!in_store) return fail(in_store.error());
  if (*in_store) return Found(DuplicateNoteMatch{std::move(**in_store), "sourceUrl:store"});
  auto in_meta = by_meta("sourceUrl", link);
  if (!in_meta) return in_meta;
  if (*in_meta) (*in_meta)->reason = "sourceUrl:meta";
  return in_meta;
}

}  // namespace vantor::knowledge
