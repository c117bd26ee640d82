#include "commands/cli_runtime/install_env.h"

#include <filesystem>
#include <initializer_list>

#include <fmt/format.h>

#include "base/text_helpers.h"

namespace vantor::commands::cli_runtime {

using vantor::cli_runtime::types::CliExecutionStatus;
using vantor::cli_runtime::types::CliToolHealth;

namespace {

std::string install_env_below_root(const std::string& root, std::initializer_list<const char*> components) {
  std::filesystem::path joined(root);
  for (const char* component : components) joined /= component;
  return utf8_lossy(joined.native());
}

}  // namespace

std::map<std::string, std::string> managed_install_env(
    const vantor::cli_runtime::types::CliEnvironmentRecord& environment) {
  const std::string& root = environment.root_path;
  return {
      {"HOME", utf8_lossy(root)},
      {"XDG_CACHE_HOME", install_env_below_root(root, {".cache"})},
      {"XDG_CONFIG_HOME", install_env_below_root(root, {".config"})},
      {"npm_config_cache", install_env_below_root(root, {".npm-cache"})},
      {"npm_config_audit", "false"},
      {"npm_config_fund", "false"},
      {"npm_config_update_notifier", "false"},
      {"PIP_CACHE_DIR", install_env_below_root(root, {".cache", "pip"})},
      {"UV_CACHE_DIR", install_env_below_root(root, {".cache", "uv"})},
      {"CARGO_HOME", install_env_below_root(root, {".cargo"})},
      {"GOPATH", install_env_below_root(root, {"go"})},
      {"GOMODCACHE", install_env_below_root(root, {"go", "pkg", "mod"})},
      {"GOCACHE", install_env_below_root(root, {".cache", "go-build"})},
  };
}

std::string install_summary(std::string_view tool_name, CliExecutionStatus status, CliToolHealth health) {
  switch (status) {
    case CliExecutionStatus::pending: return fmt::format("安装已排队：{}", tool_name);
    case CliExecutionStatus::awaiting_escalation: return fmt::format("安装 {} 需要额外授权，授权后请重新执行", tool_name);
    case CliExecutionStatus::running: return fmt::format("安装进行中：{}", tool_name);
    case CliExecutionStatus::completed:
      if (health == CliToolHealth::ready) return fmt::format("安装完成：{}", tool_name);
      return fmt::format("安装命令完成，但未检测到 {} 可执行文件", tool_name);
    case CliExecutionStatus::failed: return fmt::format("安装失败：{}", tool_name);
    case CliExecutionStatus::cancelled: return fmt::format("安装已取消：{}", tool_name);
  }
  return fmt::format("安装失败：{}", tool_name);
}

}  // namespace vantor::commands::cli_runtime
