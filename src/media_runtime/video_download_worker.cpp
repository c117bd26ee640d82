// src/media_runtime/video_download_worker.cpp
#include "media_runtime/video_download_worker.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "http_utils/checked_download.h"
#include "http_utils/curl_requests.h"
#include "manuscripts/manuscripts_channel.h"
#include "media_generation/generation_settings.h"
#include "knowledge/media_asset_import.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/runtime_http.h"
#include "media_runtime/transitions.h"
#include "media_runtime/video_artifacts.h"
#include "media_runtime/video_retalk.h"
#include "media_runtime/video_submit_worker.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "persistence/store_access.h"
#include "runtime/work_items.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/workspace.h"

namespace vantor::media_runtime {

namespace {

// The media folder's "generated", made when missing: where finished videos are stored.
Result<std::filesystem::path> generated_media_folder(const AppState& state) {
  auto root = workspace::media_root(state);
  if (!root) return fail(root.error());
  std::filesystem::path folder = *root / "generated";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder;
}

constexpr const char* kWorkItemSummary = "Vantor 已通过独立媒体 runtime 完成视频生成。";
constexpr const char* kWorkItemDefaultTitle = "视频生成";
// Stamps tried before giving up when other processes keep taking the names.
constexpr int kStoredNameAttempts = 16;

// The member when it is a string; anything else counts as absent.
std::optional<std::string> ready_text(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Writes all bytes to a descriptor and syncs it; the system's text on failure.
Result<void> write_all_and_sync(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(last_os_error());
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  const int synced = ::fsync(fd);
  const std::string error = synced != 0 ? last_io_error_text() : std::string();
  ::close(fd);
  if (synced != 0) return fail(error);
  return {};
}

bool is_web_url(std::string_view url) {
  const std::string_view trimmed = trim_text(url);
  return starts_with_ignore_ascii_case(trimmed, "http://") || starts_with_ignore_ascii_case(trimmed, "https://");
}

store::MediaAssetRecord video_asset_record(const LoadedJob& job, const StoredVideoFile& file, const Json& metadata,
                                    const std::optional<std::string>& thumbnail_url) {
  const Json& request = job.job.request_json;
  store::MediaAssetRecord asset;
  asset.id = metadata.value("id", std::string());
  asset.source = "generated";
  asset.project_id = job.job.project_id;
  if (const Json* title = json_member(&metadata, "title"); title && title->is_string()) asset.title = title->get<std::string>();
  asset.prompt = ready_text(request, "prompt");
  asset.provider = job.job.provider_key;
  asset.model = job.job.provider_model;
  asset.aspect_ratio = ready_text(request, "aspectRatio");
  asset.size = ready_text(request, "resolution");
  asset.mime_type = "video/mp4";
  if (auto hash = workspace::file_content_hash(file.absolute_path)) asset.content_hash = std::move(*hash);
  asset.relative_path = file.relative_path;
  asset.bound_manuscript_path = job.job.manuscript_path;
  const std::string now = now_iso();
  asset.created_at = now;
  asset.updated_at = now;
  asset.absolute_path = file.absolute_path;
  asset.preview_url = file.preview_url;
  asset.thumbnail_url = thumbnail_url;
  asset.exists = true;
  return asset;
}

store::WorkItemRecord video_work_item(const LoadedJob& job, const store::MediaAssetRecord& asset) {
  store::WorkItemRecord item = create_work_item("video-generation", asset.title.value_or(kWorkItemDefaultTitle),
                                         kWorkItemSummary, asset.prompt.value_or(""),
                                         Json{{"jobId", job.job.job_id},
                                              {"generationChannel", "video-generation"},
                                              {"providerKey", job.job.provider_key},
                                              {"relativePath", asset.relative_path.value_or("")}},
                                         2);
  if (!asset.prompt) item.description.reset();
  return item;
}

}  // namespace

namespace {

// The checked download of a ready video's URL, into memory or into `file`.
Result<http_utils::CheckedDownload> download_ready_video(std::string_view download_url,
                                                         std::string_view source_endpoint,
                                                         const http_utils::DownloadFile* file) {
  // The address comes from the provider's answer: only the web schemes are fetched.
  if (!is_web_url(download_url)) return fail("video download URL must use http or https: " + std::string(download_url));
  http_utils::CheckedDownloadRequest request;
  request.url = trim_text(download_url);
  request.kind = http_utils::MediaDownloadKind::Video;
  request.trusted_source = source_endpoint;
  request.max_time_secs = kVideoDownloadTimeoutSecs;
  request.file = file;
  auto downloaded = http_utils::checked_media_download(request);
  if (!downloaded) return fail(downloaded.error());
  if (downloaded->status < 200 || downloaded->status > 299) {
    return fail(fmt::format("HTTP {} {}", downloaded->status, request.url));
  }
  return downloaded;
}

// Moves a finished temporary file in the folder onto the next free
// "media-<stamp>.mp4", never replacing a file another writer put there.
Result<std::filesystem::path> place_generated_video(const std::filesystem::path& folder,
                                                    const std::filesystem::path& finished) {
  for (int attempt = 0; attempt < kStoredNameAttempts; ++attempt) {
    const std::filesystem::path target =
        folder / fmt::format("media-{}.mp4", std::max<std::int64_t>(unique_ms(), 0));
    if (::renameat2(AT_FDCWD, finished.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail("no free name for the downloaded video in " + folder.string());
}

}  // namespace

Result<std::string> video_ready_bytes(const std::optional<std::string>& inline_base64,
                                      const std::optional<std::string>& download_url,
                                      std::string_view source_endpoint) {
  if (inline_base64) return http_utils::decode_base64_bytes(*inline_base64);
  if (download_url) {
    auto downloaded = download_ready_video(*download_url, source_endpoint, nullptr);
    if (!downloaded) return fail(downloaded.error());
    return std::move(downloaded->body);
  }
  return fail("video job did not contain a ready artifact");
}

Result<std::filesystem::path> download_ready_video_to_file(std::string_view download_url,
                                                           std::string_view source_endpoint,
                                                           const http_utils::DownloadFile& file) {
  auto downloaded = download_ready_video(download_url, source_endpoint, &file);
  if (!downloaded) return fail(downloaded.error());
  if (!downloaded->file) return fail("video download wrote no file: " + std::string(trim_text(download_url)));
  return std::move(*downloaded->file);
}

Result<StoredVideoFile> store_ready_video(const AppState& state, const std::optional<std::string>& inline_base64,
                                          const std::optional<std::string>& download_url,
                                          std::string_view source_endpoint) {
  if (inline_base64 || !download_url) {
    auto bytes = video_ready_bytes(inline_base64, download_url, source_endpoint);
    if (!bytes) return fail(bytes.error());
    return write_video_bytes_to_generated_path(state, *bytes);
  }
  auto generated = generated_media_folder(state);
  if (!generated) return fail(generated.error());
  const std::filesystem::path& folder = *generated;
  // The body streams to disk: a video may be as large as the video cap.
  const http_utils::DownloadFile file{folder / "media.mp4",
                                      [&folder](const std::filesystem::path& finished) {
                                        return place_generated_video(folder, finished);
                                      }};
  auto placed = download_ready_video_to_file(*download_url, source_endpoint, file);
  if (!placed) return fail(placed.error());
  const std::string name = placed->filename().string();
  return StoredVideoFile{"generated/" + name, placed->string(), helpers::file_url_for_path(*placed)};
}

std::string video_source_endpoint(const AppState& state, const LoadedJob& job) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return {};
  if (is_video_retalk_request(job.job.request_json, job.job.provider_model)) {
    return resolve_video_retalk_settings(*settings).base_url;
  }
  auto video = media_generation::resolve_video_generation_settings_with_override(*settings, &job.job.request_json);
  return video ? video->endpoint : std::string();
}

Result<StoredVideoFile> write_video_bytes_to_generated_path(const AppState& state, std::string_view bytes) {
  auto generated = generated_media_folder(state);
  if (!generated) return fail(generated.error());
  const std::filesystem::path& folder = *generated;

  for (int attempt = 0; attempt < kStoredNameAttempts; ++attempt) {
    const std::string name = fmt::format("media-{}.mp4", std::max<std::int64_t>(unique_ms(), 0));
    const std::filesystem::path target = folder / name;
    const std::filesystem::path temporary = folder / (name + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(last_os_error());
    }
    auto written = write_all_and_sync(fd, bytes);
    if (::close(fd) != 0 && written) written = fail(last_os_error());
    if (!written) return fail(written.error());
    // The finished file never replaces one that another writer put under this name.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      const int rename_errno = errno;
      if (rename_errno == EEXIST) {
        ::unlink(temporary.c_str());
        continue;
      }
      return fail(os_error(std::error_code(rename_errno, std::generic_category())));
    }
    if (auto synced = sync_folder(folder); !synced) return fail(synced.error());
    return StoredVideoFile{"generated/" + name, target.string(), helpers::file_url_for_path(target)};
  }
  return fail("no free name for the downloaded video in " + folder.string());
}

Result<void> complete_video_download_and_bind(const state::AppHandle& app, AppState& state, SQLite::Database& db,
                                              const LoadedJob& job, const Json& ready) {
  auto stored = store_ready_video(state, ready_text(ready, "inlineBase64"), ready_text(ready, "downloadUrl"),
                                  video_source_endpoint(state, job));
  if (!stored) return fail(stored.error());

  const std::optional<std::string> thumbnail = workspace::loaders::ensure_video_thumbnail_for_path(app, state, stored->absolute_path);
  const Json metadata =
      create_video_artifact_metadata(job, stored->relative_path, stored->absolute_path, stored->preview_url, thumbnail);

  // The worker still holds the job (it was not settled, deleted or taken over while the
  // video was fetched): checked, and the lease extended, before the video goes anywhere.
  const std::string& job_id = job.job.job_id;
  bool found = false;
  bool lease_checked = false;
  auto holding = with_stage_lease(db, job, [&](SQLite::Database& connection) -> Result<void> {
    if (!lease_checked) {
      auto read = load_job_for_status_write(connection, job_id);
      if (!read) return fail(read.error());
      if (!*read) return {};
    }
    found = true;
    return {};
  }, &lease_checked);
  if (!holding) {
    if (holding.error().is(ErrorKind::refused)) {
      auto present = load_job_with_current_attempt(db, job_id);
      if (present && !*present) return {};
    }
    return fail(holding.error());
  }
  if (!found) return {};

  // The library takes the video first, on disk in the catalogue, and the job only after:
  // a kill between the two leaves a video the library lists and the job does not name,
  // never an artifact row (or a "completed" job) whose video the library has lost.
  const store::MediaAssetRecord asset = video_asset_record(job, *stored, metadata, thumbnail);
  // The catalogue is rewritten from the store below: assets a killed run left only in
  // the catalogue are folded in first, or that write would drop them.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto added = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.media_assets.push_back(asset);
    store.work_items.push_back(video_work_item(job, asset));
  });
  if (!added) return fail(added.error());

