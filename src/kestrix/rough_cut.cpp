#include "kestrix/rough_cut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "cli_runtime/executor.h"
#include "cli_runtime/process_store.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "ffmpeg_runtime/media_binary.h"
#include "http_utils/checked_download.h"
#include "http_utils/web_url.h"
#include "kestrix/exports.h"
#include "kestrix/project_outputs.h"
#include "manuscripts/scene/media_scope.h"
#include "media_generation/generation_settings.h"
#include "persistence/store_access.h"
#include "platform/regular_file.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/physical_paths.h"

namespace vantor::kestrix {
namespace {

namespace fs = std::filesystem;
namespace cli = cli_runtime::types;

constexpr std::size_t kFfmpegErrorChars = 1200;

std::string join_entries(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The characters ffmpeg reads as a protocol name before a ":".
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// ffmpeg opens "<name>:…" through the protocol of that name, and "subfile,…:…" through
// the subfile protocol, whatever file of that name may exist.
bool names_a_protocol(std::string_view entry) {
  std::size_t length = 0;
  while (length < entry.size() && is_scheme_char(entry[length])) ++length;
  if (length > 0 && length < entry.size() && entry[length] == ':') return true;
  return entry.starts_with("subfile,") && entry.find(':', 8) != std::string_view::npos;
}

// Whether the entry holds a control character: no file of the list is named so.
bool has_control_char(std::string_view entry) {
  for (const char c : entry) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return true;
  }
  return false;
}

// The hosts of the user's configured image and video sources: a clip there may be on
// this machine or the private network, as the generated media of those sources is.
std::vector<std::string> configured_media_sources(AppState& state) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  std::vector<std::string> sources;
  if (!settings) return sources;
  if (auto image = media_generation::resolve_image_generation_settings_with_override(*settings, nullptr)) {
    sources.push_back(image->endpoint);
  }
  if (auto video = media_generation::resolve_video_generation_settings_with_override(*settings, nullptr)) {
    sources.push_back(video->endpoint);
  }
  return sources;
}

// The configured source whose host is the entry's; empty when none is.
std::string_view trusted_source_for(std::string_view entry, const std::vector<std::string>& sources) {
  auto parsed = http_utils::parse_web_url(entry);
  if (!parsed || !parsed->host) return {};
  for (const std::string& source : sources) {
    auto configured = http_utils::parse_web_url(trim_text(source));
    if (configured && configured->host && *configured->host == *parsed->host) return source;
  }
  return {};
}

// The extension of the address's last path segment when it is a short plain one
// (".mp4"), so a fetched clip keeps the name ffmpeg may use as a hint; none otherwise.
std::string web_entry_extension(std::string_view entry) {
  auto parsed = http_utils::parse_web_url(entry);
  if (!parsed) return "";
  const std::string_view path = parsed->path;
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot < 2 || name.size() - dot > 6) return "";
  for (const char c : name.substr(dot + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "";
  }
  return ascii_lower(name.substr(dot));
}

std::atomic<std::uint64_t> work_folder_counter{0};

// A fresh folder in the package folder for the clips fetched for one render; it and
// everything in it go when the render ends, however it ends.
class RenderWorkFolder {
 public:
  RenderWorkFolder() = default;
  RenderWorkFolder(const RenderWorkFolder&) = delete;
  RenderWorkFolder& operator=(const RenderWorkFolder&) = delete;
  ~RenderWorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  // The folder, made on first use.
  Result<fs::path> path_in(const fs::path& package_folder) {
    if (!path_.empty()) return path_;
    for (int attempt = 0; attempt < 8; ++attempt) {
      fs::path candidate = package_folder / fmt::format(".rough-cut-work-{}-{}", ::getpid(),
                                                        work_folder_counter.fetch_add(1) + 1);
      if (::mkdir(candidate.c_str(), 0700) == 0) {
        path_ = candidate;
        return candidate;
      }
      if (errno != EEXIST) return fail(last_os_error());
    }
    return fail(os_error(std::make_error_code(std::errc::file_exists)));
  }

