#include "media_runtime/video_sequence_files.h"

#include <optional>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/media_asset_import.h"
#include "media_runtime/job_store.h"
#include "media_runtime/sequence_concat.h"
#include "media_runtime/sequence_ffmpeg.h"
#include "media_runtime/sequence_progress.h"
#include "media_runtime/sequence_leftovers.h"
#include "media_runtime/video_artifacts.h"
#include "media_runtime/worker_frame.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "runtime/work_items.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::media_runtime {

namespace fs = std::filesystem;

namespace {

Result<fs::path> video_sequence_work_folder(const AppState& state, std::string_view job_id) {
  auto runtime_root = media_runtime_root(state);
  if (!runtime_root) return fail(std::move(runtime_root.error()));
  return *runtime_root / "video-sequences" / std::string(job_id);
}

}  // namespace

std::string video_sequence_segment_relative_path(std::string_view job_id, std::int64_t attempt_no,
                                                 std::uint64_t segment_number) {
  return fmt::format("generated/video-sequences/{}/segment-{:03}{}.mp4", job_id, segment_number,
                     attempt_file_suffix(attempt_no));
}

Result<void> remove_existing_video_sequence_artifacts(AppState& state, const LoadedJob& job) {
  auto folder = video_sequence_work_folder(state, job.job.job_id);
  if (!folder) return fail(std::move(folder.error()));
  return remove_sequence_leftovers(state, job, "media", "video_segment", *folder);
}

Result<fs::path> video_sequence_segment_path(const AppState& state, std::string_view job_id, std::int64_t attempt_no,
                                             std::uint64_t segment_number) {
  auto media = workspace::media_root(state);
  if (!media) return fail(std::move(media.error()));
  fs::path path = *media / video_sequence_segment_relative_path(job_id, attempt_no, segment_number);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(os_error(error));
  return path;
}

Result<WrittenVideoSegment> video_sequence_segment_file(std::string_view job_id, std::int64_t attempt_no,
                                                        std::uint64_t segment_number, const fs::path& path) {
  WrittenVideoSegment segment;
  segment.relative_path = video_sequence_segment_relative_path(job_id, attempt_no, segment_number);
  segment.absolute_path = path.string();
  segment.file_url = helpers::file_url_for_path(path);
  segment.path = path;
  return segment;
}

Result<WrittenVideoSegment> write_video_sequence_segment_bytes(const AppState& state, std::string_view job_id,
                                                               std::int64_t attempt_no, std::uint64_t segment_number,
                                                               std::string_view bytes) {
  auto path = video_sequence_segment_path(state, job_id, attempt_no, segment_number);
  if (!path) return fail(std::move(path.error()));
  auto writer = platform::AtomicFileWriter::open(*path, platform::Durability::synced, 0666);
  if (!writer) return fail(std::move(writer.error()));
  if (auto written = writer->write(bytes); !written) return fail(std::move(written.error()));
  if (auto committed = writer->commit(); !committed) return fail(std::move(committed.error()));
  return video_sequence_segment_file(job_id, attempt_no, segment_number, *path);
}

Result<MediaOutputPaths> merge_video_sequence_with_ffmpeg(const state::AppHandle& app, const AppState& state,
                                                          std::string_view job_id, std::int64_t attempt_no,
                                                          const std::vector<fs::path>& segment_paths,
                                                          std::chrono::milliseconds time_limit) {
  if (segment_paths.empty()) return fail("video sequence has no segments to merge");
  auto folder = video_sequence_work_folder(state, job_id);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return fail(os_error(error));
  std::string list;
  for (const fs::path& segment : segment_paths) list += concat_list_line(segment);
  const fs::path list_path = *folder / "concat.txt";
  if (auto written = platform::replace_file_atomically(list_path, list); !written) {
    return fail(std::move(written.error()));
  }

  auto media = workspace::media_root(state);
  if (!media) return fail(std::move(media.error()));
  // Each attempt joins into a file of its own: a retry of a finished job must not write
  // over the video the library already lists for the earlier attempt.
  const std::string suffix = attempt_file_suffix(attempt_no);
  std::string relative = fmt::format("generated/video-sequences/{}/final{}.mp4", job_id, suffix);
  fs::path output = *media / relative;
  fs::create_directories(output.parent_path(), error);
  if (error) return fail(os_error(error));
  const fs::path temporary = output.parent_path() / fmt::format("final{}.tmp.mp4", suffix);

  auto ran = run_sequence_ffmpeg(app,
                                 {"-f", "concat", "-safe", "0", "-i", list_path.string(), "-map", "0:v:0", "-map",
                                  "0:a?", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                                  "+faststart", temporary.string()},
                                 temporary, time_limit,
                                 {"video sequence merge could not start ffmpeg: ", "video sequence merge failed"});
  if (!ran) return fail(std::move(ran.error()));
  fs::rename(temporary, output, error);
  if (error) return fail(os_error(error));
  return MediaOutputPaths{std::move(relative), std::move(output)};
}

