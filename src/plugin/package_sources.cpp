#include "plugin/package_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "plugin/manifest.h"
#include "http_utils/curl_exchange.h"
#include "platform/fd_write.h"
#include "voice_service/voice_http.h"
#include "http_utils/error_details.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;


struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

// An entry name that stays inside the folder it is unpacked into.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.starts_with('/')) return false;
  return relative_text_stays_inside(name);
}

bool is_link_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool is_repo_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string archive_too_large_text(const PluginArchiveLimits& limits) {
  if (limits.max_unpacked_bytes % (1024 * 1024) == 0) {
    return fmt::format("plugin archive unpacks to more than {} MiB", limits.max_unpacked_bytes / (1024 * 1024));
  }
  return fmt::format("plugin archive unpacks to more than {} bytes", limits.max_unpacked_bytes);
}

// Copies one regular file with its permission bits. The system's own error is answered:
// a copy cut short by a full disk says so, where the library's copy calls it an
// input/output error.
Result<void> copy_plugin_file(const fs::path& source, const fs::path& target) {
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return fail(last_os_error());
  struct stat status {};
  if (::fstat(from, &status) != 0) {
    std::string error = last_io_error_text();
    ::close(from);
    return fail(std::move(error));
  }
  const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777);
  if (to < 0) {
    std::string error = last_io_error_text();
    ::close(from);
    return fail(std::move(error));
  }
  Result<void> copied;
  std::vector<char> block(64 * 1024);
  while (copied) {
    const ssize_t read = ::read(from, block.data(), block.size());
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) copied = fail(last_os_error());
    if (read <= 0) break;
    copied = platform::write_all_to_fd(to, std::string_view(block.data(), static_cast<std::size_t>(read)));
  }
  ::close(from);
  if (::close(to) != 0 && copied) copied = fail(last_os_error());
  return copied;
}

}  // namespace

std::string plugin_body_too_large_text(std::uint64_t max_bytes) {
  if (max_bytes % (1024 * 1024) == 0) {
    return fmt::format("response is larger than {} MiB", max_bytes / (1024 * 1024));
  }
  return fmt::format("response is larger than {} bytes", max_bytes);
}

Result<void> copy_plugin_dir_secure(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(os_error(error));
  fs::directory_iterator entries(source, error);
  if (error) return fail(os_error(error));
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail(os_error(error));
    const fs::path& path = it->path();
    fs::file_status status = it->symlink_status(error);
    if (error) return fail(os_error(error, "failed to inspect plugin source: "));
    fs::path target = destination / path.filename();
    if (fs::is_symlink(status)) return fail("plugin packages must not contain symlinks: " + path.string());
    if (fs::is_directory(status)) {
      if (auto copied = copy_plugin_dir_secure(path, target); !copied) return copied;
    } else if (fs::is_regular_file(status)) {
      if (auto copied = copy_plugin_file(path, target); !copied) return copied;
    }
  }
  if (error) return fail(os_error(error));
  return {};
}

Result<fs::path> extract_plugin_archive(const fs::path& archive_path, const fs::path& staging,
                                        const PluginArchiveLimits& limits) {
  {
    std::ifstream probe(archive_path, std::ios::binary);
    if (!probe) return fail(last_os_error());
  }
  int open_error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  fs::path extracted = staging / "extracted";
  std::error_code error;
  fs::create_directories(extracted, error);
  if (error) return fail(os_error(error));

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(zip_error_text(archive.get()));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return fail(fmt::format("plugin archive has more than {} entries", limits.max_entries));
  }

  std::uint64_t unpacked = 0;
  std::vector<char> block(64 * 1024);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0) {
      return fail(zip_error_text(archive.get()));
    }
    std::string name = stat.name != nullptr ? stat.name : "";
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return fail(zip_error_text(archive.get()));
    if (!is_safe_entry_name(name)) return fail("archive contains an unsafe path: " + name);
    if (is_link_entry(archive.get(), index)) return fail("plugin packages must not contain symlinks: " + name);
    // The declared size is checked first so a bomb is refused before it is written;
    // the bytes are counted again as they come, as the header may lie.
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limits.max_unpacked_bytes - unpacked) {
      return fail(archive_too_large_text(limits));
    }
    fs::path target = extracted / name;
    if (name.ends_with('/')) {
      fs::create_directories(target, error);
      if (error) return fail(os_error(error));
      continue;
    }
    fs::create_directories(target.parent_path(), error);
    if (error) return fail(os_error(error));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail(last_os_error());
    while (true) {
      zip_int64_t read = zip_fread(entry.get(), block.data(), block.size());
      if (read < 0) return fail(zip_file_strerror(entry.get()));
      if (read == 0) break;
      unpacked += static_cast<std::uint64_t>(read);
      if (unpacked > limits.max_unpacked_bytes) return fail(archive_too_large_text(limits));
      out.write(block.data(), read);
      if (!out) return fail(last_os_error());
    }
    out.close();
    if (!out) return fail(last_os_error());
  }
  return resolve_plugin_source_root(extracted);
}