  auto library = knowledge::media_library_access();
  if (!library) return fail(library.error());
  if (auto catalog = library->persist_media_workspace_catalog(state); !catalog) return fail(catalog.error());

  if (job.job.video_project_path) {
    // The clip is a convenience: a project that is gone or refuses it leaves the video
    // in the library all the same.
    (void)manuscripts::call_editor_manuscripts_channel(
        app, state, "manuscripts:add-package-clip",
        Json{{"filePath", *job.job.video_project_path}, {"assetId", asset.id}});
  }

  const Json result{{"response", ready.is_object() ? ready.value("response", Json(nullptr)) : Json(nullptr)},
                    {"assets", Json::array({metadata})},
                    {"downloaded", true}};
  // The artifact row, the result and the completion commit together. The closing write
  // completes only a job still downloading; a cancel asked for while the video was
  // fetched ends it "cancelled" instead.
  auto completed = complete_job_under_lease(
      app, job, result, "Video generation completed", metadata,
      [&](SQLite::Database& connection, const LoadedJob&) {
        return insert_artifact_with_connection(connection, job_id, "media", stored->relative_path,
                                               stored->absolute_path, "video/mp4", stored->preview_url, metadata);
      });
  if (!completed) return fail(completed.error());
  return {};
}

Result<void> run_video_download_worker(const state::AppHandle& app, const LoadedJob& job) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  auto current = load_job_with_current_attempt(**db, job.job.job_id);
  if (!current) return fail(current.error());
  if (!*current) return {};
  // The worker frame has finished a job whose cancel was asked for before this ran.
  const Json ready = (*current)->job.result_json.value_or(Json(nullptr));
  return complete_video_download_and_bind(app, **state, **db, **current, ready);
}

}  // namespace vantor::media_runtime
