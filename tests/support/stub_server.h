#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace vantor::testing {

// A loopback HTTP server for tests that play a provider, the cloud service or any
// other peer. Register handlers on `server()` before `start()`; it listens on
// 127.0.0.1 at a free port and stops when destroyed.
class StubServer {
 public:
  StubServer();
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  httplib::Server& server() { return server_; }
  // Starts listening and returns once requests are accepted.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantor::testing