Result<fs::path> resolve_plugin_source_root(const fs::path& folder) {
  if (find_orvelt_plugin_manifest_path(folder)) return folder;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error));
  std::vector<fs::path> roots;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail(os_error(error));
    fs::file_status status = it->symlink_status(error);
    if (error) return fail(os_error(error));
    if (fs::is_directory(status) && find_orvelt_plugin_manifest_path(it->path())) roots.push_back(it->path());
  }
  if (error) return fail(os_error(error));
  if (roots.empty()) return fail("plugin source does not contain .vantor-plugin/plugin.json");
  if (roots.size() > 1) return fail("plugin archive contains multiple plugin roots");
  return roots.front();
}

Result<std::string> normalize_github_repo(std::string_view reference) {
  std::string_view text = trim_text(reference);
  while (text.starts_with(kGithubWebPrefix)) text.remove_prefix(kGithubWebPrefix.size());
  while (text.ends_with('/')) text.remove_suffix(1);
  while (text.ends_with(".git")) text.remove_suffix(4);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('/', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 2) return fail("plugin repo must use `owner/name`");
  for (std::string_view part : parts) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_repo_segment_char)) {
      return fail(fmt::format("invalid GitHub repo segment `{}`", part));
    }
  }
  return fmt::format("{}/{}", parts[0], parts[1]);
}

Result<PluginHttpClient> plugin_http_client() {
  http_utils::curl::ensure_global_init();
  PluginHttpClient client;
  client.user_agent = fmt::format("Orvelt/PluginMarketplace (+{}{})", kGithubWebPrefix, kPluginReleaseRepository);
  // Tests play the three hosts on one local HTTPS server and trust its certificate.
  if (const char* base = std::getenv("VANTOR_PLUGIN_MARKET_BASE"); base != nullptr && *base != '\0') {
    std::string root = base;
    if (!root.starts_with("https://")) return fail("VANTOR_PLUGIN_MARKET_BASE must be an https address");
    if (!root.ends_with('/')) root.push_back('/');
    client.raw_prefix = root + "raw/";
    client.web_prefix = root + "web/";
    client.api_prefix = root + "api/";
  }
  if (const char* ca_file = std::getenv("VANTOR_PLUGIN_MARKET_CA_FILE"); ca_file != nullptr && *ca_file != '\0') {
    client.ca_file = ca_file;
  }
  return client;
}

http_utils::curl::ExchangeResult plugin_http_get(const PluginHttpClient& client, std::string_view address,
                                                 std::function<bool(std::string_view)> on_chunk,
                                                 bool https_only) {
  http_utils::curl::ExchangeRequest request;
  request.method = "GET";
  request.url = address;
  request.headers = {"User-Agent: " + client.user_agent};
  request.max_time_secs = client.timeout_secs;
  request.follow_redirects = true;
  request.max_redirects = client.max_redirects;
  request.web_protocols_only = true;
  request.https_only = https_only;
  request.ca_file = client.ca_file;
  request.on_body_chunk = std::move(on_chunk);
  return http_utils::curl::perform_exchange(request);
}

Result<std::string> http_get_text(const PluginHttpClient& client, std::string_view address) {
  bool allowed = false;
  for (const std::string& prefix : {client.raw_prefix, client.web_prefix, client.api_prefix}) {
    if (!prefix.empty() && address.starts_with(prefix)) allowed = true;
  }
  if (!allowed) return fail("plugin marketplace request must use a GitHub HTTPS URL");

  std::string body;
  bool too_large = false;
  http_utils::curl::ExchangeResult result = plugin_http_get(client, address, [&](std::string_view chunk) {
    if (chunk.size() > client.max_body_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (too_large) {
    return fail(fmt::format("failed to read `{}`: {}", address, plugin_body_too_large_text(client.max_body_bytes)));
  }
  if (!result.ok()) return fail(fmt::format("failed to request `{}`: {}", address, result.error));
  if (result.status < 200 || result.status > 299) {
    return fail(http_utils::answer_error(
        fmt::format("request `{}` failed with HTTP {}", address, voice_service::http_status_text(result.status)),
        static_cast<std::uint16_t>(result.status)));
  }
  if (!is_valid_utf8(body)) {
    return fail(fmt::format("failed to read `{}`: stream did not contain valid UTF-8", address));
  }
  return body;
}

}  // namespace vantor::plugin
