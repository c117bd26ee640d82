#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The requests that drive the CLI runtime and the post-run checks a caller attaches to an
// execution.
namespace vantor::cli_runtime::types {

enum class CliExecutionMode { managed, host_compatible, unrestricted };

struct CliVerifyRule {
  struct ExitCode {
    std::int32_t expected = 0;
  };
  struct FileExists {
    std::string path;
  };
  struct OutputContains {
    std::optional<std::string> stream;
    std::string text;
  };
  struct JsonSchema {
    std::optional<std::string> stream;
    std::vector<std::string> required_keys;
  };
  struct CustomCommand {
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
  };
  std::variant<ExitCode, FileExists, OutputContains, JsonSchema, CustomCommand> rule;
};

struct CliExecuteRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> environment_id;
  std::optional<std::string> tool_id;
  std::optional<CliExecutionMode> execution_mode;
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
  bool use_pty = false;
  std::vector<CliVerifyRule> verification_rules;
  std::map<std::string, std::string> env;
};

}  // namespace vantor::cli_runtime::types