Result<Json> register_video_sequence_asset(const state::AppHandle& app, AppState& state, const LoadedJob& job,
                                           std::string relative_path, fs::path output_path) {
  const std::string path_text = output_path.string();
  const std::string file_url = helpers::file_url_for_path(output_path);
  const auto thumbnail = workspace::loaders::ensure_video_thumbnail_for_path(app, state, output_path);
  Json metadata = create_video_artifact_metadata(job, relative_path, path_text, file_url, thumbnail);
  const Json& request = job.job.request_json;

  store::MediaAssetRecord asset;
  asset.id = sequence_text_member(metadata, "id").value_or("");
  asset.source = "generated";
  asset.project_id = job.job.project_id;
  asset.title = sequence_text_member(metadata, "title");
  asset.prompt = sequence_text_member(request, "prompt");
  asset.provider = job.job.provider_key;
  asset.provider_template = "video.sequence";
  asset.model = job.job.provider_model;
  asset.aspect_ratio = sequence_text_member(request, "aspectRatio");
  asset.size = sequence_text_member(request, "resolution");
  asset.mime_type = "video/mp4";
  if (auto hash = workspace::file_content_hash(output_path)) asset.content_hash = std::move(*hash);
  asset.relative_path = relative_path;
  asset.bound_manuscript_path = job.job.manuscript_path;
  asset.created_at = now_iso();
  asset.updated_at = now_iso();
  asset.absolute_path = path_text;
  asset.preview_url = file_url;
  asset.thumbnail_url = thumbnail;
  std::error_code ignored;
  asset.exists = fs::is_regular_file(output_path, ignored);

  store::WorkItemRecord item = create_work_item(
      "video-generation", asset.title.value_or("视频生成"), "Vantor 已通过独立媒体 runtime 完成长视频拼接。", "",
      Json{{"generationChannel", "video.sequence"},
           {"jobId", job.job.job_id},
           {"providerKey", job.job.provider_key},
           {"relativePath", relative_path}},
      2);
  item.description = asset.prompt;

  // The catalogue is written from the store: a store that has not read it yet would
  // drop every asset it lists.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.media_assets.push_back(asset);
    store.work_items.push_back(std::move(item));
  });
  if (!stored) return fail(std::move(stored.error()));
  auto library = knowledge::media_library_access();
  if (!library) return fail(std::move(library.error()));
  if (auto written = library->persist_media_workspace_catalog(state); !written) return fail(std::move(written.error()));
  return metadata;
}

Result<void> complete_video_sequence_job(const state::AppHandle& app, const LoadedJob& job, const Json& result) {
  const Json* asset_member = json_member(&result, "asset");
  const Json asset = asset_member ? *asset_member : Json(nullptr);
  auto relative_path = sequence_text_member(result, "relativePath");
  if (!relative_path) relative_path = sequence_text_member(asset, "relativePath");
  auto absolute_path = sequence_text_member(result, "path");
  if (!absolute_path) absolute_path = sequence_text_member(asset, "absolutePath");
  const auto preview_url = sequence_text_member(asset, "previewUrl");
  auto completed = complete_job_under_lease(
      app, job, result, "Video sequence generation completed", result,
      [&](SQLite::Database& connection, const LoadedJob& loaded) -> Result<void> {
        return insert_artifact_with_connection(connection, loaded.job.job_id, "media", relative_path, absolute_path,
                                               std::string("video/mp4"), preview_url, asset);
      });
  if (!completed) return fail(std::move(completed.error()));
  return {};
}

}  // namespace vantor::media_runtime
