#include "commands/cli_runtime/install_env.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "base/text_helpers.h"

namespace vantor::commands::cli_runtime {

using vantor::cli_runtime::types::CliExecutionStatus;
using vantor::cli_runtime::types::CliToolHealth;

namespace {

// How much of the end of an error log is read for the reason of a failure.
constexpr std::streamoff kReasonTailBytes = 8192;
constexpr std::size_t kReasonLines = 3;
constexpr std::size_t kReasonChars = 300;

std::string file_tail(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size <= 0) return {};
  const std::streamoff start = size > kReasonTailBytes ? size - kReasonTailBytes : 0;
  file.seekg(start);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // A line cut by the start of the tail is dropped.
  if (start > 0) {
    const auto newline = text.find('\n');
    text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
  }
  return utf8_lossy(text);
}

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

std::string install_failure_reason(const vantor::cli_runtime::types::CliExecutionRecord& execution) {
  std::vector<std::string> lines;
  if (execution.stderr_path) {
    const std::string tail = file_tail(*execution.stderr_path);
    std::size_t start = 0;
    while (start < tail.size()) {
      std::size_t end = tail.find('\n', start);
      if (end == std::string::npos) end = tail.size();
      const std::string_view line = trim_text(std::string_view(tail).substr(start, end - start));
      // npm's pointer to its own debug log says nothing of the cause.
      if (!line.empty() && line.find("complete log of this run") == std::string_view::npos) {
        lines.emplace_back(line);
      }
      start = end + 1;
    }
  }
  if (lines.size() > kReasonLines) lines.erase(lines.begin(), lines.end() - kReasonLines);
  std::string reason;
  for (const std::string& line : lines) {
    if (!reason.empty()) reason += "; ";
    reason += line;
  }
  if (reason.empty() && execution.exit_code) reason = fmt::format("exit code {}", *execution.exit_code);
  return truncate_chars(reason, kReasonChars);
}

std::string install_summary(std::string_view tool_name, const vantor::cli_runtime::types::CliExecutionRecord& execution,
                            CliToolHealth health) {
  std::string summary = install_summary(tool_name, execution.status, health);
  if (execution.status != CliExecutionStatus::failed) return summary;
  const std::string reason = install_failure_reason(execution);
  if (!reason.empty()) summary += "（" + reason + "）";
  return summary;
}

}  // namespace vantor::commands::cli_runtime
