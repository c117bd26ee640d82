#pragma once

// One thing of a restored world put beside the current one: a manuscript or a folder of
// notes copied into the live workspace under a new name, a chat or a Kestrix task added
// to the live store under a new id and name. Nothing already there is ever replaced.

#include <string>
#include <string_view>

#include "backup/restore.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor::backup {

// "manuscript", "chat", "notes-folder" or "kestrix-task".
bool item_kind_known(std::string_view kind);

// The manifest's items of the kind (an empty array when it lists none).
Json manifest_items(const Json& manifest, std::string_view kind);

// What restoring the item would do: {action: "add" | "add-beside", kind, name (the name
// it would get), path?}. Fails, in words, for an item the copy does not hold.
Result<Json> plan_item_restore(AppState& state, const WorldCopy& copy, std::string_view kind, std::string_view id,
                               const std::string& date);

// Restores it: {kind, id (the new one), name, placedAs}.
Result<Json> restore_item(AppState& state, const WorldCopy& copy, std::string_view kind, std::string_view id,
                          const std::string& date);

}  // namespace vantor::backup
