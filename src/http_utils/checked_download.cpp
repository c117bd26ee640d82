#include "http_utils/checked_download.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text_helpers.h"
#include "http_utils/address_policy.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/web_url.h"

namespace vantor::http_utils {

namespace {

namespace checked_web = tools::web_access;

// The host as an address literal would be parsed: IPv6 without its brackets.
std::string checked_bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

// The host of the user's own configured source, normalised as addresses are; none when
// there is none or it does not parse.
std::optional<std::string> checked_trusted_host(std::string_view source) {
  if (is_blank(source)) return std::nullopt;
  auto parsed = checked_web::parse_web_url(trim_text(source));
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return *parsed->host;
}

Result<std::vector<checked_web::IpAddress>> checked_resolve_addresses(const std::string& host) {
  if (auto literal = checked_web::parse_ip_address(host)) return std::vector<checked_web::IpAddress>{*literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) return fail(fmt::format("无法解析媒体地址的主机 {}：{}", host, ::gai_strerror(code)));
  std::vector<checked_web::IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    auto address = checked_web::socket_address(entry->ai_addr);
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

}  // namespace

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

  auto current = checked_web::parse_web_url(trim_text(request.url));
  if (!current) return fail(fmt::format("无效媒体地址：{}", request.url));
  for (int hop = 0; hop <= request.max_redirects; ++hop) {
    const std::string href = current->href();
    if (current->scheme != "http" && current->scheme != "https") {
      return fail(fmt::format("媒体地址只接受 http 或 https：{}", href));
    }
    if (!current->host || current->host->empty()) return fail(fmt::format("无效媒体地址：{}", href));
    const std::string& host = *current->host;
    const std::string bare = checked_bare_host(host);
    const bool own_source = trusted && *trusted == host;
    if (!own_source && checked_web::is_local_host_name(bare)) return fail(checked_refused_text(host));

    auto addresses = checked_resolve_addresses(bare);
    if (!addresses) return fail(addresses.error());
    // One refused address refuses the host: a name that answers with a public and a
    // local address is not to be trusted with either.
    if (!own_source && std::any_of(addresses->begin(), addresses->end(), checked_web::is_blocked_ip)) {
      return fail(checked_refused_text(host));
    }

    const std::uint16_t port = current->port_or_default();
    CheckedDownload answer;
    answer.final_url = href;
    bool too_large = false;
    bool playlist = false;
    curl::ExchangeResult result;
    // The checked addresses are tried in the resolver's order, as a plain connection
    // would, so a host whose first address has no route still answers on the next one.
    for (std::size_t index = 0; index < addresses->size(); ++index) {
      const checked_web::IpAddress pinned = (*addresses)[index];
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
        const auto seen = checked_web::socket_address(peer);
        return seen && seen->first == pinned && seen->second == port;
      };
      answer.body.clear();
      exchange.on_body_chunk = [&](std::string_view chunk) {
        if (answer.body.empty() && (chunk.starts_with("#EXTM3U") || chunk.starts_with("\xEF\xBB\xBF#EXTM3U"))) {
          playlist = true;
          return false;
        }
        if (answer.body.size() + chunk.size() > cap) {
          too_large = true;
          return false;
        }
        answer.body.append(chunk);
        return true;
      };
      result = curl::perform_exchange(exchange);
      if (result.code != CURLE_COULDNT_CONNECT || index + 1 == addresses->size()) break;
    }
    if (too_large) return fail(fmt::format("媒体下载超过 {} MB 上限，已中止：{}", cap >> 20, href));
    if (playlist || (result.status >= 200 && result.status < 300 && checked_is_playlist_type(result.headers))) {
      return fail(fmt::format("媒体地址指向播放列表，已拒绝：{}", href));
    }
    if (!result.ok()) return fail(std::move(result.error));
    answer.status = result.status;
    answer.headers = std::move(result.headers);
    if (answer.status >= 300 && answer.status < 400) {
      const std::string location = checked_location_of(answer.headers);
      if (!location.empty()) {
        auto next = checked_web::parse_web_url(location, &*current);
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
