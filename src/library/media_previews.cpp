#include "library/media_previews.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/async.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "document_parse/visual_image.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "ffmpeg_runtime/media_binary.h"
#include "helpers/manuscript_package_paths.h"
#include "library/media_catalog.h"
#include "library/media_thumbnails.h"
#include "migration/legacy_import.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "state/app_state.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

// Twice a large tile's width, so a still stays sharp on a high-density screen.
constexpr std::uint32_t kPictureStillEdge = 480;
// A picture larger than this is shown from its own file rather than decoded here.
constexpr std::uint64_t kLargestPictureBytes = 64ull * 1024 * 1024;
constexpr std::size_t kWaveformBars = 48;
// The clip is read at a low rate (enough for the loudness of each bar) and at most this far.
constexpr int kWaveformRate = 2000;
constexpr int kWaveformSeconds = 1800;
constexpr std::chrono::milliseconds kWaveformTimeLimit{60'000};
// Two at a time: each ffmpeg run has threads of its own, and the machine is the user's.
constexpr int kPreviewWorkers = 2;

bool cache_file_is_there(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// One file to look at, and the assets that show it (two records may name one file).
struct PreviewJob {
  fs::path file;
  std::string kind;
  fs::path folder;  // the cache folder
  std::string key;
  std::vector<std::string> asset_ids;
  bool store_still = false;  // the records' `thumbnailUrl` is to be filled
};

// What the cache holds of one file version.
struct PreviewFacts {
  std::optional<std::string> thumbnail_url;
  std::optional<std::int64_t> duration_ms;
  std::vector<int> waveform;
};

fs::path facts_path(const PreviewJob& job) { return job.folder / (job.key + ".facts.json"); }
fs::path still_path(const PreviewJob& job) { return job.folder / (job.key + ".jpg"); }

std::optional<PreviewFacts> cached_facts(const PreviewJob& job) {
  auto text = platform::read_regular_file(facts_path(job), 1024 * 1024);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  PreviewFacts facts;
  if (value.value("thumbnail", false)) {
    const fs::path still = still_path(job);
    // A still deleted from the cache is made again.
    if (!cache_file_is_there(still)) return std::nullopt;
    facts.thumbnail_url = helpers::file_url_for_path(still);
  }
  if (auto found = value.find("durationMs"); found != value.end() && found->is_number_integer()) {
    facts.duration_ms = found->get<std::int64_t>();
  }
  if (auto found = value.find("waveform"); found != value.end() && found->is_array()) {
    for (const Json& bar : *found) {
      if (bar.is_number_integer()) facts.waveform.push_back(std::clamp(bar.get<int>(), 0, 100));
    }
  }
  return facts;
}

Json preview_value(const std::string& asset_id, std::string_view state, const PreviewFacts* facts) {
  Json value{{"assetId", asset_id}, {"state", state}, {"thumbnailUrl", nullptr}, {"durationMs", nullptr},
             {"waveform", nullptr}};
  if (facts) {
    if (facts->thumbnail_url) value["thumbnailUrl"] = *facts->thumbnail_url;
    if (facts->duration_ms) value["durationMs"] = *facts->duration_ms;
    if (!facts->waveform.empty()) value["waveform"] = facts->waveform;
  }
  return value;
}

std::string_view facts_state(const PreviewFacts& facts) {
  return facts.thumbnail_url || facts.duration_ms || !facts.waveform.empty() ? "ready" : "none";
}

std::optional<std::int64_t> probed_length(const state::AppHandle& app, const fs::path& file) {
  auto probe = ffmpeg_runtime::probe_media_file(&app, file);
  if (!probe || !probe->duration_seconds || !std::isfinite(*probe->duration_seconds) ||
      *probe->duration_seconds <= 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::llround(*probe->duration_seconds * 1000.0));
}

// The loudest sample of each of `kWaveformBars` stretches of the clip, 0 to 100 of the
// loudest stretch's; empty when ffmpeg cannot read it.
std::vector<int> waveform_of(const fs::path& ffmpeg, const fs::path& file) {
  std::error_code error;
  fs::path input = fs::absolute(file, error);
  if (error) input = fs::path(".") / file;
  platform::process::ProcessOptions options;
  options.argv = {ffmpeg.string(), "-v", "error", "-nostdin", "-t", std::to_string(kWaveformSeconds), "-i",
                  input.string(), "-vn", "-ac", "1", "-ar", std::to_string(kWaveformRate), "-f", "s16le", "-"};
  options.timeout = kWaveformTimeLimit;
  auto run = platform::process::run_process(options);
  if (!run || !run->status.success() || run->timed_out) return {};
  const std::string& pcm = run->stdout_text;
  const std::size_t samples = pcm.size() / 2;
  if (samples == 0) return {};
  std::vector<int> peaks(kWaveformBars, 0);
  for (std::size_t at = 0; at < samples; ++at) {
    const auto low = static_cast<unsigned char>(pcm[2 * at]);
    const auto high = static_cast<unsigned char>(pcm[2 * at + 1]);
    const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    int& peak = peaks[at * kWaveformBars / samples];
    peak = std::max(peak, std::abs(sample));
  }
  const int loudest = *std::max_element(peaks.begin(), peaks.end());
  for (int& peak : peaks) peak = loudest == 0 ? 0 : static_cast<int>(std::lround(peak * 100.0 / loudest));
  return peaks;
}

std::optional<std::string> picture_still(const PreviewJob& job) {
  auto bytes = platform::read_regular_file(job.file, kLargestPictureBytes);
  if (!bytes) return std::nullopt;
  auto jpeg = document_parse::visual_image::scaled_jpeg(*bytes, kPictureStillEdge);
  if (!jpeg || !*jpeg) return std::nullopt;
  if (!platform::replace_file_atomically(still_path(job), (*jpeg)->bytes, platform::Durability::flushed)) {
    return std::nullopt;
  }
  return helpers::file_url_for_path(still_path(job));
}

// Makes what the file's kind shows. Nothing is cached when a program it needs cannot be
// found: that is the machine's fault, not the file's, and is tried again.
PreviewFacts make_facts(const state::AppHandle& app, AppState& state, const PreviewJob& job) {
  PreviewFacts facts;
  bool cache = true;
  if (job.kind == "image") {
    facts.thumbnail_url = picture_still(job);
  } else {
    auto ffmpeg = ffmpeg_runtime::resolve_media_binary(&app, "ffmpeg");
    if (!ffmpeg) return facts;
    if (job.kind == "video") facts.thumbnail_url = workspace::loaders::ensure_video_thumbnail_for_path(app, state, job.file);
    facts.duration_ms = probed_length(app, job.file);
    if (job.kind == "audio") facts.waveform = waveform_of(*ffmpeg, job.file);
    cache = ffmpeg_runtime::resolve_media_binary(&app, "ffprobe").has_value();
  }
  if (cache) {
    Json value{{"thumbnail", facts.thumbnail_url.has_value()}, {"kind", job.kind}};
    if (facts.duration_ms) value["durationMs"] = *facts.duration_ms;
    if (!facts.waveform.empty()) value["waveform"] = facts.waveform;
    // A cache that cannot be written (a full disk) only means the work is done again.
    (void)platform::replace_file_atomically(facts_path(job), dump_compact(value), platform::Durability::flushed);
  }
  return facts;
}

// The files waiting, newest request first: the tiles the user scrolled to last are the
// ones on screen.
struct PreviewQueue {
  std::mutex mutex;
  std::vector<std::string> order;          // keys, taken from the back
  std::map<std::string, PreviewJob> jobs;  // by key
  int workers = 0;
  std::vector<std::pair<std::string, std::string>> stills;  // (asset id, still URL) for the store
};

PreviewQueue& preview_queue() {
  static PreviewQueue queue;
  return queue;
}

void add_job(PreviewQueue& queue, PreviewJob job) {
  auto [at, added] = queue.jobs.try_emplace(job.key, job);
  if (!added) {
    for (std::string& id : job.asset_ids) {
      if (std::find(at->second.asset_ids.begin(), at->second.asset_ids.end(), id) == at->second.asset_ids.end()) {
        at->second.asset_ids.push_back(std::move(id));
      }
    }
    at->second.store_still = at->second.store_still || job.store_still;
    std::erase(queue.order, job.key);
  }
  queue.order.push_back(job.key);
}

// The stills made for the list go into their records in one store change and one
// catalogue write, once the queue is empty.
void store_stills(AppState& state, std::vector<std::pair<std::string, std::string>> stills) {
  if (stills.empty()) return;
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (const auto& [id, url] : stills) {
      // Looked up again by id: a record deleted while the still was made is skipped.
      for (store::MediaAssetRecord& record : store.media_assets) {
        if (record.id != id || record.thumbnail_url == url) continue;
        record.thumbnail_url = url;
        record.updated_at = now_rfc3339();
        break;
      }
    }
  });
  if (stored) (void)persist_media_workspace_catalog(state);
}

