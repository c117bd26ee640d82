#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records hold free JSON values by value, so they need the complete JSON type.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli_runtime/types/enums.h"
#include "record_io/record_io.h"

namespace vantor::cli_runtime::types {

// The language runtimes found on an environment's PATH: the path of each executable,
// absent when it was not found (python is looked up as "python3"). All six keys are
// always written; a fresh inventory has none.
struct CliRuntimeInventory {
  std::optional<std::string> node;
  std::optional<std::string> python;
  std::optional<std::string> uv;
  std::optional<std::string> pnpm;
  std::optional<std::string> cargo;
  std::optional<std::string> go;
};
VANTOR_DECLARE_RECORD_IO(CliRuntimeInventory);

// One managed environment: an element of the store list "cliEnvironments". Every key
// is written on every write; on reading no key is required.
struct CliEnvironmentRecord {
  std::string id;  // "cli-env-app-global", "cli-env-workspace-<hex>" or "cli-env-task-<slug>"
  CliEnvironmentScope scope = CliEnvironmentScope::app_global;
  std::string root_path;                      // absolute path of the environment folder
  std::optional<std::string> workspace_root;  // only for workspace-local environments
  std::vector<std::string> path_entries;      // folders put on PATH, in order
  CliRuntimeInventory runtimes;
  std::vector<std::string> installed_tool_ids;  // without repeats, ascending
  std::int64_t created_at = 0;                  // epoch milliseconds
  std::int64_t updated_at = 0;                  // epoch milliseconds
  std::optional<Json> metadata;
};
VANTOR_DECLARE_RECORD_IO(CliEnvironmentRecord);

}  // namespace vantor::cli_runtime::types
