#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

// One HTTP/1.1 request as the diagnostics upload stub saw it.
struct UploadRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One part of a multipart/form-data body.
struct UploadFormPart {
  std::string name;
  std::string filename;      // empty when the part has none
  std::string content_type;  // empty when the part has none
  std::string content;
};

// A loopback server playing the diagnostics service: answers every request with the
// status and body its handler gives, one request per connection (Content-Length bodies).
class LoggingUploadServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  explicit LoggingUploadServer(std::function<Answer(const UploadRequest&)> handler);
  ~LoggingUploadServer();
  LoggingUploadServer(const LoggingUploadServer&) = delete;
  LoggingUploadServer& operator=(const LoggingUploadServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<UploadRequest> requests() const;

  // The parts of a multipart/form-data request, in order.
  static std::vector<UploadFormPart> form_parts(const UploadRequest& request);

 private:
  void serve();
  void handle(int socket);

  std::function<Answer(const UploadRequest&)> handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<UploadRequest> requests_;
};

}  // namespace vantor::testing