void finish_job(const state::AppHandle& app, AppState& state, const PreviewJob& job) {
  std::optional<PreviewFacts> facts = cached_facts(job);
  if (!facts) facts = make_facts(app, state, job);
  for (const std::string& id : job.asset_ids) {
    state::emit_best_effort(app, "media:preview-ready", preview_value(id, facts_state(*facts), &*facts));
  }
  if (job.store_still && job.kind == "video" && facts->thumbnail_url) {
    PreviewQueue& queue = preview_queue();
    std::lock_guard hold(queue.mutex);
    for (const std::string& id : job.asset_ids) queue.stills.emplace_back(id, *facts->thumbnail_url);
  }
}

void drain(const std::shared_ptr<const state::AppHandle>& app, AppState& state) {
  PreviewQueue& queue = preview_queue();
  for (;;) {
    PreviewJob job;
    std::vector<std::pair<std::string, std::string>> stills;
    {
      std::lock_guard hold(queue.mutex);
      if (queue.order.empty() || base::process_stop_flag().stop_requested()) {
        // The last worker out takes the stills to the store.
        queue.workers -= 1;
        if (queue.workers > 0) return;
        stills.swap(queue.stills);
        if (stills.empty()) return;
      } else {
        auto found = queue.jobs.find(queue.order.back());
        queue.order.pop_back();
        job = std::move(found->second);
        queue.jobs.erase(found);
      }
    }
    if (!stills.empty()) return store_stills(state, std::move(stills));
    try {
      finish_job(*app, state, job);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[media-preview] %s: %s\n", job.file.c_str(), error.what());
    }
  }
}

