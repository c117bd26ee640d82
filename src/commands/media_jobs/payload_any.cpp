// src/commands/media_jobs/payload_any.cpp
#include "commands/media_jobs/payload_any.h"

#include "base/payload.h"

namespace vantor::commands::media_jobs {

std::optional<std::string> payload_string_any(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = payload_string(payload, key)) return text;
  }
  return std::nullopt;
}

}  // namespace vantor::commands::media_jobs
