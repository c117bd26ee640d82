#pragma once

// Reading a manuscripts channel's payload into its request, once, at the top of the
// channel (see record_io/request.h for the rules a request is read by). Include this
// header only in .cpp files: it pulls in the whole JSON library.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "record_io/payload_request.h"

namespace vantor::manuscripts {

// The payload read as the request R and handed to `operation`. Keys are read as the
// payload accessors read them: a value of a kind its key does not take counts as
// missing, and a payload that is no object has none of them.
template <class R, class Operation>
auto with_request(const Json& payload, Operation&& operation) -> decltype(operation(std::declval<const R&>())) {
  auto request = record_io::read_payload_request<R>(payload);
  if (!request) return fail(std::move(request.error()));
  return operation(*request);
}

// A text of a request, trimmed; `fallback` when it is absent or blank.
std::string text_or(const std::optional<std::string>& text, std::string_view fallback = {});

// The first of two texts of a request that is given and not blank, trimmed: the
// channels that name a package by "filePath" take "path" when it is blank or missing.
std::optional<std::string> first_text(const std::optional<std::string>& first, const std::optional<std::string>& second);

// A channel whose payload is a manuscript path itself: the text trimmed; a payload that
// is no text is the empty path.
std::string read_path_payload(const Json& payload);

}  // namespace vantor::manuscripts
