/*
 * Finds the cover image named in a JSON value and turns an image reference into a local file path.
 * Data URLs are decoded and web images downloaded, and both are written as new files in the target
 * folder; a local reference is accepted only inside the workspace. A download resolves the host
 * itself, checks the addresses against the address policy and pins the connection to one of them,
 * again for each redirect. Failures come back as Result errors, and a file that could not be
 * written completely is unlinked.
 */
#include "http_utils/image_sources.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "http_utils/address_policy.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "workspace/local_paths.h"

namespace fs = std::filesystem;

namespace vantor::http_utils {

namespace {

// Bounds the search for a free name: if every attempt meets an existing file, write_new_image_file
// ends with a file_exists error instead of looping on.
constexpr int kImageNameAttempts = 64;
constexpr int kCurlCouldNotConnect = 7;  // libcurl's CURLE_COULDNT_CONNECT
constexpr std::array<std::string_view, 4> kCoverKeys = {"cover", "coverUrl", "thumbUrl", "imageSource"};
constexpr std::array<std::string_view, 4> kCoverImageKeys = {"url", "src", "path", "dataUrl"};

// Null stands for a value that is no object, a missing key and a member that is no string alike.
// Otherwise the pointer leads into value and is good only while value lives unchanged.
const std::string* cover_text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// The first of `keys` holding a text that is not blank, trimmed.
std::optional<std::string> first_cover_text(const Json& value, const std::array<std::string_view, 4>& keys) {
  for (std::string_view key : keys) {
    const std::string* text = cover_text_member(value, key);
    if (text != nullptr && !is_blank(*text)) return std::string(trim_text(*text));
  }
  return std::nullopt;
}

// Expects an IPv4 or IPv6 address, since any other family would be read as sockaddr_in6;
// resolve_image_host filters the families before calling. An empty result means the conversion
// failed.
std::string sockaddr_text(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const void* raw = address->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  if (::inet_ntop(address->sa_family, raw, text.data(), text.size()) == nullptr) return {};
  return text.data();
}

// Every address the host resolves to, as text; an error when it resolves to none.
Result<std::vector<std::string>> resolve_image_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type, and download_image
  // would try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) return fail(fmt::format("无法解析图片地址的主机 {}：{}", host, ::gai_strerror(code)));
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    std::string text = sockaddr_text(entry->ai_addr);
    if (!text.empty()) addresses.push_back(std::move(text));
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return fail(fmt::format("无法解析图片地址的主机 {}", host));
  return addresses;
}

// The "Location" of a redirect answer's last header block; empty when there is none.
std::string redirect_location(std::string_view headers) {
  std::string location;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    std::string_view line = headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Each match overwrites the one before, so the last Location wins when the headers hold
    // several blocks. The 9 is the length of "location:", and trimming also removes the carriage
    // return left before the line feed.
    if (starts_with_ignore_ascii_case(line, "location:")) location = std::string(trim_text(line.substr(9)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return location;
}

// One GET of an image: each hop's host is resolved and checked, and the connection goes
// to the checked address; redirects are followed by hand so that every hop is checked.
Result<std::string> download_image(std::string_view address, const ImageSourceLimits& limits) {
  std::string current(address);
  // The first request counts as hop 0, so max_redirects = 3 allows four requests.
  for (int hop = 0; hop <= limits.max_redirects; ++hop) {
    auto parsed = boost::urls::parse_uri(current);
    if (!parsed) return fail(fmt::format("无效图片地址：{}", current));
    const std::string scheme = ascii_lower(std::string(parsed->scheme()));
    if (scheme != "http" && scheme != "https") return fail(fmt::format("不支持的图片地址：{}", current));
    const std::string host = parsed->host_address();
    if (host.empty()) return fail(fmt::format("无效图片地址：{}", current));
    // The port is spelled out even when the URL leaves it to the scheme, because the connect_to
    // entry below names it on both sides.
    const std::string port = parsed->has_port() ? std::string(parsed->port()) : (scheme == "https" ? "443" : "80");

    auto addresses = resolve_image_host(host);
    if (!addresses) return fail(addresses.error());
    if (!limits.allow_private_hosts) {
      // One non-public address refuses the whole host, even if others are public, because the loop
      // below may connect to any address in the list.
      for (const std::string& resolved : *addresses) {
        if (!is_public_ip_address(resolved)) {
          return fail(fmt::format("图片地址指向本机或内网地址，已拒绝：{}", host));
        }
      }
    }
    std::string body;
    bool too_large = false;
    http_utils::curl::ExchangeResult result;
    // The checked addresses are tried in the resolver's order, as a plain connection
    // would: a host whose first address is unreachable (IPv6 without a route) still
    // answers on the next one.
    for (std::size_t index = 0; index < addresses->size(); ++index) {
      const std::string& target = (*addresses)[index];
      // An IPv6 address has colons of its own, so it is bracketed to keep it apart from the
      // colon-separated fields of the connect_to entry.
      const std::string target_host = target.find(':') != std::string::npos ? "[" + target + "]" : target;
      http_utils::curl::ExchangeRequest request;
      request.method = "GET";
      request.url = current;
      request.max_time_secs = limits.timeout_secs;
      // The entry reads host:port:target:port. Only the connection is redirected to the checked
      // address; the URL keeps its host name.
      request.connect_to.push_back(
          fmt::format("{}:{}:{}:{}", std::string(parsed->encoded_host()), port, target_host, port));
      // A proxy would resolve the name again and reach whatever it resolves to: the
      // connection goes to the checked address only.
      request.no_proxy = true;
      const auto pinned = http_utils::parse_ip_address(target);
      // Compares the peer the socket is about to reach with the address chosen for this attempt.
      // If either can't be parsed, the answer is no.
      request.allow_connect = [&pinned](const sockaddr* peer) {
        const auto seen = http_utils::socket_address(peer);
        return pinned && seen && seen->first == *pinned;
      };
      request.on_body_chunk = [&](std::string_view chunk) {
        // The size is tested before appending, so body never exceeds max_bytes. With a limit of 10
        // and 8 bytes held, a chunk of 2 is taken and a chunk of 3 is refused.
        if (body.size() + chunk.size() > limits.max_bytes) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      };
      result = http_utils::curl::perform_exchange(request);
      // Only a failed connection moves on to the next address; an HTTP answer or another error
      // ends the loop. The last address keeps its result whatever it is, and resolve_image_host
      // never returns an empty list, so result is always filled.
      if (result.code != kCurlCouldNotConnect || index + 1 == addresses->size()) break;
      body.clear();
    }
    // Tested before result.ok(), so that an oversized image is reported by its limit and not as a
    // general transfer error.
    if (too_large) return fail(fmt::format("图片超过 {} 字节上限", limits.max_bytes));
    if (!result.ok()) return fail(result.error);
    if (result.status >= 300 && result.status < 400) {
      std::string location = redirect_location(result.headers);
      if (location.empty()) return fail(fmt::format("图片下载失败：HTTP {}", result.status));
      boost::urls::url next;
      auto relative = boost::urls::parse_uri_reference(location);
      // A relative Location is resolved against the current URL: "/b.png" keeps scheme and host
      // and replaces the path. parsed is a view into current, so next must be finished before
      // current is overwritten below.
      if (!relative || !boost::urls::resolve(*parsed, *relative, next)) {
        return fail(fmt::format("无效图片地址：{}", location));
      }
      current = std::string(next.buffer());
      // The new address goes through the scheme, host and address checks from the start, with a
      // fresh body.
      continue;
    }
    if (result.status < 200 || result.status >= 300) return fail(fmt::format("图片下载失败：HTTP {}", result.status));
    return body;
  }
  return fail("图片地址重定向次数过多");
}

// rest is the data URL after "data:". Prefixes are compared, so parameters such as ";base64" need
// not be cut off first; an unlisted type gets "png".
std::string data_url_extension(std::string_view rest) {
  struct Known {
    std::string_view prefix;
    std::string_view extension;
  };
  static constexpr Known kKnown[] = {{"image/png", "png"},  {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},
                                     {"image/gif", "gif"},  {"image/bmp", "bmp"},  {"image/webp", "webp"},
                                     {"image/svg+xml", "svg"}};
  for (const Known& known : kKnown) {
    if (rest.starts_with(known.prefix)) return std::string(known.extension);
  }
  return "png";
}

// The extension of the address's last path segment, as the address spells it.
std::optional<std::string> address_extension(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::nullopt;
  // The parsed path leaves out query and fragment: "/a/photo.JPEG?w=200" gives ".JPEG" and finally
  // "jpg". Taking the encoded path keeps "%2F" as plain text, so no slash can enter the file name
  // through the extension.
  fs::path path(std::string(parsed->encoded_path()));
  std::string extension = path.filename().extension().string();
  std::string_view trimmed = trim_text(extension);
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  std::string lowered = ascii_lower(trimmed);
  return lowered == "jpeg" ? std::string("jpg") : lowered;
}

std::string sniffed_image_extension(std::string_view bytes) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  if (bytes.starts_with(kPng)) return "png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "gif";
  // WebP is a RIFF container with its type at offset 8, so "RIFF" alone is not enough, and 12
  // bytes must be present before both parts are compared.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  if (bytes.starts_with("BM")) return "bmp";
  // SVG is text and may begin with an XML declaration or a comment, so the tag is searched
  // anywhere, after the formats known by their first bytes.
  if (bytes.find("<svg") != std::string_view::npos) return "svg";
  return "png";
}

// Writes the bytes as a new file "image-<ms>.<ext>" in the folder; a name already taken
// (by another writer in the same millisecond) is never replaced.
Result<std::string> write_new_image_file(const fs::path& folder, std::string_view extension, std::string_view bytes) {
  for (int attempt = 0; attempt < kImageNameAttempts; ++attempt) {
    const fs::path candidate = folder / fmt::format("image-{}.{}", unique_ms(), extension);
    // O_EXCL makes the existence check and the creation one step, so two writers can't both get
    // the name. EEXIST leads to another name; other errors end the search.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(last_os_error());
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (step < 0) {
        if (errno == EINTR) continue;
        // The error text is taken before close and unlink, which may change errno.
        std::string error = last_io_error_text();
        ::close(fd);
        ::unlink(candidate.c_str());
        return fail(std::move(error));
      }
      // write may take fewer bytes than asked, so the loop goes on from the count reached.
      written += static_cast<std::size_t>(step);
    }
    // A delayed write error may show only at close, so a failure here also removes the file.
    if (::close(fd) != 0) {
      std::string error = last_io_error_text();
      ::unlink(candidate.c_str());
      return fail(std::move(error));
    }
    return candidate.string();
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

// The existing local file the reference names, links resolved, when it lies inside the
// workspace; absent otherwise.
std::optional<fs::path> local_image_in_workspace(std::string_view reference, const fs::path& workspace_root) {
  if (workspace_root.empty()) return std::nullopt;
  auto local = workspace::resolve_local_path(reference);
  if (!local) return std::nullopt;
  std::error_code error;
  // canonical needs an existing file and resolves links and "..", so a link inside the workspace
  // that leads outside is judged by its target.
  fs::path resolved = fs::canonical(fs::path(*local), error);
  if (error) return std::nullopt;
  fs::path root = fs::canonical(workspace_root, error);
  if (error) return std::nullopt;
  // Compares whole path components. With root "/work/a", the file "/work/ab/x.png" differs at
  // "ab", whereas a plain string prefix test would accept it.
  auto mismatch = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (mismatch.first != root.end()) return std::nullopt;
  return resolved;
}

}  // namespace

// Looks at the top-level cover keys, then the same keys under "metadata", then the first entry of
// metadata.images; later images are not tried.
std::optional<std::string> extract_cover_source(const Json& value) {
  if (auto found = first_cover_text(value, kCoverKeys)) return found;
  if (!value.is_object()) return std::nullopt;
  auto metadata = value.find("metadata");
  if (metadata == value.end()) return std::nullopt;
  if (auto found = first_cover_text(*metadata, kCoverKeys)) return found;
  if (!metadata->is_object()) return std::nullopt;
  auto images = metadata->find("images");
  if (images == metadata->end() || !images->is_array() || images->empty()) return std::nullopt;
  const Json& first = images->front();
  // Returned as it stands, without the trimming and blank test of first_cover_text;
  // materialize_image_source trims its input itself.
  if (first.is_string()) return first.get<std::string>();
  if (first.is_object()) return first_cover_text(first, kCoverImageKeys);
  return std::nullopt;
}

Result<std::string> materialize_image_source(std::string_view source, const fs::path& target_folder,
                                             const ImageSourceLimits& limits) {
  std::error_code error;
  fs::create_directories(target_folder, error);
  if (error) return fail(os_error(error));
  std::string_view trimmed = trim_text(source);

  if (trimmed.starts_with("data:")) {
    std::string_view rest = trimmed.substr(5);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return fail(std::string(kInvalidDataUrl));
    auto bytes = http_utils::decode_base64_bytes(rest.substr(comma + 1));
    if (!bytes) return fail(bytes.error());
    return write_new_image_file(target_folder, data_url_extension(rest), *bytes);
  }
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    auto bytes = download_image(trimmed, limits);
    if (!bytes) return fail(bytes.error());
    // The extension in the original address, not in a redirect's target, comes first; the bytes
    // decide only when the address has none.
    std::string extension = address_extension(trimmed).value_or(sniffed_image_extension(*bytes));
    return write_new_image_file(target_folder, extension, *bytes);
  }
  // A local image is not copied: the result is its own resolved path, so callers can't assume that
  // the returned file lies in target_folder.
  if (auto local = local_image_in_workspace(trimmed, limits.workspace_root)) return local->string();
  return fail(std::string(kNoUsableImageSource));
}

// Text that does not parse as an IP address counts as not public, so download_image refuses it
// unless private hosts are allowed.
bool is_public_ip_address(std::string_view address) {
  // One address policy for every fetch the agent makes: the web fetch's.
  const auto parsed = http_utils::parse_ip_address(address);
  return parsed && !http_utils::is_blocked_ip(*parsed);
}

}  // namespace vantor::http_utils
