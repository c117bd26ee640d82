#include "support/cloud_service_stub.h"

#include <algorithm>
#include <cctype>

namespace vantor::testing {

CloudServiceStub::CloudServiceStub() {
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    CloudRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    auto question = request.target.find('?');
    if (question != std::string::npos) seen.query = request.target.substr(question + 1);
    seen.authorization = request.get_header_value("Authorization");
    for (const auto& [name, value] : request.headers) {
      std::string lowered = name;
      std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      seen.headers[lowered] = value;
    }
    seen.body = request.body;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
      if (auto it = handlers_.find(seen.path); it != handlers_.end()) handler = it->second;
    }
    CloudReply reply = handler ? handler(seen) : CloudReply{404, "{}"};
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
  };
  // One request per connection, so stopping never waits out a kept-alive client.
  server_.server().set_keep_alive_max_count(1);
  server_.server().Get(".*", serve);
  server_.server().Post(".*", serve);
  server_.server().Put(".*", serve);
  server_.server().Delete(".*", serve);
  server_.start();
}

void CloudServiceStub::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void CloudServiceStub::on(const std::string& path, CloudReply reply) {
  on(path, [reply](const CloudRequest&) { return reply; });
}

std::vector<CloudRequest> CloudServiceStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<CloudRequest> CloudServiceStub::requests_to(const std::string& path) const {
  std::vector<CloudRequest> found;
  for (const auto& request : requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

}  // namespace vantor::testing
