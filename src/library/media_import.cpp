#include "library/media_import.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/desktop_io.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/meta_file_lock.h"
#include "library/media_catalog.h"
#include "library/refusal.h"
#include "manuscript_package/package_state.h"
#include "persistence/store_access.h"
#include "persistence/written_files.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

// The record of a file just copied into the imports folder.
store::MediaAssetRecord imported_media_record(const state::AppHandle& app, AppState& state, const fs::path& chosen,
                                       const workspace::CopiedFile& copy, std::string hash) {
  store::MediaAssetRecord record;
  record.id = make_id("media");
  record.source = "imported";
  const std::string stem = chosen.stem().string();
  if (!stem.empty() && is_valid_utf8(stem)) record.title = stem;
  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(copy.path);
  record.mime_type = guess.mime_type;
  record.content_hash = std::move(hash);
  record.relative_path = "imports/" + copy.stored_name;
  record.absolute_path = utf8_lossy(copy.path.string());
  record.preview_url = helpers::file_url_for_path(copy.path);
  if (guess.kind == "video") record.thumbnail_url = workspace::loaders::ensure_video_thumbnail_for_path(app, state, copy.path);
  record.created_at = now_rfc3339();
  record.updated_at = now_rfc3339();
  record.exists = true;
  return record;
}

Json default_bindings_document() {
  return Json{{"inspirations", Json::array()},
              {"media", Json::array()},
              {"publishedPosts", Json::array()},
              {"sources", Json::array()},
              {"targets", Json::array()}};
}

// The bindings document of the file: the default for a missing file or one holding JSON
// that is not an object; an error for a file that is there but cannot be read or parsed,
// so its content is never replaced by a default.
Result<Json> read_bindings_document(const fs::path& file) {
  std::error_code error;
  const bool present = fs::exists(file, error);
  if (error) return fail(os_error(error));
  if (!present) return default_bindings_document();
  Result<std::string> text = persistence::read_file_bytes(file);
  if (!text) return fail(text.error());
  Result<Json> document = parse_json(*text);
  if (!document) return fail(document.error());
  if (!document->is_object()) return default_bindings_document();
  return std::move(*document);
}

// Adds the asset to the "media" list of the package's "bindings.json", or updates its
// role when it is there. The file is read, changed and replaced under its own lock, so
// two binds on one package never lose each other's entry. Answers the refusal text for
// a file that cannot be read.
Result<std::optional<std::string>> bind_into_package(const fs::path& package, const std::string& asset_id,
                                                     std::string_view binding_role) {
  const fs::path file = package / "bindings.json";
  knowledge::MetaFileLock lock(file);
  Result<Json> document = read_bindings_document(file);
  if (!document) return std::optional<std::string>("bindings.json 无法读取: " + document.error().message());
  Json& media = (*document)["media"];
  if (!media.is_array()) media = Json::array();
  Json* entry = nullptr;
  for (Json& binding : media) {
    const Json* id = json_member(&binding, "id");
    if (id != nullptr && id->is_string() && id->get<std::string>() == asset_id) {
      entry = &binding;
      break;
    }
  }
  if (entry == nullptr) {
    media.push_back(Json{{"id", asset_id}, {"order", media.size()}, {"role", binding_role}, {"source", "media-library"}});
  } else {
    (*entry)["role"] = binding_role;
    (*entry)["source"] = "media-library";
  }
  if (auto written = knowledge::write_json_file_atomically(file, *document); !written) return fail(written.error());
  return std::optional<std::string>();
}

}  // namespace

Result<Json> import_media_files(const state::AppHandle& app, AppState& state, const std::vector<std::string>& paths) {
  if (paths.empty()) return refusal("未选择文件");
  // New records are added to the store and then written over the catalogue: a library
  // still only in the catalogue must be in the store first, or the rewrite drops it.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  const fs::path imports = *media / "imports";
  std::error_code error;
  fs::create_directories(imports, error);
  if (error) return fail(os_error(error));

  Json assets = Json::array();
  std::vector<store::MediaAssetRecord> created;
  for (const std::string& path : paths) {
    const fs::path chosen(path);
    Result<std::string> hash = workspace::file_content_hash(chosen);
    if (!hash) return fail(hash.error());
    auto existing = existing_media_asset_by_content_hash(state, *hash);
    if (!existing) return fail(existing.error());
    if (*existing) {
      assets.push_back(write_record_value(**existing));
      continue;
    }
    Result<workspace::CopiedFile> copy = workspace::copy_file_into_dir(chosen, imports);
    if (!copy) return fail(copy.error());
    created.push_back(imported_media_record(app, state, chosen, *copy, std::move(*hash)));
    assets.push_back(write_record_value(created.back()));
  }
  if (!created.empty()) {
    auto appended = persistence::with_store_mut(state, [&](store::AppStore& store) {
      store.media_assets.insert(store.media_assets.end(), created.begin(), created.end());
    });
    if (!appended) return fail(appended.error());
  }
  if (auto written = persist_media_workspace_catalog(state); !written) return fail(written.error());
  const std::size_t reused = assets.size() - created.size();
  return Json{{"assets", std::move(assets)}, {"imported", created.size()}, {"reused", reused}, {"success", true}};
}

Result<Json> media_import_files_value(const state::AppHandle& app, AppState& state) {
  Result<std::vector<std::string>> picked = pick_files_native("选择要导入媒体库的文件", false, true);
  if (!picked) return fail(picked.error());
  return import_media_files(app, state, *picked);
}

Result<Json> bind_media_into_package(AppState& state, Json answer, const std::string& asset_id, const std::string& role,
                                     const std::string& manuscript_path) {
  Result<fs::path> package = helpers::resolve_manuscript_path(state, manuscript_path);
  if (!package) return fail(package.error());
  if ((role != "cover" && role != "image") || !helpers::is_manuscript_package_path(*package)) {
    return answer;
  }
  auto bound = bind_into_package(*package, asset_id, role == "cover" ? "cover" : "gallery");
  if (!bound) return fail(bound.error());
  if (*bound) return refusal(**bound);

  Result<Json> package_state = manuscript_package::get_manuscript_package_state(*package);
  if (!package_state) return fail(package_state.error());
  const Json* asset = json_member(&answer, "asset");
  return Json{{"asset", asset != nullptr ? *asset : Json(nullptr)},
              {"state", std::move(*package_state)},
              {"success", true}};
}

}  // namespace vantor::library
