#pragma once

// Reading the session, wander, space and bridge channels' requests, once, at the top of
// the handler. These channels have always read their texts trimmed, a blank text as
// none; a request of the wrong form is refused in record_io's wording before anything is
// written. Include this header only in .cpp files: it pulls in the whole JSON library.

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/payload.h"
#include "base/result.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::commands::sessions {

namespace session_requests_detail {

inline void tidy(std::optional<std::string>& text) { text = normalize_optional_string(std::move(text)); }
template <class T>
void tidy(T&) {}

template <class R>
Result<R> tidied(Result<R> request) {
  if (!request) return request;
  std::apply([&](const auto&... field) { (tidy((*request).*(field.member)), ...); }, record_io::Schema<R>::fields);
  return request;
}

}  // namespace session_requests_detail

// The payload as the request R by record_io::read_request's rules (a key R does not
// know is passed over, a value of the wrong kind is refused naming the field; null is an
// empty request), each optional text trimmed and a blank one absent.
template <class R>
Result<R> read_session_request(const Json& payload) {
  return session_requests_detail::tidied<R>(record_io::read_request<R>(payload));
}

// The same for the channels that take each key as the payload accessors read it: a
// value of another kind under a key (a number for a session id, a text for a limit)
// counts as missing (record_io/payload_request.h).
template <class R>
Result<R> read_keyed_session_request(const Json& payload) {
  return session_requests_detail::tidied<R>(record_io::read_payload_request<R>(payload));
}

}  // namespace vantor::commands::sessions
