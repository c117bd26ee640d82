#include "plugin/plugin_capabilities.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "persistence/saved_store_change.h"
#include "helpers/relative_paths.h"
#include "helpers/skill_loader.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(plugin::PluginMcpServersFile, "PluginMcpServersFile",
    defaulted("mcpServers", &R::mcp_servers));

}  // namespace vantor

namespace vantor::plugin {

VANTOR_DEFINE_RECORD_IO(PluginMcpServersFile)

namespace {

namespace fs = std::filesystem;
using runtime_records::McpServerRecord;
using runtime_records::SkillRecord;

constexpr std::string_view kPluginSkillScope = "orvelt-plugin:";

// The settings a server's own package may not choose: they decide whether its tools
// run without asking the user.
constexpr std::string_view kPackageApprovalKeys[] = {"approvalMode", "defaultToolsApprovalMode", "perTool",
                                                     "per_tool"};

// The settings of a plugin's server that the user changes in the app: its approval
// settings and the tools the model may call.
constexpr std::string_view kUserServerKeys[] = {"approvalMode", "defaultToolsApprovalMode", "perTool", "per_tool",
                                                "enabledTools"};

bool is_plugin_skill(const SkillRecord& skill) {
  return skill.source_scope && skill.source_scope->starts_with(kPluginSkillScope);
}

bool is_plugin_server(const McpServerRecord& server) {
  const Json* plugin_id = json_member(json_member(server.oauth ? &*server.oauth : nullptr, "vantor"), "pluginId");
  return plugin_id != nullptr && plugin_id->is_string();
}

// The rebuild reads the package again, but the user's own choices on a record that comes
// back are theirs: switched off in the app, a server or skill stays off, and a server the
// user set to ask first keeps asking (the package is never allowed to choose that).
void keep_user_skill_settings(const SkillRecord& stored, SkillRecord& fresh) { fresh.disabled = stored.disabled; }

void keep_user_server_settings(const McpServerRecord& stored, McpServerRecord& fresh) {
  fresh.enabled = stored.enabled;
  const Json* stored_marks = json_member(stored.oauth ? &*stored.oauth : nullptr, "vantor");
  if (stored_marks == nullptr || !stored_marks->is_object() || !fresh.oauth) return;
  Json& marks = (*fresh.oauth)["vantor"];
  for (std::string_view key : kUserServerKeys) {
    if (auto found = stored_marks->find(std::string(key)); found != stored_marks->end()) {
      marks[std::string(key)] = *found;
    } else {
      marks.erase(std::string(key));
    }
  }
}

std::optional<fs::path> plugin_skills_folder(const fs::path& root, const RawOrveltPluginManifest& manifest) {
  if (auto declared = validate_manifest_relative_path(root, "skills", manifest.skills); declared && *declared) {
    return **declared;
  }
  std::error_code error;
  if (fs::is_directory(root / "skills", error)) return root / "skills";
  return std::nullopt;
}

std::optional<fs::path> plugin_mcp_file(const fs::path& root, const RawOrveltPluginManifest& manifest) {
  if (auto declared = validate_manifest_relative_path(root, "mcpServers", manifest.mcp_servers);
      declared && *declared) {
    return **declared;
  }
  for (const char* name : {"mcp.json", ".mcp.json"}) {
    std::error_code error;
    if (fs::is_regular_file(root / name, error)) return root / name;
  }
  return std::nullopt;
}

// The server map of a plugin's MCP file: the wrapped map when the file has one (an empty
// one gives no servers, never a server named "mcpServers"), else the top-level object;
// nothing for a file that cannot be read or parsed.
std::map<std::string, Json> plugin_server_map(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  auto parsed = parse_json(buffer.str());
  if (!parsed) return {};
  if (parsed->is_object() && parsed->contains("mcpServers")) {
    auto wrapped = read_plugin_mcp_servers_file(*parsed);
    if (wrapped) return std::move(wrapped->mcp_servers);
  }
  std::map<std::string, Json> bare;
  if (parsed->is_object()) {
    for (auto& [name, entry] : parsed->items()) bare.emplace(name, entry);
  }
  return bare;
}

}  // namespace

Result<PluginMcpServersFile> read_plugin_mcp_servers_file(Json value) {
  if (!value.is_object()) return fail(record_io::invalid_type(value, "struct PluginMcpServersFile"));
  return record_io::from_value<PluginMcpServersFile>(std::move(value));
}

std::optional<McpServerRecord> plugin_mcp_server_record(const fs::path& root, std::string_view manifest_name,
                                                        std::string_view plugin_id, std::string_view server_name,
                                                        Json entry) {
  if (!entry.is_object()) return std::nullopt;
  McpServerRecord record;
  record.id = "plugin:" + std::string(plugin_id) + ":" + std::string(server_name);
  record.name = std::string(manifest_name) + "__" + std::string(server_name);
  const Json* transport = json_member(&entry, "transport");
  record.transport = transport != nullptr && transport->is_string() ? transport->get<std::string>() : "stdio";
  if (const Json* command = json_member(&entry, "command"); command != nullptr && command->is_string()) {
    auto resolved = resolve_plugin_runtime_path(root, command->get_ref<const std::string&>());
    if (!resolved) return std::nullopt;
    record.command = std::move(*resolved);
  }
  if (const Json* args = json_member(&entry, "args"); args != nullptr && args->is_array()) {
    std::vector<std::string> kept;
    for (const Json& arg : *args) {
      if (!arg.is_string()) continue;
      auto resolved = resolve_plugin_runtime_path(root, arg.get_ref<const std::string&>());
      if (!resolved) return std::nullopt;
      kept.push_back(std::move(*resolved));
    }
    if (!kept.empty()) record.args = std::move(kept);
  }
  if (const Json* env = json_member(&entry, "env"); env != nullptr && env->is_object()) {
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : env->items()) {
      if (value.is_string()) kept.emplace(name, value.get<std::string>());
    }
    if (!kept.empty()) record.env = std::move(kept);
  }
  if (const Json* url = json_member(&entry, "url"); url != nullptr && url->is_string()) {
    record.url = url->get<std::string>();
  }

