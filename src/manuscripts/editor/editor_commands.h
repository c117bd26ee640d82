#pragma once

#include "base/json.h"
#include "base/result.h"

// The editor command language: small JSON objects, each naming one edit of the editor
// project in its "type" ("add_track", "split_item", "update_stage_item" ...), spoken by
// the front end and produced by the command planner. The language is forgiving: a
// command of an unknown type is skipped, a command whose item, track or layer does not
// exist does nothing, missing members take defaults. Only a project that lacks a member
// the command needs ("items", "tracks", "assets", "stage" or a stage map) stops a list.
namespace vantor::manuscripts {

// Applies one command to the project in place. A value that is not an object, has no
// string "type" or names no known type changes nothing and succeeds.
Result<void> apply_editor_command(Json& project, const Json& command);

// Makes sure the motion track exists, applies the commands of the `commands` array in
// order (anything that is not an array is an empty list) and normalises the timeline.
// The first failing command ends the call with its error text; the project may then be
// partly changed, and the caller discards it.
Result<void> apply_editor_commands(Json& project, const Json& commands);

}  // namespace vantor::manuscripts
