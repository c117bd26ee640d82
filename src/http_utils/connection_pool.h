// src/http_utils/connection_pool.h
//
// Kept-alive connections per source. A source is whatever must not share a connection
// with another (an origin with its key and transport settings, say); each has a few
// libcurl connection caches that are lent to one transfer at a time, so the rounds
// and turns of a chat go over the connection the previous one left open, while two
// requests running at once each get a cache, and a connection, of their own.
//
// libcurl itself decides whether a cached connection may be reused: one the server
// closed or announced to close, one left half-read by an aborted transfer and one whose
// host, port, proxy or TLS settings differ are never handed out again.
#pragma once

#include <string>

#include <curl/curl.h>

namespace vantor::http_utils::curl {

// One source's connection cache, lent to one transfer: the easy handle uses the cache
// while the lease lives and is detached from it when the lease ends, which gives the
// cache back to its source.
class ConnectionLease {
 public:
  ConnectionLease(std::string source, CURL* easy);
  ~ConnectionLease();
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  // False when no cache could be made; the transfer then uses a connection of its own.
  bool attached() const { return share_ != nullptr; }

 private:
  std::string source_;
  CURL* easy_ = nullptr;
  CURLSH* share_ = nullptr;
};

}  // namespace vantor::http_utils::curl
