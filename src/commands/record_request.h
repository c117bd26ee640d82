#pragma once

// Channels whose request is a typed record read whole by the record's own rules
// (record_io/request.h: a key it does not take is passed over, a value of the wrong kind
// fails, naming the field and never its value, since a key may be among them). A payload
// that does not read is refused as "<channel> payload invalid: <why>".
//
// Include this header only in .cpp files: it pulls in the whole JSON library.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/channel_outcome.h"
#include "record_io/request.h"

namespace vantor::commands {

inline std::string payload_invalid(std::string_view channel, std::string_view why) {
  return std::string(channel) + " payload invalid: " + std::string(why);
}

// Runs `operation` on the request read from `payload`; the operation answers a
// ChannelOutcome or a Result of the channel's answer.
template <class R>
ChannelOutcome with_record_request(std::string_view channel, const Json& payload, auto operation) {
  auto request = record_io::read_request<R>(payload);
  if (!request) return ChannelOutcome::error(payload_invalid(channel, request.error().message()));
  auto outcome = operation(std::move(*request));
  if constexpr (std::is_same_v<decltype(outcome), ChannelOutcome>) {
    return outcome;
  } else {
    return ChannelOutcome::from(std::move(outcome));
  }
}

// As `with_record_request`, for records that also come as the array of their values in
// key order, as their stored forms are read; each value is then read by its key, as
// strictly as the object form. A null payload was never one of their forms.
template <class R>
ChannelOutcome with_positional_record_request(std::string_view channel, const Json& payload, auto operation) {
  if (payload.is_null()) return ChannelOutcome::error(payload_invalid(channel, record_io::request_not_an_object()));
  if (!payload.is_array()) return with_record_request<R>(channel, payload, operation);
  constexpr const auto& fields = record_io::Schema<R>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(fields)>>;
  if (payload.size() > count) {
    return ChannelOutcome::error(payload_invalid(channel, record_io::request_too_many_values(payload.size())));
  }
  Json keyed = Json::object();
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        ((index < payload.size() ? (void)(keyed[std::string(field.key)] = payload[index]) : (void)0, ++index), ...);
      },
      fields);
  return with_record_request<R>(channel, keyed, operation);
}

}  // namespace vantor::commands
