#include "tools/web_access/web_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "tools/web_access/web_fetch.h"

namespace vantor::tools::web_access {

namespace {

struct Transfer {
  std::size_t max_body_bytes = 0;
  std::string body;
  bool body_cut = false;
  std::vector<std::string> header_lines;  // of the last header block
};

std::size_t on_web_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // One byte beyond the limit tells a longer body; reading stops there.
  const std::size_t room = transfer->max_body_bytes + 1 - transfer->body.size();
  transfer->body.append(data, std::min(bytes, room));
  if (transfer->body.size() > transfer->max_body_bytes) {
    transfer->body_cut = true;
    transfer->body.resize(transfer->max_body_bytes);
    return 0;  // ends the transfer; not a failure of the fetch
  }
  return bytes;
}

std::size_t on_web_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) transfer->header_lines.clear();
  if (!line.empty()) transfer->header_lines.emplace_back(line);
  return size * count;
}

// The value of the first header of that name, without surrounding blanks.
std::optional<std::string> header_value(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !equals_ignore_ascii_case(std::string_view(line).substr(0, name.size()), name)) {
      continue;
    }
    std::string_view value = std::string_view(line).substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

bool is_visible_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

// Every socket the client opens goes through this check, so no path to a refused address
// (a name resolved again, an address the pin list missed) is ever connected.
curl_socket_t open_checked_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
  const auto peer = http_utils::socket_address(&address->addr);
  if (!peer || !http_utils::connection_allowed(peer->first, peer->second)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// "host:port:address[,address...]" entries that make the client use the checked addresses.
std::vector<std::string> pin_entries(const http_utils::WebUrl& url, const std::vector<http_utils::IpAddress>& addresses) {
  if (addresses.empty() || !url.host) return {};
  std::string list;
  for (const http_utils::IpAddress& address : addresses) {
    if (!list.empty()) list += ',';
    list += address.v6 ? "[" + address.text() + "]" : address.text();
  }
  std::vector<std::string> entries;
  const std::string& host = *url.host;
  entries.push_back(fmt::format("{}:{}:{}", host, url.port_or_default(), list));
  if (host.ends_with('.')) {
    entries.push_back(fmt::format("{}:{}:{}", host.substr(0, host.size() - 1), url.port_or_default(), list));
  }
  return entries;
}

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<WebClient> WebClient::build() {
  http_utils::curl::ensure_global_init();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return fail("libcurl could not create a handle");
  return WebClient(handle);
}

WebClient::WebClient(WebClient&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

WebClient& WebClient::operator=(WebClient&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

WebClient::~WebClient() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

Result<WebResponse> WebClient::get(const WebRequest& request) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline -
                                                                               std::chrono::steady_clock::now());
  if (remaining.count() <= 0) return fail(fmt::format("operation timed out after {} seconds", kWebTimeoutSecs));
  Transfer transfer;
  transfer.max_body_bytes = request.max_body_bytes;
  std::unique_ptr<curl_slist, CurlListDeleter> pins;
  for (const std::string& entry : pin_entries(*request.url, request.pinned_addresses)) {
    curl_slist* grown = curl_slist_append(pins.get(), entry.c_str());
    if (grown == nullptr) return fail("out of memory");
    pins.release();
    pins.reset(grown);
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string href = request.url->href();
  const std::string user_agent(kWebUserAgent);
  CURL* curl = handle_;
  curl_easy_setopt(curl, CURLOPT_URL, href.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A proxy would resolve and connect on its own, past the address checks.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, pins.get());
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_web_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_web_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives this request's buffers and lists; it must not point at them.
  curl_easy_reset(curl);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.body_cut)) {
    return fail(error_buffer[0] != '\0' ? fmt::format("{}: {}", curl_easy_strerror(code), error_buffer)
                                        : std::string(curl_easy_strerror(code)));
  }
  WebResponse response;
  response.status = status;
  const std::string content_type = header_value(transfer.header_lines, "content-type").value_or("");
  if (is_visible_header_text(content_type)) response.content_type = content_type;
  response.location = header_value(transfer.header_lines, "location").value_or("");
  response.body = std::move(transfer.body);
  response.body_cut = transfer.body_cut;
  return response;
}

}  // namespace vantor::tools::web_access
