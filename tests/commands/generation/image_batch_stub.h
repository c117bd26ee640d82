// A loopback image provider for the image generation tests: it answers every
// "/v1/images/generations" request with a one-pixel PNG after a delay chosen by the
// request's prompt, fails the prompts it is told to, and records each request with how
// many requests were in flight when it arrived.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/stub_server.h"

namespace vantor::commands::generation::image_batch_testing {

inline constexpr const char* kOnePixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

struct SeenImageRequest {
  Json body;
  int in_flight_on_arrival = 0;
  int finished_before_arrival = 0;
};

class ImageBatchStub {
 public:
  ImageBatchStub() {
    // One request per connection: a kept-alive connection would hold a server thread
    // and hold back the next wave.
    stub_.server().set_keep_alive_max_count(1);
    stub_.server().Post("/v1/images/generations", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      const std::string prompt = body.is_object() ? body.value("prompt", "") : "";
      std::chrono::milliseconds delay{0};
      std::string reply = std::string(R"({"data":[{"b64_json":")") + kOnePixelPng + "\"}]}";
      int status = 200;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({body, in_flight_, finished_});
        ++in_flight_;
        for (const auto& [needle, wait] : delays_) {
          if (prompt.find(needle) != std::string::npos) delay = wait;
        }
        for (const auto& [needle, answer] : answers_) {
          if (prompt.find(needle) != std::string::npos) {
            status = answer.first;
            reply = answer.second;
          }
        }
      }
      std::this_thread::sleep_for(delay);
      {
        std::lock_guard lock(mutex_);
        --in_flight_;
        ++finished_;
      }
      res.status = status;
      res.set_content(reply, "application/json");
    });
    stub_.start();
  }

  // Before any request: prompts holding `needle` wait, or get this status and body.
  void delay(std::string needle, std::chrono::milliseconds wait) { delays_[std::move(needle)] = wait; }
  void answer(std::string needle, int status, std::string body) {
    answers_[std::move(needle)] = {status, std::move(body)};
  }

  std::vector<SeenImageRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string endpoint() const { return stub_.base_url() + "/v1"; }

 private:
  testing::StubServer stub_;
  mutable std::mutex mutex_;
  std::vector<SeenImageRequest> seen_;
  int in_flight_ = 0;
  int finished_ = 0;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

// Six plan items whose compiled prompts say which item they are ("item-1" ...).
inline Json six_plan_items() {
  Json items = Json::array();
  for (int i = 1; i <= 6; ++i) {
    items.push_back(Json{{"compiledPrompt", "item-" + std::to_string(i) + " a quiet harbour"},
                         {"title", "Card " + std::to_string(i)}});
  }
  return items;
}

}  // namespace vantor::commands::generation::image_batch_testing
