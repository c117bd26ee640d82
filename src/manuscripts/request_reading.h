#pragma once

// Reading a manuscripts channel's payload into its request record, at the top of the
// channel. Include this header only in .cpp files: it pulls in the whole JSON library.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/payload.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "record_io/payload_request.h"

namespace vantor::manuscripts {

namespace request_reading_detail {

// The channels have always read their texts trimmed, a blank text as none.
inline void tidy(std::optional<std::string>& text) { text = normalize_optional_string(std::move(text)); }
template <class T>
void tidy(T&) {}

}  // namespace request_reading_detail

template <class T>
bool read_request_value(const Json& value, Sent<T>& out, std::string_view path, std::string& error) {
  out.given = true;
  out.value.reset();
  if (value.is_null()) return true;
  return record_io::read_request_field(value, out.value.emplace(), path, error);
}

// A sent value as it is stored: null when it was sent as null.
template <class T>
Json sent_json(const Sent<T>& sent) {
  if (!sent.value) return nullptr;
  if constexpr (std::is_same_v<T, record_io::JsonObject>) {
    return sent.value->value;
  } else {
    return Json(*sent.value);
  }
}

// The payload as the request R, its keys read as the payload accessors read them (a
// value of a kind its key does not take counts as missing, and a payload that is no
// object has none of them; see record_io/payload_request.h), with each text field
// trimmed and a blank one counting as absent.
template <class R>
Result<R> read_manuscripts_request(const Json& payload) {
  auto request = record_io::read_payload_request<R>(payload);
  if (!request) return request;
  std::apply([&](const auto&... field) { (request_reading_detail::tidy((*request).*(field.member)), ...); },
             record_io::Schema<R>::fields);
  return request;
}

// Reads the request and answers with `operation(request)`, the request handed over (an
// operation may keep what it carries); a refused request is the channel's error.
template <class R, class Operation>
Result<Json> answer_manuscripts_request(const Json& payload, Operation&& operation) {
  auto request = read_manuscripts_request<R>(payload);
  if (!request) return fail(std::move(request.error()));
  return std::forward<Operation>(operation)(std::move(*request));
}

}  // namespace vantor::manuscripts
