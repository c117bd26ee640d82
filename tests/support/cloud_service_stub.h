#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/stub_server.h"

namespace vantor::testing {

// One request the cloud stand-in received.
struct CloudRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::string authorization;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

// A canned answer of the cloud stand-in.
struct CloudReply {
  int status = 200;
  std::string body = "{}";
};

// Plays the cloud service (or any JSON provider) on 127.0.0.1: each answer comes from
// the handler registered for the request's path (exact match), 404 "{}" otherwise.
// Every request is recorded. Handlers may be replaced while the server runs.
class CloudServiceStub {
 public:
  using Handler = std::function<CloudReply(const CloudRequest&)>;

  CloudServiceStub();

  void on(const std::string& path, Handler handler);
  void on(const std::string& path, CloudReply reply);

  // "http://127.0.0.1:<port>"
  std::string base_url() const { return server_.base_url(); }
  std::vector<CloudRequest> requests() const;
  std::vector<CloudRequest> requests_to(const std::string& path) const;

 private:
  StubServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<CloudRequest> requests_;
};

}  // namespace vantor::testing
