#include "commands/manuscripts/attachments.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "commands/caller_paths.h"
#include "commands/channel_call.h"
#include "commands/manuscripts/manuscripts.h"
#include "helpers/desktop_io.h"
#include "helpers/manuscript_package_paths.h"
#include "library/media_catalog.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/media_sources.h"
#include "manuscripts/package_assets.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::commands::manuscripts {
namespace {

// "manuscripts:attach-package-file" as it comes over the wire; texts as sent (trimmed,
// a blank one counting as none, when used).
struct AttachPackageFileRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> source_path;
  std::optional<std::string> kind;
  std::optional<std::string> label;
  std::optional<std::string> role;
};

// "manuscripts:attach-external-files": the package; the files are picked in the dialog.
struct AttachExternalFilesRequest {
  std::optional<std::string> file_path;
};

}  // namespace
}  // namespace vantor::commands::manuscripts

namespace vantor {

VANTOR_RECORD(commands::manuscripts::AttachPackageFileRequest, "AttachPackageFileRequest",
    optional("filePath", &R::file_path), optional("sourcePath", &R::source_path), optional("kind", &R::kind),
    optional("label", &R::label), optional("role", &R::role));

VANTOR_RECORD(commands::manuscripts::AttachExternalFilesRequest, "AttachExternalFilesRequest",
    optional("filePath", &R::file_path));

}  // namespace vantor

namespace vantor::commands::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAPackage = "Not a manuscript package";
constexpr std::string_view kSourceOutsideWorkspace = "只能附加工作区内的文件";

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The file's name as text; none when it is not valid UTF-8.
std::optional<std::string> utf8_file_name(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

// The media folder's "imports", created before anything is hashed or copied.
Result<fs::path> ensure_import_folder(AppState& state) {
  auto media = workspace::media_root(state);
  if (!media) return fail(std::move(media.error()));
  fs::path imports = *media / "imports";
  std::error_code error;
  fs::create_directories(imports, error);
  if (error) return fail(os_error(error));
  return imports;
}

// What bringing one outside file into the library gave.
struct ImportedMedia {
  store::MediaAssetRecord asset;
  bool reused = false;
  // The guessed MIME type of the copy; for a reused asset, the asset's own type, else the
  // type guessed for the chosen file.
  std::string mime_type;
};

void forget_imported_media(AppState& state, const ImportedMedia& imported);

// Finds the file's bytes in the library, or copies it into the import folder and records
// it as a new media asset (store and media catalogue). Nothing is entered into a package.
Result<ImportedMedia> import_media_file(const state::AppHandle& app, AppState& state, const fs::path& source,
                                        const fs::path& imports, std::string_view manuscript_path) {
  // The catalogue is rewritten from the store below: assets a killed run left only in
  // the catalogue are folded in first, or that write would drop them.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto hash = workspace::file_content_hash(source);
  if (!hash) return fail(std::move(hash.error()));
  auto existing = vantor::library::existing_media_asset_by_content_hash(state, *hash);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) {
    ImportedMedia reused{std::move(**existing), true, {}};
    reused.mime_type = reused.asset.mime_type.value_or(workspace::guess_mime_and_kind(source).mime_type);
    return reused;
  }

  auto copied = workspace::copy_file_into_dir(source, imports);
  if (!copied) return fail(std::move(copied.error()));
  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(copied->path);
  std::optional<std::string> thumbnail;
  if (guess.kind == "video") thumbnail = workspace::loaders::ensure_video_thumbnail_for_path(app, state, copied->path);
  auto copy_hash = workspace::file_content_hash(copied->path);

  store::MediaAssetRecord record;
  record.id = make_id("media");
  record.source = "imported";
  record.title = utf8_file_name(source);
  record.mime_type = guess.mime_type;
  record.content_hash = copy_hash ? std::optional<std::string>(std::move(*copy_hash)) : std::nullopt;
  record.relative_path = "imports/" + copied->stored_name;
  record.bound_manuscript_path = std::string(manuscript_path);
  record.created_at = now_rfc3339();
  record.updated_at = record.created_at;
  record.absolute_path = copied->path.string();
  record.preview_url = helpers::file_url_for_path(copied->path);
  record.thumbnail_url = std::move(thumbnail);
  record.exists = true;

  auto appended =
      persistence::with_store_mut(state, [&](store::AppStore& store) { store.media_assets.push_back(record); });
  if (!appended) {
    std::error_code ignored;
    fs::remove(copied->path, ignored);
    return fail(std::move(appended.error()));
  }
  ImportedMedia imported{std::move(record), false, guess.mime_type};
  if (auto written = vantor::library::persist_media_workspace_catalog(state); !written) {
    forget_imported_media(state, imported);
    return fail(std::move(written.error()));
  }
  return imported;
}

// Takes a new import back out of the library when the change it was made for failed: the
// copy goes first, which gives its space back for the catalogue written without it, so a
// start does not fold the asset back in from the catalogue. A reused asset stays.
void forget_imported_media(AppState& state, const ImportedMedia& imported) {
  if (imported.reused) return;
  std::error_code ignored;
  if (imported.asset.absolute_path) fs::remove(*imported.asset.absolute_path, ignored);
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::erase_if(store.media_assets, [&](const store::MediaAssetRecord& asset) { return asset.id == imported.asset.id; });
  });
  (void)vantor::library::persist_media_workspace_catalog(state);
}

// Enters the asset into the package's asset list, under the package lock.
Result<void> enter_into_package(const fs::path& package_folder, const store::MediaAssetRecord& asset,
                                const std::optional<std::string>& kind, const std::optional<std::string>& label,
                                const std::optional<std::string>& role) {
  auto hold = vantor::manuscripts::lock_manuscript_package(package_folder);
  return vantor::manuscripts::ensure_package_asset_entry(package_folder, asset, kind, label, role);
}

