#include "mcp/local_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "cli_runtime/path_env.h"
#include "helpers/relative_paths.h"
#include "mcp/transport.h"
#include "platform/dirs.h"

namespace vantor::mcp {
namespace {

std::optional<std::string> read_local_config_text(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (!file.good() && !file.eof()) return std::nullopt;
  std::string content = std::move(text).str();
  if (!is_valid_utf8(content)) return std::nullopt;
  return content;
}

}  // namespace

runtime_records::McpServerRecord local_mcp_server_record(const std::string& name, const Json& entry) {
  runtime_records::McpServerRecord record;
  record.id = "mcp-" + helpers::slug_from_relative_path(name);
  record.name = name;
  const Json* enabled = json_member(&entry, "enabled");
  record.enabled = enabled != nullptr && enabled->is_boolean() ? enabled->get<bool>() : true;
  const bool has_url = entry.is_object() && entry.contains("url");
  record.transport = has_url ? "streamable-http" : "stdio";
  if (const Json* command = json_member(&entry, "command"); command && command->is_string()) {
    record.command = command->get<std::string>();
  }
  if (const Json* args = json_member(&entry, "args"); args && args->is_array()) {
    record.args.emplace();
    for (const Json& arg : *args) {
      if (arg.is_string()) record.args->push_back(arg.get<std::string>());
    }
  }
  if (const Json* env = json_member(&entry, "env"); env && env->is_object()) {
    record.env.emplace();
    for (const auto& [key, value] : env->items()) {
      if (value.is_string()) (*record.env)[key] = value.get<std::string>();
    }
  }
  if (const Json* cwd = json_member(&entry, "cwd"); cwd && cwd->is_string()) record.cwd = cwd->get<std::string>();
  if (const Json* url = json_member(&entry, "url"); url && url->is_string()) record.url = url->get<std::string>();
  if (entry.is_object() && entry.contains("oauth")) record.oauth = entry.at("oauth");
  return record;
}

std::vector<LocalMcpConfigSource> discover_local_mcp_configs() {
  std::vector<std::pair<std::string, std::filesystem::path>> candidates = {{".mcp.json", ".mcp.json"},
                                                                           {"mcp.json", "mcp.json"}};
  const std::filesystem::path home = platform::dirs::home_dir();
  if (!home.empty() && home != "/") {
    const auto codex = home / ".codex" / "mcp.json";
    // The desktop assistant keeps its file in the per-user configuration folder.
    const auto desktop = platform::dirs::config_dir() / "Claude" / "claude_desktop_config.json";
    candidates.emplace_back(codex.string(), codex);
    candidates.emplace_back(desktop.string(), desktop);
  }
  std::vector<LocalMcpConfigSource> sources;
  for (const auto& [display, path] : candidates) {
    auto text = read_local_config_text(path);
    if (!text) continue;
    auto parsed = parse_json(*text);
    if (!parsed) continue;
    const Json* servers = json_member(&*parsed, "mcpServers");
    if (servers == nullptr || !servers->is_object() || servers->empty()) continue;
    std::vector<runtime_records::McpServerRecord> records;
    for (const auto& [name, entry] : servers->items()) records.push_back(local_mcp_server_record(name, entry));
    sources.emplace_back(display, std::move(records));
  }
  return sources;
}

std::optional<Json> mcp_stdio_effective_environment_metadata(const runtime_records::McpServerRecord& record) {
  if (record.transport != "stdio") return std::nullopt;
  const auto snapshot = cli_runtime::path_env::load_host_shell_snapshot();
  const auto environment =
      cli_runtime::path_env::build_effective_environment(snapshot, nullptr, mcp_server_env(record));
  return Json{{"args", record.args ? Json(*record.args) : Json()},
              {"command", record.command ? Json(*record.command) : Json()},
              {"cwd", record.cwd ? Json(*record.cwd) : Json()},
              {"effectiveEnvironment", environment.metadata_value()},
              {"hostShell", snapshot.metadata_value()}};
}

}  // namespace vantor::mcp