// Queues the jobs for the background workers, starting one when fewer than
// `kPreviewWorkers` run; without a lasting handle they are done here, one by one.
void run_jobs(const state::AppHandle& app, AppState& state, std::vector<PreviewJob> jobs) {
  if (jobs.empty()) return;
  auto shared = state::shared_app_handle(app);
  if (!shared) {
    for (const PreviewJob& job : jobs) finish_job(app, state, job);
    PreviewQueue& queue = preview_queue();
    std::vector<std::pair<std::string, std::string>> stills;
    {
      std::lock_guard hold(queue.mutex);
      stills.swap(queue.stills);
    }
    store_stills(state, std::move(stills));
    return;
  }
  PreviewQueue& queue = preview_queue();
  int start = 0;
  {
    std::lock_guard hold(queue.mutex);
    for (PreviewJob& job : jobs) add_job(queue, std::move(job));
    start = std::min<int>(kPreviewWorkers - queue.workers, static_cast<int>(queue.order.size()));
    queue.workers += std::max(start, 0);
  }
  for (int n = 0; n < start; ++n) base::post_blocking([shared, &state] { drain(shared, state); });
}

// The job for one record's file, or none when it has no file here.
std::optional<PreviewJob> job_for(const store::MediaAssetRecord& record, const fs::path& media, const fs::path& folder) {
  std::optional<fs::path> file = media_asset_file_path(record, media);
  if (!file) return std::nullopt;
  fs::path source = migration::normalize_legacy_workspace_path(*file);
  if (!cache_file_is_there(source)) return std::nullopt;
  PreviewJob job;
  job.kind = media_record_kind(record);
  job.key = workspace::loaders::video_thumbnail_cache_key(source);
  job.file = std::move(source);
  job.folder = folder;
  job.asset_ids = {record.id};
  return job;
}

