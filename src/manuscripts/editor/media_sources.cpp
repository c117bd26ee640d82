#include "manuscripts/editor/media_sources.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "platform/fd_write.h"
#include "state/app_state.h"
#include "workspace/local_paths.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr long kMaxRedirects = 10;
constexpr int kNameAttempts = 16;

// The extension of the source's last non-empty path piece, as written (a query stays
// attached); none when the piece has no dot but a leading one.
std::optional<std::string> source_extension(std::string_view source) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find('/', start);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view piece = source.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

// A file descriptor closed when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Where a project's local media may lie: its package folder, the workspace and the
// workspace's media folder, each as it really is on disk.
std::vector<fs::path> media_source_roots(AppState& state, const fs::path& base_folder) {
  std::vector<fs::path> roots;
  const auto add = [&roots](const fs::path& folder) {
    if (auto real = workspace::resolve_path_physically(folder)) roots.push_back(std::move(*real));
  };
  add(base_folder);
  if (auto workspace = workspace::workspace_root(state)) add(*workspace);
  if (auto media = workspace::media_root(state)) add(*media);
  return roots;
}

}  // namespace

Result<fs::path> download_media_source_into(std::string_view url, const fs::path& folder,
                                            const MediaSourceDownloadLimits& limits) {
  std::string extension = source_extension(url).value_or("");
  if (is_blank(extension)) extension = "media";

  OwnedFd file;
  fs::path target;
  for (int attempt = 0; attempt < kNameAttempts && file.fd < 0; ++attempt) {
    target = folder / fmt::format("subtitle-source-{}.{}", unique_ms(), extension);
    file.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file.fd < 0 && errno != EEXIST) return fail(last_os_error());
  }
  if (file.fd < 0) return fail(os_error(std::make_error_code(std::errc::file_exists)));

  std::uint64_t received = 0;
  bool too_large = false;
  std::string write_error;
  http_utils::curl::ExchangeRequest request;
  request.method = "GET";
  request.url = url;
  request.follow_redirects = true;
  request.max_redirects = kMaxRedirects;
  request.web_protocols_only = true;
  request.max_time_secs = limits.timeout_secs;
  request.on_body_chunk = [&](std::string_view chunk) {
    if (received + chunk.size() > limits.max_bytes) {
      too_large = true;
      return false;
    }
    received += chunk.size();
    if (auto written = platform::write_all_to_fd(file.fd, chunk); !written) {
      write_error = written.error().message();
      return false;
    }
    return true;
  };
  const http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);

  std::optional<std::string> failure;
  if (too_large) {
    failure = fmt::format("素材文件超过 {} 字节上限", limits.max_bytes);
  } else if (!write_error.empty()) {
    failure = write_error;
  } else if (!result.ok()) {
    failure = result.error;
  } else if (result.status < 200 || result.status >= 300) {
    // An error page is no media: handing it on would report a failed download as a
    // transcript of nothing.
    failure = fmt::format("素材下载失败: HTTP {}", result.status);
  } else if (::close(file.fd) != 0) {
    file.fd = -1;
    failure = last_io_error_text();
  } else {
    file.fd = -1;
  }
  if (failure) {
    std::error_code ignored;
    fs::remove(target, ignored);
    return fail(std::move(*failure));
  }
  return target;
}

Result<ResolvedMediaSource> resolve_project_media_source_path(AppState& state, const fs::path& base_folder,
                                                              std::string_view source) {
  const std::string_view trimmed = trim_text(source);
  if (trimmed.empty()) return fail("当前片段缺少素材路径");

  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    auto store_folder = workspace::store_root(state);
    if (!store_folder) return fail(std::move(store_folder.error()));
    const fs::path temporary_folder = *store_folder / "tmp";
    std::error_code error;
    fs::create_directories(temporary_folder, error);
    if (error) return fail(os_error(error));
    auto downloaded = download_media_source_into(trimmed, temporary_folder);
    if (!downloaded) return fail(std::move(downloaded.error()));
    return ResolvedMediaSource{std::move(*downloaded), true};
  }

  const std::optional<std::string> local = workspace::resolve_local_path(trimmed);
  // An asset address that names no path would otherwise find the package folder.
  if (!local || local->empty()) return fail("当前片段的素材路径不可解析");
  const fs::path path(*local);

  std::vector<fs::path> candidates;
  if (path.is_absolute()) {
    candidates.push_back(path);
  } else {
    candidates.push_back(path);
    candidates.push_back(base_folder / path);
    if (auto media = workspace::media_root(state)) candidates.push_back(*media / path);
    if (auto workspace = workspace::workspace_root(state)) candidates.push_back(*workspace / path);
  }
  // The source comes from a project document, which a copied package, an import or the
  // model may have written: only a regular file where the creator's media lives is read,
  // once every link and ".." is followed, so no document can send a key or a system file
  // to the speech service. The real path is what the caller reads.
  const std::vector<fs::path> roots = media_source_roots(state, base_folder);
  bool outside = false;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    const std::optional<fs::path> real = workspace::resolve_path_physically(candidate);
    if (!real || !workspace::path_is_within_any(*real, roots)) {
      outside = true;
      continue;
    }
    if (fs::is_regular_file(*real, error)) return ResolvedMediaSource{*real, false};
  }
  if (outside) return fail(fmt::format("素材文件必须位于工作区内: {}", trimmed));
  return fail(fmt::format("找不到素材文件: {}", trimmed));
}

Result<std::optional<std::string>> normalize_video_project_asset_kind(std::optional<std::string_view> kind) {
  if (!kind || is_blank(*kind)) return std::optional<std::string>();
  const std::string folded = ascii_lower(trim_text(*kind));
  static constexpr std::array<std::string_view, 6> kKinds = {"reference-image", "voice-reference", "keyframe",
                                                             "clip",            "output",          "other"};
  for (std::string_view known : kKinds) {
    if (folded == known) return std::optional<std::string>(folded);
  }
  return fail("kind must be one of reference-image, voice-reference, keyframe, clip, output, other");
}

}  // namespace vantor::manuscripts
