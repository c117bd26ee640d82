// src/listener/request_reader.h
//
// Reading one HTTP/1.1 request as its bytes arrive. The framing is read by Boost.Beast's
// parser and then held to the strict reading of the protocol: a request whose length,
// coding, request line or Host another reader of the same bytes could take differently
// is refused, never guessed at, so a proxy, a browser and this listener always agree on
// what was asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::listener {

// The largest accepted body (16 MiB; a declared length equal to it is still accepted).
inline constexpr std::uint64_t kListenerBodyLimit = 16777216;

// How much one request may take, and how many connections the listener holds. A head
// larger than `head_limit`, a head not complete within `head_deadline`, a pause between
// bytes longer than `read_timeout` and a request not complete within `request_deadline`
// are refused, so a slow, idle or endless client neither holds a connection slot for
// long nor grows the listener's memory.
struct ListenerReadLimits {
  std::size_t chunk_bytes = 4096;
  std::chrono::milliseconds read_timeout{10'000};
  std::uint64_t body_limit = kListenerBodyLimit;
  std::size_t head_limit = 64 * 1024;
  std::chrono::milliseconds head_deadline{5'000};
  std::chrono::milliseconds request_deadline{60'000};
  // Connections open at once, being read, answered or closed; one more is answered 503.
  std::size_t connection_limit = 256;
  // Connections one program may hold open at once; one more of its own is answered 503,
  // while other programs are still served.
  std::size_t connections_per_program = 16;
  // How long a stop lets requests already under way finish arriving.
  std::chrono::milliseconds stop_grace{2'000};
};

// The remote end of a connection.
struct ListenerPeer {
  std::string address;  // "127.0.0.1", "::1", …
  std::uint16_t port = 0;
  bool loopback = false;  // 127.0.0.0/8, ::1 or an IPv4 loopback address in IPv6 form

  // "127.0.0.1:5000", "[::1]:5000"
  std::string text() const;
};

// The prepared request the route handlers receive.
struct ListenerRequest {
  ListenerPeer peer;
  std::string request_line;  // "POST /path?query HTTP/1.1"
  std::string path_token;    // the request target as sent, query and fragment included
  std::string method;        // as sent; methods are case-sensitive
  // The head's fields, names lower-cased; a name sent twice keeps the later value (Host
  // and the framing fields are refused when sent twice).
  std::map<std::string, std::string> headers;
  std::string body;        // the body as sent, a chunked one decoded
  std::string route_path;  // the path token without query and fragment, normalised
};

// A request the listener answers itself: its status, reason and error text.
struct ListenerRefusal {
  std::uint16_t status = 400;
  std::string reason = "Bad Request";
  std::string error;
  bool operator==(const ListenerRefusal&) const = default;
};

// What reading a connection gave: a request, a refusal, or neither (the client left
// without sending a byte).
struct ListenerReadOutcome {
  std::optional<ListenerRequest> request;
  std::optional<ListenerRefusal> refusal;
};

// Puts one request together from the bytes as they arrive. It reads nothing itself and
// keeps no clock: the caller says when the peer closed or waited too long. Bytes after
// the request (a second, pipelined one) are left unread: every answer closes the
// connection.
class ListenerRequestReader {
 public:
  ListenerRequestReader(const ListenerReadLimits& limits, ListenerPeer peer);
  ~ListenerRequestReader();
  ListenerRequestReader(ListenerRequestReader&&) noexcept;
  ListenerRequestReader& operator=(ListenerRequestReader&&) noexcept;

  // Takes the bytes that arrived; the outcome once it is known.
  std::optional<ListenerReadOutcome> add(std::string_view bytes);
  // The peer closed its side.
  ListenerReadOutcome end_of_stream();
  // Nothing came within the time the caller allows.
  ListenerReadOutcome timed_out();

  bool head_read() const;
  bool any_bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One whole request given as text (what a client sent before closing its side).
ListenerReadOutcome parse_listener_request(std::string_view text, ListenerPeer peer,
                                           const ListenerReadLimits& limits = {});

}  // namespace vantor::listener
