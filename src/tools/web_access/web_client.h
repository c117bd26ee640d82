// src/tools/web_access/web_client.h
//
// One GET request of the web fetch, without following redirects: the connection goes
// only to the addresses the caller checked for the host name, and any socket towards an
// address the fetch may not reach is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "http_utils/address_policy.h"
#include "http_utils/web_url.h"

namespace vantor::tools::web_access {

struct WebResponse {
  long status = 0;
  std::string content_type;  // empty when missing or not tab and visible ASCII
  std::string location;      // the Location header, empty when none
  std::string body;          // at most max_body_bytes
  bool body_cut = false;     // more than max_body_bytes arrived
};

struct WebRequest {
  const http_utils::WebUrl* url = nullptr;
  // The checked addresses of a host name (empty for an address literal).
  std::vector<http_utils::IpAddress> pinned_addresses;
  std::chrono::steady_clock::time_point deadline;
  std::size_t max_body_bytes = 0;
};

// The HTTP client of one fetch: built once per call, dropped at its end, so that no
// connection, cookie or cache outlives the call.
class WebClient {
 public:
  // Fails with the client's description when it cannot be set up.
  static Result<WebClient> build();
  WebClient(WebClient&&) noexcept;
  WebClient& operator=(WebClient&&) noexcept;
  ~WebClient();

  // Errors are the client's description of the failure.
  Result<WebResponse> get(const WebRequest& request);

 private:
  explicit WebClient(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // the libcurl easy handle
};

}  // namespace vantor::tools::web_access