Result<Json> package_state_value(const fs::path& package_folder) {
  auto hold = vantor::manuscripts::lock_manuscript_package(package_folder);
  return manuscript_package::get_manuscript_package_state(package_folder);
}

Result<Json> attach_package_file_from(const state::AppHandle& app, AppState& state,
                                      const AttachPackageFileRequest& request, bool workspace_only) {
  const std::optional<std::string> file_path = normalize_optional_string(request.file_path);
  const std::optional<std::string> source_path = normalize_optional_string(request.source_path);
  if (!file_path || !source_path) return vantor::manuscripts::refusal("filePath and sourcePath are required");
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  if (!helpers::is_manuscript_package_path(*folder)) return vantor::manuscripts::refusal(kNotAPackage);
  fs::path source(*source_path);
  if (workspace_only) {
    // The file read and copied is the one checked, not whatever a link on the way
    // points at by the time it is copied.
    auto inside = workspace_local_path(state, source, kSourceOutsideWorkspace);
    if (!inside) return vantor::manuscripts::refusal(inside.error().message());
    source = std::move(*inside);
  }
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return vantor::manuscripts::refusal("Source file not found");

  const std::optional<std::string> kind_text = normalize_optional_string(request.kind);
  auto kind = vantor::manuscripts::normalize_video_project_asset_kind(
      kind_text ? std::optional<std::string_view>(*kind_text) : std::nullopt);
  if (!kind) return fail(std::move(kind.error()));
  const std::optional<std::string> label = normalize_optional_string(request.label);
  const std::optional<std::string> role = normalize_optional_string(request.role);

  auto imports = ensure_import_folder(state);
  if (!imports) return fail(std::move(imports.error()));
  auto imported = import_media_file(app, state, source, *imports, *file_path);
  if (!imported) return fail(std::move(imported.error()));
  if (auto entered = enter_into_package(*folder, imported->asset, *kind, label, role); !entered) {
    forget_imported_media(state, *imported);
    return fail(std::move(entered.error()));
  }
  auto package_state = package_state_value(*folder);
  if (!package_state) return fail(std::move(package_state.error()));

  const store::MediaAssetRecord& asset = imported->asset;
  Json answer{{"asset",
               {{"absolutePath", optional_text(asset.absolute_path)},
                {"id", asset.id},
                {"kind", optional_text(*kind)},
                {"label", optional_text(label)},
                {"mimeType", optional_text(asset.mime_type)},
                {"previewUrl", optional_text(asset.preview_url)},
                {"relativePath", optional_text(asset.relative_path)},
                {"role", optional_text(role)},
                {"title", optional_text(asset.title)}}},
              {"state", std::move(*package_state)},
              {"success", true}};
  if (imported->reused) answer["reused"] = true;
  return answer;
}

}  // namespace

Result<Json> attach_package_file(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = record_io::read_request<AttachPackageFileRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  return attach_package_file_from(app, state, *request, false);
}

Result<Json> attach_workspace_package_file(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = record_io::read_request<AttachPackageFileRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  return attach_package_file_from(app, state, *request, true);
}

Result<Json> attach_external_files(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = record_io::read_request<AttachExternalFilesRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  const std::optional<std::string> file_path = normalize_optional_string(request->file_path);
  if (!file_path) return vantor::manuscripts::refusal("filePath is required");
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  if (!helpers::is_manuscript_package_path(*folder)) return vantor::manuscripts::refusal(kNotAPackage);
  const std::string package_kind = helpers::get_package_kind_from_manifest(*folder).value_or("article");

  auto picked = pick_files_native("选择要导入的素材文件", false, true);
  // Closing the dialog is a choice of nothing, not a failure.
  if (!picked && !picked.error().is(ErrorKind::cancelled)) return fail(std::move(picked.error()));
  if (!picked || picked->empty()) return Json{{"canceled", true}, {"imported", Json::array()}, {"success", true}};

  auto imports = ensure_import_folder(state);
  if (!imports) return fail(std::move(imports.error()));
  Json imported_items = Json::array();
  for (const std::string& chosen : *picked) {
    const fs::path source(chosen);
    auto imported = import_media_file(app, state, source, *imports, *file_path);
    if (!imported) return fail(std::move(imported.error()));
    if (auto entered = enter_into_package(*folder, imported->asset, std::nullopt, std::nullopt, std::nullopt);
        !entered) {
      forget_imported_media(state, *imported);
      return fail(std::move(entered.error()));
    }
    const store::MediaAssetRecord& asset = imported->asset;
    const std::string track = imported->mime_type.starts_with("audio/") ? "A1" : "V1";
    if (package_kind != "video") {
      // The clip is a convenience on top of the import: its failure is not the import's.
      (void)handle_manuscripts_channel(
          app, state,
          ChannelCall("manuscripts:add-package-clip",
                      Json{{"assetId", asset.id}, {"filePath", *file_path}, {"track", track}},
                      ChannelCaller::internal));
    }
    Json item{{"absolutePath", optional_text(asset.absolute_path)},
              {"assetId", asset.id},
              {"mimeType", imported->mime_type},
              {"title", optional_text(asset.title)}};
    if (imported->reused) item["reused"] = true;
    imported_items.push_back(std::move(item));
  }
  auto package_state = package_state_value(*folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"canceled", false},
              {"imported", std::move(imported_items)},
              {"state", std::move(*package_state)},
              {"success", true}};
}

}  // namespace vantor::commands::manuscripts
