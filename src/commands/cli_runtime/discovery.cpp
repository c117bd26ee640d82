#include "commands/cli_runtime/discovery.h"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "cli_runtime/detector.h"
#include "cli_runtime/manifest_store.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::commands::cli_runtime {

namespace types = vantor::cli_runtime::types;
namespace path_env = vantor::cli_runtime::path_env;
namespace detector = vantor::cli_runtime::detector;
namespace manifest_store = vantor::cli_runtime::manifest_store;

using types::CliEnvironmentRecord;
using types::CliToolManifestRecord;
using types::CliToolRecord;

namespace {

std::string discovery_key(const CliToolRecord& tool) {
  return tool.executable + ":" + tool.resolved_path.value_or("");
}

Json discovery_manifest_patch(const CliToolManifestRecord& manifest) {
  Json patch = Json::object();
  patch["commandCount"] = static_cast<std::uint64_t>(manifest.commands.size());
  patch["supportsJsonOutput"] = manifest.supports_json_output;
  patch["supportsVersionFlag"] = manifest.supports_version_flag;
  patch["helpExcerpt"] = manifest.help_excerpt ? Json(*manifest.help_excerpt) : Json(nullptr);
  patch["preferredParser"] = std::string(types::as_str(manifest.preferred_parser));
  patch["manifestGeneratedAt"] = manifest.generated_at;
  return patch;
}

}  // namespace

Result<std::vector<CliEnvironmentRecord>> list_cli_environments(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.cli_environments; });
}

Result<std::optional<CliEnvironmentRecord>> find_cli_environment(const AppState& state,
                                                                 std::string_view environment_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::optional<CliEnvironmentRecord> found;
    for (const auto& record : store.cli_environments) {
      if (record.id == environment_id) {
        found = record;
        break;
      }
    }
    return found;
  });
}

types::CliToolSource environment_tool_source(types::CliEnvironmentScope scope) {
  return scope == types::CliEnvironmentScope::workspace_local ? types::CliToolSource::workspace_managed
                                                              : types::CliToolSource::app_managed;
}

std::optional<Json> merge_tool_metadata(const std::optional<Json>& existing, std::optional<Json> patch) {
  Json merged = Json::object();
  if (existing && existing->is_object()) merged = *existing;
  if (patch && patch->is_object()) {
    for (auto& [key, value] : patch->items()) merged[key] = std::move(value);
  }
  if (merged.empty()) return std::nullopt;
  return merged;
}

CliToolRecord attach_effective_environment_metadata(CliToolRecord tool, const path_env::CliHostShellSnapshot& host,
                                                    const path_env::CliEffectiveEnvironment& effective) {
  Json patch = Json::object();
  patch["hostShell"] = host.metadata_value();
  patch["effectiveEnvironment"] = effective.metadata_value();
  tool.metadata = merge_tool_metadata(tool.metadata, std::move(patch));
  return tool;
}

CliToolRecord merge_detected_tool_with_stored(CliToolRecord detected, const std::optional<CliToolRecord>& stored,
                                              const std::optional<CliEnvironmentRecord>& environment,
                                              const std::optional<CliToolManifestRecord>& manifest) {
  CliToolRecord merged = std::move(detected);
  if (stored) {
    if (is_blank(merged.name)) merged.name = stored->name;
    if (is_blank(merged.executable)) merged.executable = stored->executable;
    if (stored->install_method) merged.install_method = stored->install_method;
    if (stored->install_spec) merged.install_spec = stored->install_spec;
    if (stored->manifest_id) merged.manifest_id = stored->manifest_id;
    if (!merged.environment_id) merged.environment_id = stored->environment_id;
    if (!merged.resolved_from) merged.resolved_from = stored->resolved_from;
    if (!merged.searched_path_entries_count) merged.searched_path_entries_count = stored->searched_path_entries_count;
    if (merged.effective_path_preview.empty()) merged.effective_path_preview = stored->effective_path_preview;
    merged.is_in_default_detect_catalog = merged.is_in_default_detect_catalog || stored->is_in_default_detect_catalog;
    // A tool the store knows as installed into an environment keeps that origin while
    // it cannot be found; once the host PATH offers it ready, it is the host's.
    if (merged.source == types::CliToolSource::system && stored->source != types::CliToolSource::system &&
        merged.health != types::CliToolHealth::ready) {
      merged.source = stored->source;
    }
    merged.metadata = merge_tool_metadata(stored->metadata, std::move(merged.metadata));
  }
  if (environment) {
    merged.environment_id = environment->id;
    merged.source = environment_tool_source(environment->scope);
  }
  if (manifest) {
    merged.manifest_id = manifest->id;
    merged.metadata = merge_tool_metadata(merged.metadata, discovery_manifest_patch(*manifest));
  }
  return merged;
}

