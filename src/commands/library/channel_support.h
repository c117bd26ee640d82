#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "base/payload.h"
#include "commands/channel_outcome.h"
#include "library/refusal.h"
#include "record_io/codec.h"

// Small pieces every library channel body shares: refusals meant for the user, bare id
// payloads and typed request payloads.
namespace vantor::commands::library {

inline ChannelOutcome refuse(std::string_view text) { return ChannelOutcome::value(vantor::library::refusal(text)); }

// The id of a channel whose payload is a bare JSON string: trimmed; anything else, or a
// blank text, gives the empty id (the operation then finds nothing with it).
inline std::string bare_id(const Json& payload) { return payload_value_as_string(payload).value_or(""); }

// A typed request read from a copy of the payload; a payload the reader rejects fails
// with "<label> payload 无效: <reader message>".
template <class Request>
Result<Request> read_request(std::string_view label, const Json& payload) {
  auto request = record_io::from_value<Request>(Json(payload));
  if (!request) return fail(fmt::format("{} payload 无效: {}", label, request.error()));
  return request;
}

// A channel whose area reads its request: the payload read once by `read`, then the
// request handed to `run`, whose value or error text is the answer. A refusal of the
// reader (naming the field) is the channel's error.
template <class Read, class Run>
ChannelOutcome with_request(const Json& payload, Read&& read, Run&& run) {
  auto request = read(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(run(*request));
}

}  // namespace vantor::commands::library
