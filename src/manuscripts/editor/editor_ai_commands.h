#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Editor commands planned by the chat model from the user's plain-language request. The
// model sees the whole editor project; its answer is cleaned so that only commands of
// known types, with exactly the members the command language reads, come back. Nothing
// is applied or written here.
namespace vantor::manuscripts {

struct PlannedEditorCommands {
  std::vector<Json> commands;
  // The model's own words about its plan; the whole answer when it gave none.
  std::string brief;
};

// One structured model call with the settings of the store and the optional model
// configuration. An answer that holds no JSON gives no commands and the whole answer as
// the brief. Fails with the store's or the model call's error text.
Result<PlannedEditorCommands> generate_editor_commands_for_project(const AppState& state, const Json& project,
                                                                   std::string_view instructions,
                                                                   const ai_model_manager::ModelOverrides& model_overrides);

// One command written by the model as a clean command: its type (one of fourteen, exact
// case) and that type's members, copied when given and defaulted when not; every other
// member is dropped. None when the value is not an object or its type is not accepted.
std::optional<Json> normalize_editor_ai_command(const Json& command);

}  // namespace vantor::manuscripts
