#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string_view>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::testing {

// One request as the raw server read it.
struct RawRequest {
  std::string method;
  std::string path;  // request target, query included
  std::map<std::string, std::string> headers;  // names lower-cased
  std::vector<std::string> header_order;       // names as sent, in order
  std::string body;
  std::string raw;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A loopback TCP server that plays a provider with raw bytes: ordinary answers, and
// the replies no HTTP library would send (an empty reply, a body cut short, a stream
// that stops). Connection i runs script i (the last one repeats); each connection
// carries one request and is closed after its script returns.
class TransportRawServer {
 public:
  using Script = std::function<void(int socket, const RawRequest& request)>;

  explicit TransportRawServer(std::vector<Script> scripts);
  ~TransportRawServer();
  TransportRawServer(const TransportRawServer&) = delete;
  TransportRawServer& operator=(const TransportRawServer&) = delete;

  std::string base_url() const;
  int connections() const { return connections_.load(); }
  std::vector<RawRequest> requests() const;

  // Writes all of `data` to the socket.
  static void send_all(int socket, std::string_view data);
  // A complete answer with "Connection: close".
  static void respond(int socket, int status, std::string_view body,
                      std::string_view content_type = "application/json",
                      std::string_view extra_headers = "");
  // Starts a streamed answer (no length; the body ends when the connection closes).
  static void start_stream(int socket, int status = 200,
                           std::string_view content_type = "text/event-stream");

 private:
  void serve();

  std::vector<Script> scripts_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::thread thread_;
};

}  // namespace vantor::testing
