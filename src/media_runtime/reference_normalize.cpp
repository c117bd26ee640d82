#include "media_runtime/reference_normalize.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "session_runtime/session_resources.h"

namespace vantor::media_runtime {

namespace {

// One resolved text per reference; the references themselves, trimmed, when the store
// cannot be read (the check that follows then decides).
std::vector<std::string> resolve_media_references(const AppState& state, std::string_view session_id,
                                                  const std::vector<std::string>& references) {
  auto resolved = session_runtime::resolve_session_file_reference_inputs(state, session_id, references);
  if (resolved) return std::move(*resolved);
  return references;
}

}  // namespace

Result<void> validate_resolved_media_reference(std::string_view key, std::string_view value) {
  const std::string_view trimmed = trim_text(value);
  if (trimmed.empty()) return {};
  for (std::string_view prefix : {"http://", "https://", "data:", "file://"}) {
    if (trimmed.starts_with(prefix)) return {};
  }
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::path(std::string(trimmed)), error) && !error) return {};
  return fail(fmt::format(
      "RESOURCE_RESOLUTION_FAILED: {} references `{}`, but it was not found in the current session attachments, tool "
      "results, workspace, or media cache. Use an attached file resource instead of a bare filename.",
      key, trimmed));
}

Result<void> normalize_media_reference_array(const AppState& state, std::string_view session_id, Json& request,
                                             std::string_view key) {
  const Json* value = json_member(&request, key);
  if (!value || !value->is_array()) return {};
  Json items = *value;
  std::vector<std::size_t> positions;
  std::vector<std::string> references;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (!items[index].is_string()) continue;
    const std::string_view trimmed = trim_text(items[index].get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    positions.push_back(index);
    references.emplace_back(trimmed);
  }
  if (references.empty()) return {};
  const std::vector<std::string> resolved = resolve_media_references(state, session_id, references);
  for (std::size_t pair = 0; pair < positions.size() && pair < resolved.size(); ++pair) {
    if (auto valid = validate_resolved_media_reference(key, resolved[pair]); !valid) return valid;
    items[positions[pair]] = resolved[pair];
  }
  request[std::string(key)] = std::move(items);
  return {};
}

Result<void> normalize_media_reference_string(const AppState& state, std::string_view session_id, Json& request,
                                              std::string_view key) {
  const Json* value = json_member(&request, key);
  if (!value || !value->is_string()) return {};
  const std::string_view trimmed = trim_text(value->get_ref<const std::string&>());
  if (trimmed.empty()) return {};
  const std::vector<std::string> resolved = resolve_media_references(state, session_id, {std::string(trimmed)});
  std::string reference = resolved.empty() ? std::string() : resolved.front();
  if (auto valid = validate_resolved_media_reference(key, reference); !valid) return valid;
  request[std::string(key)] = std::move(reference);
  return {};
}

}  // namespace vantor::media_runtime
