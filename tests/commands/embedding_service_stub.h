#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/stub_server.h"

namespace vantor::commands::embedding_stub {

// A loopback embedding service. Its answer can be held back until the test lets it go,
// to see what the program does while a request is under way.
class EmbeddingService {
 public:
  EmbeddingService() {
    using namespace std::chrono_literals;
    // One request per connection: a connection the client keeps open would hold up the
    // server's stop until the keep-alive time-out.
    stub_.server().set_keep_alive_max_count(1);
    stub_.server().Post("/v1/embeddings", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      ++requests_;
      last_body_ = parse_json(request.body).value_or(Json());
      last_authorization_ = request.get_header_value("Authorization");
      changed_.notify_all();
      changed_.wait_for(lock, 10s, [this] { return !held_; });
      if (status_ != 200) {
        response.status = status_;
        response.set_content(R"({"error":"down"})", "application/json");
        return;
      }
      response.set_content(dump_compact(Json{{"data", {{{"embedding", vector_}}}}}), "application/json");
    });
    stub_.start();
  }
  ~EmbeddingService() {
    using namespace std::chrono_literals; release(); }

  Json settings() const {
    return Json{{"embedding_endpoint", stub_.base_url() + "/v1"},
                {"embedding_model", "embed-small"},
                {"embedding_key", "sk-embed-secret"}};
  }
  void answer(std::vector<double> vector, int status = 200) {
    std::lock_guard lock(mutex_);
    vector_ = std::move(vector);
    status_ = status;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool wait_for_request(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return requests_ > 0; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  Json last_body() {
    std::lock_guard lock(mutex_);
    return last_body_;
  }
  std::string last_authorization() {
    std::lock_guard lock(mutex_);
    return last_authorization_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> vector_{0.5, -0.5, 0.25};
  int status_ = 200;
  bool held_ = false;
  int requests_ = 0;
  Json last_body_;
  std::string last_authorization_;
  // Last, so that it stops serving before the state its handler uses goes away.
  vantor::testing::StubServer stub_;
};

}  // namespace vantor::commands::embedding_stub
