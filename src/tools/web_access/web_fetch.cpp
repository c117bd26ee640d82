#include "tools/web_access/web_fetch.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/request.h"
#include "tools/web_access/page_text.h"
#include "tools/web_access/web_client.h"

namespace vantor::tools::web_access {

namespace {

// The host when it is an address literal (dotted IPv4, or IPv6 in brackets).
std::optional<http_utils::IpAddress> host_address(const http_utils::WebUrl& url) {
  if (!url.host) return std::nullopt;
  std::string_view host(*url.host);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return http_utils::parse_ip_address(host);
}

// For a host name: every address it resolves to, each of which the fetch may reach; the
// connection is later made to these addresses only. Nothing for an address literal,
// which `validate_public_http_url` has checked.
Result<std::vector<http_utils::IpAddress>> checked_host_addresses(const http_utils::WebUrl& url) {
  if (host_address(url)) return std::vector<http_utils::IpAddress>{};
  const std::uint16_t port = url.port_or_default();
  auto addresses = resolve_host(*url.host, port);
  if (!addresses) return fail("failed to resolve url host: " + addresses.error().message());
  for (const http_utils::IpAddress& address : *addresses) {
    if (!http_utils::connection_allowed(address, port)) return fail(std::string(kPrivateNetworkRefused));
  }
  return addresses;
}

// The request as the model may spell it.
struct FetchWire {
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::int64_t> max_chars;
  std::optional<std::int64_t> max_chars_snake;
  std::optional<bool> include_links;
  std::optional<bool> include_links_snake;
};

}  // namespace

}  // namespace vantor::tools::web_access

namespace vantor {

VANTOR_RECORD(tools::web_access::FetchWire, "WebFetchRequest",
    optional("url", &R::url), optional("path", &R::path), optional("maxChars", &R::max_chars),
    optional("max_chars", &R::max_chars_snake), optional("includeLinks", &R::include_links),
    optional("include_links", &R::include_links_snake));

}  // namespace vantor

namespace vantor::tools::web_access {

namespace {

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect target, checked like a requested address, with its checked addresses.
Result<std::pair<http_utils::WebUrl, std::vector<http_utils::IpAddress>>> checked_redirect(const http_utils::WebUrl& from, std::string_view location) {
  auto target = http_utils::parse_web_url(location, &from);
  if (!target) return fail(fmt::format("invalid redirect location {}: {}", location, target.error()));
  const auto refused = [&](std::string_view reason) {
    return fail(fmt::format("redirect to {} refused: {}", target->href(), reason));
  };
  if (auto refusal = validate_public_http_url(*target)) return refused(*refusal);
  auto addresses = checked_host_addresses(*target);
  if (!addresses) return refused(addresses.error().message());
  return std::pair{std::move(*target), std::move(*addresses)};
}

}  // namespace

std::optional<std::string> validate_public_http_url(const http_utils::WebUrl& url) {
  if (url.scheme != "http" && url.scheme != "https") return "unsupported url scheme: " + url.scheme;
  std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();
  while (host.starts_with('.')) host.remove_prefix(1);
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return "url host is required";
  if (http_utils::is_local_host_name(host)) return std::string(kLocalNetworkRefused);
  if (auto address = host_address(url); address && http_utils::is_blocked_ip(*address)) return std::string(kPrivateNetworkRefused);
  return std::nullopt;
}

std::optional<http_utils::WebUrl> response_url_base(std::string_view text) {
  auto parsed = http_utils::parse_web_url(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<WebFetchRequest> read_web_fetch_request(const Json& payload) {
  auto wire = record_io::read_request<FetchWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  std::optional<std::string> address = normalize_optional_string(wire->url);
  if (!address) address = normalize_optional_string(wire->path);
  if (!address) return fail("web.fetch requires payload.url");
  WebFetchRequest request{.url = std::move(*address)};
  const std::optional<std::int64_t> max_chars = wire->max_chars ? wire->max_chars : wire->max_chars_snake;
  if (max_chars && *max_chars >= 0) {
    request.max_chars = static_cast<std::size_t>(
        std::clamp<std::int64_t>(*max_chars, kWebMinMaxChars, kWebMaxMaxChars));
  }
  request.include_links = wire->include_links.value_or(wire->include_links_snake.value_or(false));
  return request;
}

Result<Json> fetch_blocking(const WebFetchRequest& fetch_request) {
  auto requested = http_utils::parse_web_url(fetch_request.url);
  if (!requested) return fail("invalid url: " + requested.error().message());
  if (auto refusal = validate_public_http_url(*requested)) return fail(std::move(*refusal));
  auto addresses = checked_host_addresses(*requested);
  if (!addresses) return fail(std::move(addresses.error()));
  const std::size_t max_chars = fetch_request.max_chars;
  const bool include_links = fetch_request.include_links;

  // Redirects are followed here rather than by the client, so that every target is
  // checked and connected to at its checked addresses.
  auto client = WebClient::build();
  if (!client) return fail("failed to build web client: " + client.error().message());
  WebRequest request;
  request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWebTimeoutSecs);
  request.max_body_bytes = kWebMaxBodyBytes;
  http_utils::WebUrl current = *requested;
  std::vector<http_utils::IpAddress> pinned = std::move(*addresses);
  std::size_t visited = 1;
  WebResponse response;
  while (true) {
    request.url = &current;
    request.pinned_addresses = pinned;
    auto answer = client->get(request);
    if (!answer) return fail("failed to fetch url: " + answer.error().message());
    response = std::move(*answer);
    if (!is_followed_redirect(response.status) || response.location.empty()) break;
    auto next = checked_redirect(current, response.location);
    if (!next) return fail("failed to fetch url: " + next.error().message());
    if (visited >= kWebMaxAddressesVisited) break;
    current = std::move(next->first);
    pinned = std::move(next->second);
    ++visited;
  }

  const std::string body = utf8_lossy(response.body);
  const std::string text = looks_like_html(response.content_type, body) ? html_to_text(body) : normalize_text(body);
  const bool text_cut = char_count(text) > max_chars;
  Json links = Json::array();
  if (include_links) {
    const std::string final_href = current.href();
    const std::optional<http_utils::WebUrl> base = response_url_base(final_href);
    links = extract_links(body, base ? &*base : nullptr);
  }
  const std::optional<std::string> title = extract_title(body);
  return Json{{"contentType", response.content_type},
              {"finalUrl", current.href()},
              {"links", std::move(links)},
              {"maxChars", max_chars},
              {"status", response.status},
              {"text", truncate_chars(text, max_chars)},
              {"title", title ? Json(*title) : Json(nullptr)},
              {"truncated", response.body_cut || text_cut},
              {"url", requested->href()}};
}

Result<Json> fetch(const WebFetchRequest& request) {
  std::optional<Result<Json>> outcome;
  try {
    std::thread worker([&outcome, copy = request] {
      try {
        outcome = fetch_blocking(copy);
      } catch (...) {
        outcome.reset();
      }
    });
    worker.join();
  } catch (const std::exception& error) {
    return fail(std::string("web.fetch worker could not start: ") + error.what());
  }
  if (!outcome) return fail("web.fetch worker panicked");
  return std::move(*outcome);
}

}  // namespace vantor::tools::web_access