 private:
  fs::path path_;
};

// Whether the clip is a regular file whose start is a playlist or list that would lead
// ffmpeg to other files; the reason when it cannot be used.
std::optional<std::string> local_clip_refusal(const fs::path& path) {
  auto file = platform::open_regular_file(path);
  if (!file) return file.error().message();
  std::string head(http_utils::kMediaHeadBytes, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::read(file->fd(), head.data() + filled, head.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_io_error_text();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  if (http_utils::media_head_is_playlist(head)) return "a playlist";
  return std::nullopt;
}

Result<std::string> read_list(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_os_error());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where a local entry names a file: an absolute path as it is, a relative one from the
// package folder.
fs::path local_entry_path(std::string_view entry, const fs::path& package_folder) {
  const fs::path named{std::string(entry)};
  return named.is_absolute() ? named : package_folder / named;
}

// The place a local entry leads to once its links are followed, when that lies inside
// one of the roots.
std::optional<fs::path> entry_in_scope(std::string_view entry, const fs::path& package_folder,
                                       const std::vector<fs::path>& roots) {
  auto real = workspace::resolve_path_physically(local_entry_path(entry, package_folder));
  if (!real) return std::nullopt;
  for (const fs::path& root : roots) {
    if (workspace::path_is_within(*real, root)) return real;
  }
  return std::nullopt;
}

std::string text_member(const Json& value, std::string_view key) {
  const Json* member = json_member(&value, key);
  return member && member->is_string() ? std::string(trim_text(member->get_ref<const std::string&>())) : "";
}

}  // namespace

std::vector<ConcatItem> ffconcat_items(std::string_view list_text) {
  std::vector<ConcatItem> items;
  bool last_kept = false;
  std::size_t start = 0;
  while (start <= list_text.size()) {
    std::size_t end = list_text.find('\n', start);
    if (end == std::string_view::npos) end = list_text.size();
    const std::string_view line = trim_text(list_text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("duration ")) {
      const std::string_view text = trim_text(line.substr(9));
      double seconds = 0;
      const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      if (last_kept && error == std::errc() && at == text.data() + text.size() && seconds > 0) {
        items.back().duration = seconds;
      }
      continue;
    }
    if (!line.starts_with("file ")) continue;
    std::string_view rest = trim_text(line.substr(5));
    while (rest.starts_with('\'')) rest.remove_prefix(1);
    while (rest.ends_with('\'')) rest.remove_suffix(1);
    std::string entry(rest);
    replace_all(entry, "'\\''", "'");
    replace_all(entry, "\\\\", "\\");
    last_kept = !is_blank(entry);
    if (last_kept) items.push_back(ConcatItem{std::move(entry), std::nullopt});
  }
  return items;
}

std::vector<std::string> ffconcat_file_entries(std::string_view list_text) {
  std::vector<std::string> entries;
  for (ConcatItem& item : ffconcat_items(list_text)) entries.push_back(std::move(item.path));
  return entries;
}

bool is_web_entry(std::string_view entry) { return entry.starts_with("http://") || entry.starts_with("https://"); }

Result<void> check_local_entries_exist(const std::vector<std::string>& entries, const fs::path& package_folder) {
  std::vector<std::string> missing;
  for (const std::string& entry : entries) {
    if (is_web_entry(entry)) continue;
    std::error_code error;
    (void)fs::status(local_entry_path(entry, package_folder), error);
    if (error) missing.push_back(entry);
  }
  if (!missing.empty()) return fail("rough-cut.ffconcat references missing files: " + join_entries(missing));
  return {};
}

Result<void> check_local_entries_in_scope(const std::vector<std::string>& entries, const fs::path& package_folder,
                                          const std::vector<fs::path>& roots) {
  std::vector<std::string> outside;
  for (const std::string& entry : entries) {
    if (is_web_entry(entry)) continue;
    if (!entry_in_scope(entry, package_folder, roots)) outside.push_back(entry);
  }
  if (!outside.empty()) {
    return fail("rough-cut.ffconcat references files outside the workspace: " + join_entries(outside));
  }
  return {};
}

Result<void> check_entries_are_local_files(const std::vector<std::string>& entries) {
  std::vector<std::string> refused;
  for (const std::string& entry : entries) {
    if (is_web_entry(entry)) continue;
    if (names_a_protocol(entry) || has_control_char(entry)) refused.push_back(entry + " (not a local file)");
  }
  if (!refused.empty()) return fail("rough-cut.ffconcat references refused addresses: " + join_entries(refused));
  return {};
}

Result<Json> run_ffmpeg_concat(const state::AppHandle& app, AppState& state, const fs::path& program,
                               const fs::path& working_folder, const fs::path& concat_path,
                               const fs::path& output_path, const std::vector<std::string>& read_paths,
                               std::chrono::milliseconds time_limit) {
  // "-safe 0" lets the list name clips by absolute path; the confinement shows ffmpeg
  // only the clips it was handed, and the protocol list keeps the list and every clip
  // (and whatever a clip names in turn) to local files. Without "-xerror" a clip that
  // cannot be opened at its turn ends the input early and the shorter cut counts as a
  // success. Only errors are written, so a failure's first lines say what failed
  // rather than ffmpeg's banner and the streams it read.
  const std::vector<std::string> args = {"-y",    "-loglevel", "error",  "-xerror", "-protocol_whitelist",
                                         std::string(kRoughCutProtocols), "-safe", "0", "-f", "concat", "-i",
                                         concat_path.string(), "-c", "copy", output_path.string()};
  auto request = ffmpeg_runtime::ffmpeg_cli_request(program.string(), std::nullopt, "kestrix-rough-cut",
                                                    working_folder, output_path, args, time_limit);
  if (request.confinement) {
    request.confinement->read_paths.insert(request.confinement->read_paths.end(), read_paths.begin(),
                                           read_paths.end());
  }
  const auto failed = [](std::string_view reason) {
    return fail("ffmpeg rough cut render failed: " + std::string(take_chars(trim_text(reason), kFfmpegErrorChars)));
  };
  // A foreground run: it has ended when the executor answers.
  auto executed = cli_runtime::executor::execute_cli_command(app, state, std::move(request));
  if (!executed) return failed(executed.error().message());
  auto snapshot = cli_runtime::process_store::load_cli_execution_snapshot(state, executed->id, kRoughCutLogTailChars);
  if (!snapshot) return failed(snapshot.error().message());
  if (!*snapshot) return failed("cli execution not found after completion: " + executed->id);
  const cli::CliExecutionSnapshot& run = **snapshot;
  if (run.execution.status != cli::CliExecutionStatus::completed ||
      run.execution.verification_status == cli::CliVerificationStatus::failed) {
    // ffmpeg's own error output says why it failed, where the run's checks only say that
    // it did; a run stopped at its time limit says so instead.
    const Json* metadata = run.execution.metadata ? &*run.execution.metadata : nullptr;
    const Json* timed_out = json_member(metadata, "timedOut");
    const bool stopped = timed_out != nullptr && *timed_out == true;
    const std::string_view errors = trim_text(run.stderr_tail);
    if (stopped || errors.empty() || run.execution.status == cli::CliExecutionStatus::cancelled) {
      return failed(cli_runtime::executor::execution_failure_summary(run));
    }
    return failed(errors);
  }
  return Json{{"status", 0}, {"stdout", run.stdout_tail}, {"stderr", run.stderr_tail}};
}

Result<Json> record_kestrix_rough_cut_in_store(AppState& state, std::string_view project_id,
                                               const fs::path& output_path, const fs::path& package_path,
                                               const fs::path& concat_path, const std::vector<std::string>& entries,
                                               std::uint64_t size_bytes, const Json& ffmpeg) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    runtime_records::KestrixProjectRecord* project = find_kestrix_project(store, project_id);
    if (!project) return fail("Kestrix project not found");
    const std::string now = now_iso();
    const Json render = {{"path", output_path.string()},
                         {"packagePath", package_path.string()},
                         {"concatPath", concat_path.string()},
                         {"inputCount", entries.size()},
                         {"sizeBytes", size_bytes},
                         {"createdAt", now},
                         {"renderer", "ffmpeg.concat.copy"}};
    Json metadata = project_metadata_object(project->metadata).value_or(Json::object());
    Json renders = Json::array();
    if (const Json* existing = json_member(&metadata, "mediaPlanRenders"); existing && existing->is_array()) {
      renders = *existing;
    }
    renders.push_back(render);
    metadata["mediaPlanRenders"] = std::move(renders);
    project->artifacts.push_back(Json{{"artifactType", "kestrix-rough-cut"},
                                      {"title", "Kestrix Rough Cut"},
                                      {"path", output_path.string()},
                                      {"payload", render},
                                      {"createdAt", now}});
    project->metadata = std::move(metadata);
    project->updated_at = now;
    return Json{{"success", true},
                {"project", write_record_value(*project)},
                {"path", output_path.string()},
                {"packagePath", package_path.string()},
                {"inputCount", entries.size()},
                {"sizeBytes", size_bytes},
                {"ffmpeg", ffmpeg}};
  });
}

