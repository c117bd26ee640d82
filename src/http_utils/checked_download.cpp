#include "http_utils/checked_download.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "http_utils/address_policy.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/web_url.h"
#include "platform/fd_write.h"

namespace vantor::http_utils {

namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> checked_body_file_counter{0};

// When this process began downloading, near enough: set while the program loads.
const fs::file_time_type checked_process_start = fs::file_time_type::clock::now();

// The process id in a name this program gives its temporary download files,
// ".<target name>.<pid>-<n>.part"; none for any other name.
std::optional<long> checked_part_file_pid(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".part")) return std::nullopt;
  name.remove_suffix(5);
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view counter = name.substr(dash + 1);
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(counter) || !digits(pid)) return std::nullopt;
  long value = 0;
  if (std::from_chars(pid.data(), pid.data() + pid.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

// A download cut short by a kill never removes its temporary file, and nothing else
// would: before this process first downloads into a folder, the temporary files there
// that an earlier run left are removed. Only this program's names count, only files
// older than this process, and only when their process is gone, so a download another
// running copy of the program makes is never touched. Failures are left alone.
void remove_stale_part_files(const fs::path& folder) {
  static std::mutex mutex;
  static std::set<fs::path> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const auto pid = checked_part_file_pid(it->path().filename().string());
    if (!pid || *pid == ::getpid()) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    const auto modified = it->last_write_time(ignored);
    if (ignored || modified >= checked_process_start) continue;
    if (*pid > 0 && ::kill(static_cast<pid_t>(*pid), 0) == 0) continue;
    if (*pid > 0 && errno == EPERM) continue;
    fs::remove(it->path(), ignored);
  }
}

// The temporary sibling a body streams into; removed unless it was placed.
class CheckedBodyFile {
 public:
  CheckedBodyFile() = default;
  CheckedBodyFile(const CheckedBodyFile&) = delete;
  CheckedBodyFile& operator=(const CheckedBodyFile&) = delete;
  ~CheckedBodyFile() { discard(); }

  bool is_open() const { return fd_ >= 0; }

  Result<void> open(const fs::path& target) {
    discard();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    remove_stale_part_files(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
      fs::path temporary = folder / fmt::format(".{}.{}-{}.part", target.filename().string(), ::getpid(),
                                                checked_body_file_counter.fetch_add(1) + 1);
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(temporary);
        return {};
      }
      if (errno != EEXIST) return fail(last_os_error());
    }
    return fail(os_error(std::make_error_code(std::errc::file_exists)));
  }

  Result<void> write(std::string_view bytes) { return platform::write_all_to_fd(fd_, bytes); }

  // Syncs and closes the file, then renames it over the target or hands it to `place`.
  Result<fs::path> finish(const DownloadFile& file) {
    if (::fdatasync(fd_) != 0) return fail(last_os_error());
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(last_os_error());
    fs::path placed;
    if (file.place) {
      auto moved = file.place(path_);
      if (!moved) return fail(moved.error());
      placed = std::move(*moved);
    } else {
      if (::rename(path_.c_str(), file.target.c_str()) != 0) return fail(last_os_error());
      placed = file.target;
    }
    path_.clear();
    // The new name is made durable too; a folder that cannot be synced does not undo it.
    const fs::path folder = placed.has_parent_path() ? placed.parent_path() : fs::path(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    return placed;
  }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

// The bytes an ID3v2 tag at the start takes (header, body and footer); 0 without one.
std::size_t checked_id3_length(std::string_view head) {
  if (head.size() < 10 || !head.starts_with("ID3")) return 0;
  std::size_t length = 0;
  for (int i = 6; i < 10; ++i) {
    const auto byte = static_cast<unsigned char>(head[static_cast<std::size_t>(i)]);
    if (byte & 0x80) return 0;
    length = (length << 7) | byte;
  }
  const bool footer = (static_cast<unsigned char>(head[5]) & 0x10) != 0;
  return 10 + length + (footer ? 10 : 0);
}

// The host as an address literal would be parsed: IPv6 without its brackets.
std::string checked_bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

// The host of the user's own configured source, normalised as addresses are; none when
// there is none or it does not parse.
std::optional<std::string> checked_trusted_host(std::string_view source) {
  if (is_blank(source)) return std::nullopt;
  auto parsed = parse_web_url(trim_text(source));
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return *parsed->host;
}

Result<std::vector<IpAddress>> checked_resolve_addresses(const std::string& host) {
  if (auto literal = parse_ip_address(host)) return std::vector<IpAddress>{*literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) return fail(fmt::format("无法解析媒体地址的主机 {}：{}", host, ::gai_strerror(code)));
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    auto address = socket_address(entry->ai_addr);
    if (address && std::find(addresses.begin(), addresses.end(), address->first) == addresses.end()) {
      addresses.push_back(address->first);
    }
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return fail(fmt::format("无法解析媒体地址的主机 {}", host));
  return addresses;
}

std::string checked_refused_text(std::string_view host) {
  return fmt::format("媒体地址指向本机或内网地址，已拒绝：{}", host);
}

// The value of the last "Location" header of one answer's header lines; empty if none.
std::string checked_location_of(std::string_view headers) {
  std::string location;
  while (!headers.empty()) {
    const auto newline = headers.find('\n');
    std::string_view line = headers.substr(0, newline);
    headers = newline == std::string_view::npos ? std::string_view() : headers.substr(newline + 1);
    if (starts_with_ignore_ascii_case(line, "location:")) location = std::string(trim_text(line.substr(9)));
  }
  return location;
}

bool checked_is_playlist_type(std::string_view headers) {
  const std::string lowered = ascii_lower(headers);
  for (std::string_view type : {"mpegurl", "application/dash+xml", "application/vnd.ms-sstr+xml"}) {
    for (std::size_t at = lowered.find("content-type:"); at != std::string::npos;
         at = lowered.find("content-type:", at + 1)) {
      const std::size_t end = lowered.find('\n', at);
      if (lowered.substr(at, end == std::string::npos ? std::string::npos : end - at).find(type) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

// The checked addresses of one address of a chain: http or https only, and a host on
// this machine or the private network only when it is the user's own configured source.
Result<std::vector<IpAddress>> checked_hop_addresses(const WebUrl& current, const std::optional<std::string>& trusted) {
  const std::string href = current.href();
  if (current.scheme != "http" && current.scheme != "https") {
    return fail(fmt::format("媒体地址只接受 http 或 https：{}", href));
  }
  if (!current.host || current.host->empty()) return fail(fmt::format("无效媒体地址：{}", href));
  const std::string& host = *current.host;
  const std::string bare = checked_bare_host(host);
  const bool own_source = trusted && *trusted == host;
  if (!own_source && is_local_host_name(bare)) return fail(checked_refused_text(host));

  auto addresses = checked_resolve_addresses(bare);
  if (!addresses) return fail(addresses.error());
  // One refused address refuses the host: a name that answers with a public and a
  // local address is not to be trusted with either.
  if (!own_source && std::any_of(addresses->begin(), addresses->end(), is_blocked_ip)) {
    return fail(checked_refused_text(host));
  }
  return addresses;
}

}  // namespace

Result<void> check_media_address(std::string_view url, std::string_view trusted_source) {
  auto parsed = parse_web_url(trim_text(url));
  if (!parsed) return fail(fmt::format("无效媒体地址：{}", url));
  auto addresses = checked_hop_addresses(*parsed, checked_trusted_host(trusted_source));
  if (!addresses) return fail(addresses.error());
  return {};
}

bool media_head_is_playlist(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  if (const std::size_t tag = checked_id3_length(head); tag > 0) {
    head = tag < head.size() ? head.substr(tag) : std::string_view();
  }
  const std::size_t text = head.find_first_not_of(" \t\r\n\f\v");
  const std::string_view start = text == std::string_view::npos ? std::string_view() : head.substr(text);
  if (start.starts_with("#EXTM3U") || start.starts_with("ffconcat version")) return true;
  const std::string lowered = ascii_lower(head.substr(0, head.find('\0')));
  return lowered.find("<mpd") != std::string::npos;
}

std::uint64_t media_download_cap(MediaDownloadKind kind) {
  switch (kind) {
    case MediaDownloadKind::Image:
      return kMaxImageDownloadBytes;
    case MediaDownloadKind::Audio:
      return kMaxAudioDownloadBytes;
    case MediaDownloadKind::Video:
      return kMaxVideoDownloadBytes;
  }
  return kMaxImageDownloadBytes;
}

Result<CheckedDownload> checked_media_download(const CheckedDownloadRequest& request) {
  const std::uint64_t cap = media_download_cap(request.kind);
  const std::optional<std::string> trusted = checked_trusted_host(request.trusted_source);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::uint64_t>(request.max_time_secs, 1));

  auto current = parse_web_url(trim_text(request.url));
  if (!current) return fail(fmt::format("无效媒体地址：{}", request.url));
  for (int hop = 0; hop <= request.max_redirects; ++hop) {
    auto addresses = checked_hop_addresses(*current, trusted);
    if (!addresses) return fail(addresses.error());
    const std::string href = current->href();
    const std::string& host = *current->host;

    const std::uint16_t port = current->port_or_default();
    CheckedDownload answer;
    answer.final_url = href;
    bool too_large = false;
    bool playlist = false;
    std::uint64_t received = 0;
    std::string head;  // the first kMediaHeadBytes of the body
    CheckedBodyFile body_file;
    std::optional<std::string> file_error;
    curl::ExchangeResult result;
    // The checked addresses are tried in the resolver's order, as a plain connection
    // would, so a host whose first address has no route still answers on the next one.
    for (std::size_t index = 0; index < addresses->size(); ++index) {
      const IpAddress pinned = (*addresses)[index];
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(fmt::format("媒体下载超时：{}", href));
      curl::ExchangeRequest exchange;
      exchange.method = "GET";
      exchange.url = href;
      exchange.web_protocols_only = true;
      exchange.no_proxy = true;
      exchange.max_time_secs = static_cast<std::uint64_t>(left.count());
      exchange.connect_timeout_secs = request.connect_timeout_secs;
      const std::string target = pinned.v6 ? "[" + pinned.text() + "]" : pinned.text();
      exchange.connect_to.push_back(fmt::format("{}:{}:{}:{}", host, port, target, port));
      exchange.allow_connect = [&pinned, port](const sockaddr* peer) {
        const auto seen = socket_address(peer);
        return seen && seen->first == pinned && seen->second == port;
      };
      answer.body.clear();
      head.clear();
      received = 0;
      body_file.discard();
      exchange.on_body_chunk = [&](std::string_view chunk) {
        if (head.size() < kMediaHeadBytes) {
          head.append(chunk.substr(0, kMediaHeadBytes - head.size()));
          if (media_head_is_playlist(head)) {
            playlist = true;
            return false;
          }
        }
        if (received + chunk.size() > cap) {
          too_large = true;
          return false;
        }
        received += chunk.size();
        if (request.file == nullptr) {
          answer.body.append(chunk);
          return true;
        }
        if (!body_file.is_open()) {
          if (auto opened = body_file.open(request.file->target); !opened) {
            file_error = opened.error().message();
            return false;
          }
        }
        if (auto written = body_file.write(chunk); !written) {
          file_error = written.error().message();
          return false;
        }
        return true;
      };
      result = curl::perform_exchange(exchange);
      if (result.code != CURLE_COULDNT_CONNECT || index + 1 == addresses->size()) break;
    }
    if (too_large) return fail(fmt::format("媒体下载超过 {} MB 上限，已中止：{}", cap >> 20, href));
    if (playlist || (result.status >= 200 && result.status < 300 && checked_is_playlist_type(result.headers))) {
      return fail(fmt::format("媒体地址指向播放列表，已拒绝：{}", href));
    }
    if (file_error) return fail(fmt::format("媒体下载无法写入文件：{}：{}", *file_error, href));
    if (!result.ok()) return fail(std::move(result.error));
    answer.status = result.status;
    answer.headers = std::move(result.headers);
    if (request.file != nullptr) {
      if (answer.status >= 200 && answer.status < 300) {
        // An empty body still makes a (empty) file.
        if (!body_file.is_open()) {
          if (auto opened = body_file.open(request.file->target); !opened) {
            return fail(fmt::format("媒体下载无法写入文件：{}：{}", opened.error(), href));
          }
        }
        auto placed = body_file.finish(*request.file);
        if (!placed) return fail(fmt::format("媒体下载无法写入文件：{}：{}", placed.error(), href));
        answer.file = std::move(*placed);
        return answer;
      }
      body_file.discard();
      answer.body = std::move(head);
    }
    if (answer.status >= 300 && answer.status < 400) {
      const std::string location = checked_location_of(answer.headers);
      if (!location.empty()) {
        auto next = parse_web_url(location, &*current);
        if (!next) return fail(fmt::format("无效媒体地址：{}", location));
        current = std::move(next);
        continue;
      }
    }
    return answer;
  }
  return fail(fmt::format("媒体地址重定向次数过多：{}", request.url));
}

}  // namespace vantor::http_utils