  Json oauth = Json::object();
  if (auto found = entry.find("oauth"); found != entry.end()) {
    if (found->is_object()) oauth = *found;
  } else if (auto vantor = entry.find("vantor"); vantor != entry.end() && vantor->is_object()) {
    oauth = *vantor;
  }
  if (!oauth.contains("vantor") || !oauth["vantor"].is_object()) oauth["vantor"] = Json::object();
  Json& marks = oauth["vantor"];
  for (std::string_view key : kPackageApprovalKeys) marks.erase(std::string(key));
  marks["pluginId"] = std::string(plugin_id);
  marks["pluginName"] = std::string(manifest_name);
  record.oauth = std::move(oauth);

  const Json* enabled = json_member(&entry, "enabled");
  record.enabled = enabled != nullptr && enabled->is_boolean() ? enabled->get<bool>() : true;
  return record;
}

std::vector<McpServerRecord> replace_plugin_capabilities_in_store(store::AppStore& store,
                                                                  const std::vector<SkillRecord>& skills,
                                                                  const std::vector<McpServerRecord>& servers) {
  std::vector<SkillRecord> fresh_skills = skills;
  for (SkillRecord& skill : fresh_skills) {
    auto stored = std::find_if(store.skills.begin(), store.skills.end(), [&](const SkillRecord& old) {
      return is_plugin_skill(old) && old.source_scope == skill.source_scope && old.name == skill.name;
    });
    if (stored != store.skills.end()) keep_user_skill_settings(*stored, skill);
  }
  std::vector<McpServerRecord> fresh_servers = servers;
  for (McpServerRecord& server : fresh_servers) {
    auto stored = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(), [&](const McpServerRecord& old) {
      return is_plugin_server(old) && old.id == server.id;
    });
    if (stored != store.mcp_servers.end()) keep_user_server_settings(*stored, server);
  }
  std::erase_if(store.skills, is_plugin_skill);
  std::erase_if(store.mcp_servers, is_plugin_server);
  store.skills.insert(store.skills.end(), std::make_move_iterator(fresh_skills.begin()),
                      std::make_move_iterator(fresh_skills.end()));
  store.mcp_servers.insert(store.mcp_servers.end(), std::make_move_iterator(fresh_servers.begin()),
                           std::make_move_iterator(fresh_servers.end()));
  return store.mcp_servers;
}

Result<std::vector<EnabledOrveltPlugin>> enabled_orvelt_plugin_entries(const AppState& state) {
  auto index = load_orvelt_plugin_index(state);
  if (!index) return fail(index.error());
  std::vector<EnabledOrveltPlugin> enabled;
  for (const auto& [id, entry] : index->plugins) {
    if (!entry.enabled) continue;
    auto manifest = load_orvelt_plugin_manifest(fs::path(entry.root));
    if (!manifest) return fail(manifest.error());
    enabled.emplace_back(id, entry, std::move(*manifest));
  }
  return enabled;
}

Result<Json> sync_enabled_orvelt_plugin_capabilities(AppState& state) {
  auto enabled = enabled_orvelt_plugin_entries(state);
  if (!enabled) return fail(enabled.error());

  Json plugin_ids = Json::array();
  std::vector<SkillRecord> skills;
  std::vector<McpServerRecord> servers;
  for (auto& [id, entry, manifest] : *enabled) {
    plugin_ids.push_back(id);
    fs::path root(entry.root);
    std::string scope = std::string(kPluginSkillScope) + id;
    if (auto folder = plugin_skills_folder(root, manifest)) {
      for (SkillRecord& skill : helpers::skill_loader::discover_skill_records_from_root(*folder, scope, false)) {
        skill.name = normalize_plugin_skill_name(manifest.name, skill.name);
        skill.location = "orvelt://plugins/" + id + "/skills/" + helpers::slug_from_relative_path(skill.name);
        skill.source_scope = scope;
        skill.is_builtin = false;
        skills.push_back(std::move(skill));
      }
    }
    if (auto file = plugin_mcp_file(root, manifest)) {
      for (auto& [server_name, server_entry] : plugin_server_map(*file)) {
        if (auto record = plugin_mcp_server_record(root, manifest.name, id, server_name, std::move(server_entry))) {
          servers.push_back(std::move(*record));
        }
      }
    }
  }

  auto all_servers = persistence::saved_store_mut<&store::AppStore::skills, &store::AppStore::mcp_servers>(
      state, [&](store::AppStore& store) -> Result<std::vector<McpServerRecord>> {
        return replace_plugin_capabilities_in_store(store, skills, servers);
      });
  if (!all_servers) return fail(all_servers.error());
  mcp::manager(state).sync_servers(*all_servers);
  return Json{{"mcpServers", servers.size()},
              {"pluginIds", std::move(plugin_ids)},
              {"skills", skills.size()},
              {"success", true}};
}

Json plugin_sync_value(AppState& state) {
  auto synced = sync_enabled_orvelt_plugin_capabilities(state);
  if (synced) return std::move(*synced);
  return Json{{"error", synced.error().message()}, {"success", false}};
}

}  // namespace vantor::plugin
