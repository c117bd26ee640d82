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
#include "record_io/request.h"

namespace vantor::commands::sessions {

namespace session_requests_detail {

inline void tidy(std::optional<std::string>& text) { text = normalize_optional_string(std::move(text)); }
template <class T>
void tidy(T&) {}

}  // namespace session_requests_detail

// The payload as the request R by record_io::read_request's rules (a key R does not
// know, or a value of the wrong kind, is refused naming the field; null is an empty
// request), each optional text trimmed and a blank one absent.
template <class R>
Result<R> read_session_request(const Json& payload) {
  auto request = record_io::read_request<R>(payload);
  if (!request) return request;
  std::apply([&](const auto&... field) { (session_requests_detail::tidy((*request).*(field.member)), ...); },
             record_io::Schema<R>::fields);
  return request;
}

}  // namespace vantor::commands::sessions