Result<Json> render_kestrix_rough_cut(const state::AppHandle& app, AppState& state,
                                     const KestrixProjectRequest& request) {
  auto exported = export_kestrix_media_plan(state, request);
  if (!exported) return fail(exported.error());
  const std::string package_text = text_member(*exported, "packagePath");
  if (package_text.empty()) return fail("media plan packagePath missing");
  const std::string concat_text = text_member(*exported, "concatPath");
  if (concat_text.empty()) return fail("media plan concatPath missing");
  const fs::path package_folder(package_text);
  const fs::path concat_path(concat_text);
  const fs::path output_path = package_folder / "rough-cut.mp4";

  auto ffmpeg = ffmpeg_runtime::resolve_media_binary(&app, "ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error());
  auto list = read_list(concat_path);
  if (!list) return fail(list.error());
  const std::vector<std::string> entries = ffconcat_file_entries(*list);
  if (entries.empty()) return fail("rough-cut.ffconcat has no media file entries");
  auto roots = manuscripts::scene::scene_media_roots(state);
  if (!roots) return fail(roots.error());
  if (auto scoped = check_local_entries_in_scope(entries, package_folder, *roots); !scoped) {
    return fail(scoped.error());
  }
  if (auto present = check_local_entries_exist(entries, package_folder); !present) return fail(present.error());
  if (auto allowed = check_entries_are_local_files(entries); !allowed) return fail(allowed.error());

  // Web clips are fetched here, through the checked download, and ffmpeg is handed a
  // list of local files only.
  RenderWorkFolder work;
  std::vector<ConcatItem> local_items = ffconcat_items(*list);
  const std::vector<std::string> sources = configured_media_sources(state);
  for (std::size_t index = 0; index < local_items.size(); ++index) {
    ConcatItem& item = local_items[index];
    if (!is_web_entry(item.path)) {
      // ffmpeg is handed the place the links lead to, which is what it is shown.
      auto real = entry_in_scope(item.path, package_folder, *roots);
      if (!real) return fail("rough-cut.ffconcat references files outside the workspace: " + entries[index]);
      item.path = real->string();
      continue;
    }
    auto folder = work.path_in(package_folder);
    if (!folder) return fail(folder.error());
    const http_utils::DownloadFile file{*folder / fmt::format("clip-{:03}{}", index + 1, web_entry_extension(item.path))};
    http_utils::CheckedDownloadRequest request;
    request.url = item.path;
    request.kind = http_utils::MediaDownloadKind::Video;
    request.trusted_source = trusted_source_for(item.path, sources);
    request.max_time_secs = kRoughCutDownloadSecs;
    request.file = &file;
    auto fetched = http_utils::checked_media_download(request);
    if (fetched && (fetched->status < 200 || fetched->status > 299)) {
      fetched = fail(fmt::format("HTTP {}", fetched->status));
    }
    if (fetched && !fetched->file) fetched = fail("no file was written");
    if (!fetched) {
      return fail(fmt::format("rough-cut.ffconcat entry could not be fetched: {} ({})", item.path, fetched.error()));
    }
    item.path = fetched->file->string();
  }
  // A clip that is a playlist or another concat list would lead ffmpeg to files the list
  // never named.
  std::vector<std::string> unusable;
  for (std::size_t index = 0; index < local_items.size(); ++index) {
    if (auto reason = local_clip_refusal(local_items[index].path)) {
      unusable.push_back(entries[index] + " (" + *reason + ")");
    }
  }
  if (!unusable.empty()) {
    return fail("rough-cut.ffconcat references playlists or non-media files: " + join_entries(unusable));
  }
  auto folder = work.path_in(package_folder);
  if (!folder) return fail(folder.error());
  const fs::path local_list = *folder / "rough-cut.ffconcat";
  {
    std::ofstream out(local_list, std::ios::binary | std::ios::trunc);
    out << build_ffconcat(local_items);
    if (!out.flush()) return fail(last_os_error());
  }

  std::vector<std::string> clips;
  for (const ConcatItem& item : local_items) clips.push_back(item.path);
  // ffmpeg writes into the work folder; only a finished cut replaces the last one (or
  // whatever else is found under its name), so a failed run leaves nothing half made.
  const fs::path draft = *folder / output_path.filename();
  auto joined = run_ffmpeg_concat(app, state, *ffmpeg, package_folder, local_list, draft, clips);
  if (!joined) return fail(joined.error());
  std::error_code moved;
  fs::rename(draft, output_path, moved);
  if (moved) return fail(os_error(moved));
  std::error_code error;
  const std::uintmax_t size = fs::file_size(output_path, error);
  return record_kestrix_rough_cut_in_store(state, request.project_id, output_path, package_folder, concat_path, entries,
                                           error ? 0 : static_cast<std::uint64_t>(size), *joined);
}

}  // namespace vantor::kestrix
