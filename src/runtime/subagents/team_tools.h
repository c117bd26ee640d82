#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

// The dotted team tool actions through which an agent acts on its team. Each action
// reads its arguments once into its request record (a key it does not take is passed
// over, a value of another kind is absent), runs one collaboration store
// operation on the store the caller holds locked for writing, and answers the affected
// record or list as a JSON value. Nothing here saves the store or emits events.
namespace vantor::runtime::subagents::team_tools {

// One team tool the model may be offered: its dotted action name, one English sentence
// that tells the model what it does, and whether it changes the store.
struct TeamToolDescriptor {
  std::string name;
  std::string description;
  bool mutating = false;

  bool operator==(const TeamToolDescriptor&) const = default;
};

// The described team tools, in their listing order (16 of them). The executor also runs
// a few actions that are not listed here: "team.message.read", "team.message.history",
// "team.mailbox.cleanup", "team.report.list" and "team.task.move".
std::vector<TeamToolDescriptor> team_tool_descriptors();

// A descriptor as a JSON object ("description", "mutating", "name").
Json team_tool_descriptor_value(const TeamToolDescriptor& descriptor);

// All descriptors as a JSON array, in listing order.
Json team_tool_descriptors_value();

// Runs the action named exactly `action` with `payload`. Store operation errors come back
// unchanged; an unknown action fails with "unsupported team tool action: <action>".
Result<Json> execute_team_tool(store::AppStore& store, std::string_view action, const Json& payload);

// What `execute_team_tool` answers for an action that changes nothing with this payload
// (the reading actions, and a mailbox read that marks nothing read), on the store held
// for reading; none for every other action, which needs the store held for writing.
std::optional<Result<Json>> read_team_tool(const store::AppStore& store, std::string_view action, const Json& payload);

}  // namespace vantor::runtime::subagents::team_tools
