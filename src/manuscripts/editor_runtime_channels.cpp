#include "manuscripts/editor_runtime_channels.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_runtime.h"

namespace vantor::manuscripts {

namespace {

Result<Json> runtime_state_answer(AppState& state, const std::string& key) {
  auto value = editor_runtime_state_value(state, key);
  if (!value) return fail(std::move(value.error()));
  return Json{{"state", std::move(*value)}, {"success", true}};
}

}  // namespace

Result<Json> get_editor_runtime_state(const state::AppHandle&, AppState& state, const Json& payload) {
  // The front end may send the package path itself instead of an object.
  std::optional<std::string> key = payload.is_string() ? payload_value_as_string(payload) : std::nullopt;
  if (!key) key = payload_string(payload, "filePath");
  if (!key) return refusal("filePath is required");
  return runtime_state_answer(state, *key);
}

Result<Json> update_editor_runtime_state(const state::AppHandle&, AppState& state, const Json& payload) {
  const auto key = payload_string(payload, "filePath");
  if (!key) return refusal("filePath is required");
  if (auto updated = update_editor_runtime_state_from_payload(state, *key, payload); !updated) {
    return fail(std::move(updated.error()));
  }
  return runtime_state_answer(state, *key);
}

}  // namespace vantor::manuscripts
