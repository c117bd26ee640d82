/*
 * Runs an httplib server on its own thread; the port is bound before the thread starts, so
 * base_url() has its number once start() returns.
 */
#include "support/stub_server.h"

#include <stdexcept>

namespace vantor::testing {

StubServer::StubServer() = default;

StubServer::~StubServer() {
  // Stopping ends listen_after_bind(), without which the join would not return.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void StubServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stub server could not bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

std::string StubServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace vantor::testing