Result<fs::path> cache_folder(AppState& state) {
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  std::error_code error;
  fs::create_directories(*media / "thumbnails", error);
  return *media;
}

}  // namespace

std::string media_record_kind(const store::MediaAssetRecord& record) {
  const std::string_view mime = record.mime_type ? std::string_view(*record.mime_type) : std::string_view();
  for (std::string_view kind : {"image", "video", "audio"}) {
    if (mime.starts_with(kind) && mime.size() > kind.size() && mime[kind.size()] == '/') return std::string(kind);
  }
  const std::optional<std::string>& name = record.absolute_path ? record.absolute_path : record.relative_path;
  return name ? workspace::guess_mime_and_kind(fs::path(*name)).kind : std::string();
}

Result<Json> media_previews_value(const state::AppHandle& app, AppState& state,
                                  const std::vector<std::string>& asset_ids) {
  const std::set<std::string> wanted(asset_ids.begin(), asset_ids.end());
  auto records = persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<store::MediaAssetRecord> found;
    for (const store::MediaAssetRecord& record : store.media_assets) {
      if (wanted.contains(record.id)) found.push_back(record);
    }
    return found;
  });
  if (!records) return fail(records.error());
  Result<fs::path> media = cache_folder(state);
  if (!media) return fail(media.error());
  const fs::path folder = *media / "thumbnails";
  Json previews = Json::array();
  std::vector<PreviewJob> jobs;
  std::set<std::string> answered;
  for (const store::MediaAssetRecord& record : *records) {
    if (!answered.insert(record.id).second) continue;
    std::optional<PreviewJob> job = job_for(record, *media, folder);
    if (!job || (job->kind != "image" && job->kind != "video" && job->kind != "audio")) {
      previews.push_back(preview_value(record.id, "none", nullptr));
      continue;
    }
    if (std::optional<PreviewFacts> facts = cached_facts(*job)) {
      previews.push_back(preview_value(record.id, facts_state(*facts), &*facts));
      continue;
    }
    previews.push_back(preview_value(record.id, "pending", nullptr));
    jobs.push_back(std::move(*job));
  }
  // Asked in the page's order, so the first tile is the last taken: reversed, the first
  // on screen comes first.
  std::reverse(jobs.begin(), jobs.end());
  run_jobs(app, state, std::move(jobs));
  return Json{{"previews", std::move(previews)}, {"success", true}};
}

Result<void> queue_video_stills(const state::AppHandle& app, AppState& state,
                                std::vector<store::MediaAssetRecord>& records) {
  Result<fs::path> media = cache_folder(state);
  if (!media) return fail(media.error());
  const fs::path folder = *media / "thumbnails";
  std::vector<PreviewJob> jobs;
  for (const store::MediaAssetRecord& record : records) {
    if (media_thumbnail_url_is_usable(record.thumbnail_url)) continue;
    std::optional<PreviewJob> job = job_for(record, *media, folder);
    if (!job || workspace::guess_mime_and_kind(job->file).kind != "video") continue;
    job->store_still = true;
    jobs.push_back(std::move(*job));
  }
  std::reverse(jobs.begin(), jobs.end());
  const bool here = !state::shared_app_handle(app);
  run_jobs(app, state, std::move(jobs));
  if (!here) return {};
  // Made here: the copies show their stills as the store now does.
  auto stored = persistence::with_store(state, [&](const store::AppStore& store) {
    for (store::MediaAssetRecord& copy : records) {
      for (const store::MediaAssetRecord& record : store.media_assets) {
        if (record.id == copy.id) {
          copy = record;
          break;
        }
      }
    }
  });
  if (!stored) return fail(stored.error());
  return {};
}

}  // namespace vantor::library