Result<CliToolRecord> detect_tool_across_environments(const AppState& state, std::string_view command,
                                                      const path_env::CliHostShellSnapshot& host,
                                                      std::optional<detector::Deadline> deadline) {
  const detector::Deadline until = deadline.value_or(detector::detect_deadline_from_now());
  const std::string trimmed(trim_text(command));
  auto stored = manifest_store::find_cli_tool_by_command(state, trimmed);
  if (!stored) return fail(stored.error());
  std::optional<CliToolManifestRecord> manifest;
  if (*stored) {
    // A manifest that cannot be read only leaves the record without its summary.
    if (auto found = manifest_store::find_cli_tool_manifest_by_tool_id(state, (*stored)->id); found) {
      manifest = std::move(*found);
    }
  }
  auto environments = list_cli_environments(state);
  if (!environments) return fail(environments.error());

  const std::optional<std::string> own_environment = *stored ? (*stored)->environment_id : std::nullopt;
  auto tried_later = [&](const CliEnvironmentRecord& record) {
    return !(own_environment && record.id == *own_environment);
  };
  std::stable_sort(environments->begin(), environments->end(),
                   [&](const CliEnvironmentRecord& a, const CliEnvironmentRecord& b) {
                     if (tried_later(a) != tried_later(b)) return !tried_later(a);
                     if (a.scope != b.scope) return a.scope < b.scope;
                     return a.updated_at > b.updated_at;
                   });

  for (const CliEnvironmentRecord& environment : *environments) {
    const auto effective = path_env::build_effective_environment(host, &environment, std::nullopt);
    CliToolRecord found = detector::detect_tool_with_shell_probe(
        trimmed, effective.env, environment.path_entries, true, effective.host_shell, until);
    if (found.health != types::CliToolHealth::ready) continue;
    found = attach_effective_environment_metadata(std::move(found), host, effective);
    return merge_detected_tool_with_stored(std::move(found), *stored, environment, manifest);
  }

  const auto effective = path_env::build_effective_environment(host, nullptr, std::nullopt);
  CliToolRecord found =
      detector::detect_tool_with_shell_probe(trimmed, effective.env, std::nullopt, true, effective.host_shell, until);
  found = attach_effective_environment_metadata(std::move(found), host, effective);
  return merge_detected_tool_with_stored(std::move(found), *stored, std::nullopt, manifest);
}

Result<std::vector<CliToolRecord>> discover_detected_tools(const AppState& state,
                                                           const std::optional<std::string>& query,
                                                           std::size_t limit) {
  const auto host = path_env::load_host_shell_snapshot();
  std::set<std::string> seen;
  std::vector<CliToolRecord> tools;

  auto environments = list_cli_environments(state);
  if (!environments) return fail(environments.error());
  for (const CliEnvironmentRecord& environment : *environments) {
    const auto effective = path_env::build_effective_environment(host, &environment, std::nullopt);
    for (CliToolRecord& found : detector::discover_all_commands(effective.env, query, limit)) {
      if (!seen.insert(discovery_key(found)).second) continue;
      found.environment_id = environment.id;
      found.source = environment_tool_source(environment.scope);
      tools.push_back(attach_effective_environment_metadata(std::move(found), host, effective));
      // Enough from the environments alone: the host PATH is not walked and the records
      // are answered as found.
      if (tools.size() >= limit) return tools;
    }
  }

  const auto host_effective = path_env::build_effective_environment(host, nullptr, std::nullopt);
  for (CliToolRecord& found : detector::discover_all_commands(host_effective.env, query, limit)) {
    if (tools.size() >= limit) break;
    if (!seen.insert(discovery_key(found)).second) continue;
    tools.push_back(attach_effective_environment_metadata(std::move(found), host, host_effective));
  }

  for (CliToolRecord& tool : tools) {
    auto stored = manifest_store::find_cli_tool_by_command(state, tool.executable);
    if (!stored) return fail(stored.error());
    if (!*stored) continue;
    auto manifest = manifest_store::find_cli_tool_manifest_by_tool_id(state, (*stored)->id);
    if (!manifest) return fail(manifest.error());
    std::optional<CliEnvironmentRecord> environment;
    if (tool.environment_id) {
      if (auto found = find_cli_environment(state, *tool.environment_id); found) environment = std::move(*found);
    }
    tool = merge_detected_tool_with_stored(std::move(tool), *stored, environment, *manifest);
  }
  return tools;
}

}  // namespace vantor::commands::cli_runtime
