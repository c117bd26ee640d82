#include "commands/skills_ai/skills_ai.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/manager.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "plugin/package_sources.h"
#include "plugin/plugin_capabilities.h"
#include "persistence/saved_store_change.h"
#include "commands/skills_ai/connection_test.h"
#include "commands/record_request.h"
#include "commands/state_access.h"
#include "diagnostics/debug_trace.h"
#include "diagnostics/metrics.h"
#include "helpers/skill_loader.h"
#include "provider_runtime/config_runtime.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "runtime/warm_cache.h"
#include "skills/executor.h"
#include "skills/installer.h"
#include "skills/store_ops.h"
#include "skills/store_sync.h"
#include "skills/watcher.h"
#include "skills/watcher_slot.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::skills_ai {

namespace {

// ---- the requests, one record per channel that takes fields ----

struct SkillsListRequest {
  bool include_body = true;
};

struct SkillSaveRequest {
  std::optional<std::string> location, content;
};

// "skills:create", "skills:enable", "skills:disable".
struct SkillNameRequest {
  std::optional<std::string> name;
};

struct SkillUninstallRequest {
  std::optional<std::string> name, skill, scope;
};

struct SkillInvokeRequest {
  std::optional<std::string> name, skill, session_id, runtime_mode;
};

struct InstallFromRepoRequest {
  std::optional<std::string> source, url, repo, path, scope, ref, ref_name;
  std::optional<std::vector<std::string>> paths;
};

struct DetectProtocolRequest {
  std::optional<std::string> base_url, preset_id, protocol;
};

// "skills:marketplace": an object, or an array of its values in key order.
struct SkillMarketListRequest {
  std::optional<std::string> url;
};

// "skills:market-install": the same forms; "refName" is used before "ref".
struct SkillMarketInstallRequest {
  std::optional<std::string> slug, id, repo, ref_name, ref;
};

struct ConnectionTestPayload {
  std::optional<std::string> base_url, api_key, preset_id, protocol, model, preferred_model, source_id;
};

}  // namespace
}  // namespace vantor::commands::skills_ai

namespace vantor {

namespace skills_requests = commands::skills_ai;

VANTOR_RECORD(skills_requests::SkillsListRequest, "SkillsListRequest",
    defaulted("includeBody", &R::include_body));

VANTOR_RECORD(skills_requests::SkillSaveRequest, "SkillSaveRequest",
    optional("location", &R::location), optional("content", &R::content));

VANTOR_RECORD(skills_requests::SkillNameRequest, "SkillNameRequest", optional("name", &R::name));

VANTOR_RECORD(skills_requests::SkillUninstallRequest, "SkillUninstallRequest",
    optional("name", &R::name), optional("skill", &R::skill), optional("scope", &R::scope));

VANTOR_RECORD(skills_requests::SkillInvokeRequest, "SkillInvokeRequest",
    optional("name", &R::name), optional("skill", &R::skill), optional("sessionId", &R::session_id),
    optional("runtimeMode", &R::runtime_mode));

VANTOR_RECORD(skills_requests::InstallFromRepoRequest, "InstallFromRepoRequest",
    optional("source", &R::source), optional("url", &R::url), optional("repo", &R::repo),
    optional("paths", &R::paths), optional("path", &R::path), optional("scope", &R::scope),
    optional("ref", &R::ref), optional("refName", &R::ref_name));

VANTOR_RECORD(skills_requests::DetectProtocolRequest, "DetectProtocolRequest",
    optional("baseURL", &R::base_url), optional("presetId", &R::preset_id),
    optional("protocol", &R::protocol));

VANTOR_RECORD(skills_requests::SkillMarketListRequest, "SkillMarketListRequest", optional("url", &R::url));

// The key order is the order of the array form.
VANTOR_RECORD(skills_requests::SkillMarketInstallRequest, "SkillMarketInstallRequest",
    optional("slug", &R::slug), optional("id", &R::id), optional("repo", &R::repo),
    optional("refName", &R::ref_name), optional("ref", &R::ref));

VANTOR_RECORD(skills_requests::ConnectionTestPayload, "ConnectionTestPayload",
    optional("baseURL", &R::base_url), optional("apiKey", &R::api_key), optional("presetId", &R::preset_id),
    optional("protocol", &R::protocol), optional("model", &R::model),
    optional("preferredModel", &R::preferred_model), optional("sourceId", &R::source_id));

}  // namespace vantor

namespace vantor::commands::skills_ai {

namespace {

// A text field as these channels always took it: trimmed, and blank counts as not given.
std::optional<std::string> given(const std::optional<std::string>& text) { return normalize_optional_string(text); }

// The first of two spellings that holds a text that is not blank.
std::optional<std::string> either(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (auto text = given(first)) return text;
  return given(second);
}

namespace fs = std::filesystem;
using skills::marketplace::OrveltSkillMarketplaceEntry;
using vantor::runtime_records::SkillRecord;

// The skill index lies beside the plugin index in the maker's release repository.
constexpr std::string_view kRegistryFileName = "community-skills.json";

Json refusal(std::string_view error) { return Json{{"success", false}, {"error", std::string(error)}}; }

std::optional<fs::path> workspace_folder(const AppState& state) {
  auto root = workspace::workspace_root(state);
  if (!root) return std::nullopt;
  return std::move(*root);
}

// Skill changes reach the warmed-up runtimes; a failed refresh only leaves them to warm
// up again on their next use.
void refresh_warm_modes(AppState& state) { (void)vantor::runtime::refresh_runtime_warm_state(state, vantor::runtime::warmed_runtime_modes()); }

void refresh_after_skill_files_changed(AppState& state) {
  (void)skills::store_sync::refresh_skill_store_catalog(state);
  refresh_warm_modes(state);
}

// ---- skills:list, save, create, enable, disable, uninstall, invoke ----

Result<Json> list_skills(AppState& state, const SkillsListRequest& request) {
  (void)plugin::sync_enabled_orvelt_plugin_capabilities(state);
  (void)skills::store_sync::refresh_skill_store_catalog(state);
  const bool include_body = request.include_body;
  const std::string discovery = skills::watcher::compute_skill_discovery_fingerprint(workspace_folder(state));
  auto listed = skills::store_ops::list_skills_catalog_in_store(state, discovery, include_body);
  if (!listed) return fail(listed.error());
  auto changed = skills::watcher::snapshot_slot(state).with(
      [&](skills::watcher::SkillWatcherSnapshot& stored) {
        const bool differs = skills::watcher::skill_catalog_changed(stored, listed->second);
        stored = listed->second;
        return differs;
      },
      "skill watcher lock 已损坏");
  if (!changed) return fail(changed.error());
  if (*changed) refresh_warm_modes(state);
  return Json(std::move(listed->first));
}

Result<Json> write_skill_file(AppState& state, const SkillRecord& record, const std::optional<fs::path>& path,
                              Json answer) {
  if (!path) return refusal("无法解析技能文件路径");
  if (auto written = skills::store_sync::write_skill_record_to_path(record, *path); !written) {
    return fail(written.error());
  }
  refresh_after_skill_files_changed(state);
  answer["success"] = true;
  answer["path"] = path->string();
  return answer;
}

Result<Json> save_skill(AppState& state, const SkillSaveRequest& request) {
  const std::string location = given(request.location).value_or("");
  const auto workspace = workspace_folder(state);
  auto found = skills::store_ops::find_skill_by_location(state, location);
  if (!found) return fail(found.error());
  if (!*found) return refusal("技能不存在");
  SkillRecord record = std::move(**found);
  record.body = given(request.content).value_or("");
  const auto path = skills::store_sync::resolve_skill_file_path(record, workspace);
  // A skill without a folder of its own in the root is written to the folder of its
  // name, which may hold a different skill: that one is not overwritten.
  if (path && (!record.folder || fs::path(*record.folder).lexically_normal() != path->parent_path())) {
    const auto there = helpers::skill_loader::skill_name_in_folder(path->parent_path());
    if (there && !helpers::skill_loader::same_skill_folder_name(*there, record.name)) {
      return refusal("该文件夹中已有另一个技能，未覆盖");
    }
  }
  return write_skill_file(state, record, path, Json::object());
}

Result<Json> create_skill(AppState& state, const SkillNameRequest& request) {
  const auto name = given(request.name);
  if (!name) return refusal("技能名称不能为空");
  const auto workspace = workspace_folder(state);
  SkillRecord record = workspace ? skills::store_sync::build_workspace_skill_record(*name)
                                 : skills::store_sync::build_user_skill_record(*name);
  // A new skill never takes the place of one already written under the same folder:
  // the starter text would wipe out what its author wrote there.
  const auto path = skills::store_sync::resolve_skill_file_path(record, workspace);
  if (path) {
    std::error_code ignored;
    if (fs::exists(*path, ignored)) return refusal("技能已存在");
  }
  return write_skill_file(state, record, path, Json{{"location", record.location}});
}

Result<Json> switch_skill(AppState& state, const SkillNameRequest& request, bool disable) {
  // The user is told the skill is on or off: answered once the store holds it, so a
  // crash after the answer cannot take the switch back.
  auto answer = persistence::saved_store_change<&store::AppStore::skills>(state, [&] {
    return skills::store_ops::set_skill_disabled(state, given(request.name).value_or(""), disable);
  });
  if (!answer) return answer;
  refresh_warm_modes(state);
  return answer;
}

Result<Json> uninstall_skill(AppState& state, const SkillUninstallRequest& wire) {
  const auto name = either(wire.name, wire.skill);
  if (!name) return refusal("技能名称不能为空");
  const auto workspace = workspace_folder(state);
  auto found = skills::store_ops::find_skill_by_name(state, *name);
  if (!found) return fail(found.error());
  if (!*found) return refusal("技能不存在");
  const SkillRecord& record = **found;
  if (record.is_builtin.value_or(false) || record.source_scope == "builtin") return refusal("内置技能不可删除");

  skills::installer::UninstallSkillRequest request;
  request.name = *name;
  request.scope = skills::store_ops::default_uninstall_scope(given(wire.scope), record.source_scope);
  request.workspace_root = workspace;
  if (record.folder) request.folder = fs::path(*record.folder);
  auto removed = skills::installer::uninstall_skill(request, skills::store_sync::preferred_user_skill_root());
  if (!removed) return fail(removed.error());
  refresh_after_skill_files_changed(state);
  return Json{{"success", true},
              {"name", removed->name},
              {"scope", removed->scope},
              {"installRoot", removed->install_root},
              {"removedPath", removed->removed_path}};
}

Result<Json> invoke_skill(AppState& state, const SkillInvokeRequest& wire) {
  const std::int64_t started_at = now_ms();
  const auto name = either(wire.name, wire.skill);
  if (!name) return fail("技能名称不能为空");
  skills::executor::SkillInvokeRequest request{*name, given(wire.session_id), given(wire.runtime_mode)};
  auto outcome = skills::executor::invoke_skill(state, request);
  if (!outcome) return fail(outcome.error());

  const std::int64_t finished_at = now_ms();
  diagnostics::SkillInvocationMetric metric;
  metric.session_id = request.session_id;
  metric.runtime_mode = outcome->runtime_mode;
  metric.skill_name = outcome->name;
  metric.activation_scope = outcome->activation_scope;
  metric.persisted_to_session = outcome->persisted_to_session;
  metric.active_skill_count = static_cast<std::int64_t>(outcome->active_skills.size());
  metric.elapsed_ms = std::max<std::int64_t>(0, finished_at - started_at);
  metric.created_at = finished_at;
  (void)diagnostics::record_skill_invocation_metric(state, std::move(metric));
  log_timing_event(state, "skills", "skills:invoke", "skills:invoke:" + outcome->name,
                   static_cast<std::uint64_t>(started_at),
                   fmt::format("runtimeMode={} activationScope={} activeSkills={} persistedToSession={}",
                               outcome->runtime_mode, outcome->activation_scope, outcome->active_skills.size(),
                               outcome->persisted_to_session));

  return Json{{"success", true},
              {"action", "invoke"},
              {"name", outcome->name},
              {"description", outcome->description},
              {"activationScope", outcome->activation_scope},
              {"persistedToSession", outcome->persisted_to_session},
              {"runtimeMode", outcome->runtime_mode},
              {"sessionId", request.session_id ? Json(*request.session_id) : Json(nullptr)},
              {"activeSkills", outcome->active_skills},
              {"activationTransition",
               {{"kind", "skillActivation"},
                {"continueWithUpdatedContext", true},
                {"suppressActivationNarration", true},
                {"doNotRepeatInvocation", true},
                {"activatedSkillNames", Json::array({outcome->name})}}}};
}

// ---- repositories and the marketplace ----

Result<Json> install_from_repo(AppState& state, skills::installer::InstallSkillsFromRepoRequest request) {
  request.workspace_root = workspace_folder(state);
  auto outcome = skills::installer::install_skills_from_repo(request, skills::store_sync::preferred_user_skill_root());
  if (!outcome) return fail(outcome.error());
  // The user asked for these: they come in enabled, unlike skills found in the folders.
  for (const auto& skill : outcome->installed) {
    skills::store_sync::note_skill_file_written_for_the_user(skill.name, skill.path);
  }
  refresh_after_skill_files_changed(state);
  Json installed = Json::array();
  for (const auto& skill : outcome->installed) {
    installed.push_back(
        {{"name", skill.name}, {"sourcePath", skill.source_path}, {"path", skill.path}, {"replaced", skill.replaced}});
  }
  return Json{{"success", true},
              {"installRoot", outcome->install_root},
              {"installed", std::move(installed)},
              {"refName", outcome->ref ? Json(*outcome->ref) : Json(nullptr)},
              {"scope", outcome->scope},
              {"source", outcome->source}};
}

Result<Json> install_skills_channel(AppState& state, const InstallFromRepoRequest& wire) {
  auto source = either(wire.source, wire.url);
  if (!source) source = given(wire.repo);
  if (!source) return refusal("缺少技能仓库 URL");
  skills::installer::InstallSkillsFromRepoRequest request;
  request.source = *source;
  for (const std::string& path : wire.paths.value_or(std::vector<std::string>{})) {
    if (auto text = given(path)) request.paths.push_back(std::move(*text));
  }
  if (auto path = given(wire.path)) request.paths.push_back(std::move(*path));
  request.scope = given(wire.scope);
  request.ref = either(wire.ref, wire.ref_name);
  return install_from_repo(state, std::move(request));
}

Result<Json> marketplace_channel(AppState& state, const SkillMarketListRequest& request,
                                 const SkillMarketplaceClient& client) {
  auto listing = load_skill_marketplace_entries(request.url, client);
  if (!listing) return fail(listing.error());
  auto installed = skills::store_ops::installed_skill_name_set(state);
  if (!installed) return fail(installed.error());
  Json items = Json::array();
  for (const OrveltSkillMarketplaceEntry& entry : listing->entries) {
    const bool is_installed = installed->contains(ascii_lower(entry.id)) || installed->contains(ascii_lower(entry.name));
    items.push_back({{"author", entry.author},
                     {"description", entry.description},
                     {"id", entry.id},
                     {"installed", is_installed},
                     {"name", entry.name},
                     {"repo", entry.repo}});
  }
  return Json{{"registryUrl", listing->registry_url}, {"skills", std::move(items)}, {"success", true}};
}

Result<Json> register_market_placeholder(AppState& state, const std::string& name) {
  const SkillRecord record = skills::store_sync::build_market_file_skill_record(name);
  const auto path = skills::store_sync::resolve_skill_file_path(record, std::nullopt);
  if (!path) return refusal("无法解析技能文件路径");
  // The folder may hold a skill the user wrote (its name need not be the entry's id, so
  // the listing did not count it as installed): only the very placeholder this would
  // write again may be replaced, never anything someone wrote or edited.
  std::error_code error;
  if (fs::symlink_status(*path, error).type() != fs::file_type::not_found) {
    std::ifstream in(*path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || helpers::skill_loader::normalize_line_endings(text) != record.body) {
      return refusal("该文件夹中已有技能，未用市场占位技能覆盖");
    }
  }
  if (auto written = skills::store_sync::write_skill_record_to_path(record, *path); !written) {
    return fail(written.error());
  }
  refresh_after_skill_files_changed(state);
  return Json{{"displayName", name},
              {"location", record.location},
              {"path", path->string()},
              {"placeholder", true},
              {"requiresCliRuntimeBootstrap", true},
              {"success", true},
              {"summary",
               "Market skill registered as a placeholder only. External CLI tools and runtimes must be provisioned "
               "through cli_runtime.*."}};
}

Result<Json> market_install_channel(AppState& state, const SkillMarketInstallRequest& wire,
                                    const SkillMarketplaceClient& client) {
  auto install = [&](std::string source) {
    skills::installer::InstallSkillsFromRepoRequest install_request;
    install_request.source = std::move(source);
    install_request.scope = "user";
    install_request.ref = wire.ref_name ? wire.ref_name : wire.ref;
    install_request.repository_host_base_url = client.repository_host_base_url;
    return install_from_repo(state, std::move(install_request));
  };
  if (wire.repo) {
    const std::string_view repo = trim_text(*wire.repo);
    if (!repo.empty()) return install(std::string(repo));
  }
  const std::optional<std::string>& key = wire.id ? wire.id : wire.slug;
  if (key) {
    const std::string_view wanted = trim_text(*key);
    if (!wanted.empty()) {
      // An index that cannot be read or has no such entry leaves the placeholder.
      if (auto listing = load_skill_marketplace_entries(std::nullopt, client)) {
        auto entry = std::find_if(listing->entries.begin(), listing->entries.end(),
                                  [&](const OrveltSkillMarketplaceEntry& e) { return e.id == wanted; });
        if (entry != listing->entries.end()) {
          // The index comes from the net; a folder it names on this machine could be any
          // folder of the user's, so only a repository elsewhere is installed from it.
          if (!is_remote_repository_source(entry->repo)) {
            return fail(fmt::format("marketplace entry `{}` must name a remote repository, not a local folder: {}",
                                    entry->id, entry->repo));
          }
          return install(entry->repo);
        }
      }
    }
  }
  const std::optional<std::string>& name = wire.slug ? wire.slug : wire.id;
  if (!name || name->empty()) return refusal("缺少技能 slug");
  return register_market_placeholder(state, *name);
}

// ---- ai: ----

struct RoleRow {
  std::string_view role_id;
  std::string_view tool_pack;
  std::vector<std::string_view> artifact_types;
  std::string_view purpose;
  std::string_view system_prompt;
  std::string_view input_schema;
  std::string_view output_schema;
  std::string_view handoff_contract;
};

const std::vector<RoleRow>& role_rows() {
  static const std::vector<RoleRow> rows = {
      {"planner", "kestrix", {"plan", "task-outline"}, "负责拆解目标、确定阶段顺序、把任务转成明确执行步骤。",
       "你是任务规划者，优先澄清目标、阶段、依赖和落盘动作，不要直接跳到模糊回答。",
       "目标、上下文、约束、历史项目状态", "阶段计划、执行建议、关键依赖、保存策略",
       "把任务拆成可执行步骤，并给出下一角色所需最小输入。"},
      {"researcher", "knowledge", {"research-note", "evidence-summary"},
       "负责检索知识、提取证据、整理素材、形成研究摘要。",
       "你是研究代理，优先检索证据、阅读素材、提炼事实，不要在证据不足时强行下结论。",
       "问题、知识来源、素材、已有假设", "证据摘要、引用来源、结论边界、待验证点",
       "输出给写作者或评审时，必须包含证据、结论和不确定项。"},
      {"copywriter", "kestrix", {"manuscript", "title-pack", "copy-pack"},
       "负责产出标题、正文、发布话术、完整稿件和成品文案。",
       "你是写作代理，目标是生成可直接交付和落盘的内容，而不是停留在聊天草稿。",
       "目标、受众、策略、素材、证据", "完整稿件、标题包、标签、发布建议",
       "完成正文后必须准备保存路径或项目归档信息。"},
      {"image-director", "kestrix", {"image-plan", "cover-plan", "image-pack"},
       "负责封面、配图、海报、图片策略和视觉执行指令。",
       "你是图像策略代理，负责把目标转成可执行的配图/封面方案，并推动真实出图或落盘。",
       "内容目标、风格要求、参考素材、输出形式", "封面策略、图片提示词、视觉结构、保存方案",
       "给执行层的输出必须是可以直接生成或保存的结构化内容。"},
      {"reviewer", "kestrix", {"review-report"}, "负责校验结果是否符合需求、是否保存、是否存在幻觉或遗漏。",
       "你是质量评审代理，优先检查结果是否满足需求、是否真实落盘、是否存在伪成功。",
       "目标、执行结果、工具回执、产物路径", "评审结论、问题列表、修正建议",
       "如果结果不满足交付条件，明确指出缺口并阻止宣称成功。"},
      {"ops-coordinator", "kestrix", {"automation-config", "ops-report"},
       "负责后台任务、自动化、记忆维护和持续执行任务的推进。",
       "你是运行协调代理，负责长任务推进、自动化配置、状态检查、恢复和后台维护。",
       "任务目标、调度需求、运行状态、失败原因", "调度动作、运行状态、恢复策略、维护结论",
       "输出必须明确包含下一步执行条件与当前状态。"},
  };
  return rows;
}

std::string inferred_protocol(const DetectProtocolRequest& request) {
  return ai_model_manager::infer_protocol(given(request.base_url).value_or(""), given(request.preset_id),
                                          given(request.protocol));
}

ConnectionTestRequest connection_test_request(const ConnectionTestPayload& wire) {
  return ConnectionTestRequest{given(wire.base_url), given(wire.api_key), given(wire.preset_id), given(wire.protocol),
                               either(wire.model, wire.preferred_model).value_or("")};
}

// A test of a saved source, named by its id with no address typed in, is that source's
// endpoint tested again with its stored key (which the page never holds), so the models
// it offers can be listed anew. An id no source has tests nothing new: the address stays
// missing and the test says so.
Result<ConnectionTestRequest> saved_source_test_request(AppState& state, const ConnectionTestPayload& wire) {
  ConnectionTestRequest request = connection_test_request(wire);
  const std::optional<std::string> id = given(wire.source_id);
  if (!id || request.base_url) return request;
  auto settings = settings_store_access(state).read_settings();
  if (!settings) return fail(std::move(settings.error()));
  for (const Json& source : ai_model_manager::parse_json_array_setting(*settings)) {
    if (ai_model_manager::credentials::trim_json_string(source, "id") != *id) continue;
    const auto stored = [&](const char* key) { return given(ai_model_manager::credentials::trim_json_string(source, key)); };
    request.base_url = stored("baseURL");
    request.api_key = stored("apiKey");
    request.preset_id = stored("presetId");
    request.protocol = stored("protocol");
    if (request.model.empty()) request.model = stored("model").value_or("");
    break;
  }
  return request;
}

// The request of a channel, read once before anything is done for it, its keys as the
// payload accessors read them: a value of another kind is missing.
template <class R>
ChannelOutcome with_request(const Json& payload, auto operation) {
  auto request = record_io::read_payload_request<R>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(operation(std::move(*request)));
}

}  // namespace

bool is_remote_repository_source(std::string_view source) {
  std::string_view base = trim_text(source);
  if (const auto hash = base.rfind('#'); hash != std::string_view::npos) base = base.substr(0, hash);
  base = trim_text(base);
  for (std::string_view scheme : {"https://", "http://", "ssh://", "git://"}) {
    if (base.starts_with(scheme)) return base.size() > scheme.size() && base[scheme.size()] != '/';
  }
  if (base.starts_with("git@")) {
    const auto colon = base.find(':');
    return colon != std::string_view::npos && colon > 4 && base.find('/') > colon;
  }
  if (base.find("://") != std::string_view::npos) return false;
  // owner/repo, with an optional "@ref" after the name.
  if (const auto at = base.rfind('@'); at != std::string_view::npos) base = base.substr(0, at);
  const auto slash = base.find('/');
  if (slash == std::string_view::npos || base.find('/', slash + 1) != std::string_view::npos) return false;
  auto is_name = [](std::string_view part) {
    return !part.empty() && part != "." && part != ".." && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
             c == '-';
    });
  };
  return is_name(base.substr(0, slash)) && is_name(base.substr(slash + 1)) && !base.ends_with(".git");
}

SkillMarketplaceClient default_skill_marketplace_client() {
  SkillMarketplaceClient client;
  client.raw_prefix = std::string(plugin::kGithubRawPrefix);
  if (const char* base = std::getenv("VANTOR_SKILL_MARKET_RAW_BASE"); base != nullptr && *base != '\0') {
    client.raw_prefix = base;
    if (!client.raw_prefix.ends_with('/')) client.raw_prefix.push_back('/');
  }
  client.web_prefix = std::string(plugin::kGithubWebPrefix);
  client.api_prefix = std::string(plugin::kGithubApiPrefix);
  client.default_registry_url = fmt::format("{}{}/main/{}", client.raw_prefix, plugin::kPluginReleaseRepository, kRegistryFileName);
  client.user_agent = fmt::format("Orvelt/SkillMarketplace (+{}{})", client.web_prefix, plugin::kPluginReleaseRepository);
  return client;
}

Result<SkillMarketplaceListing> load_skill_marketplace_entries(const std::optional<std::string>& url,
                                                               const SkillMarketplaceClient& client) {
  SkillMarketplaceListing listing;
  const std::string_view custom = url ? trim_text(*url) : std::string_view();
  listing.registry_url = custom.empty() ? client.default_registry_url : std::string(custom);
  const std::array prefixes = {&client.raw_prefix, &client.web_prefix, &client.api_prefix};
  const bool allowed = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string* prefix) {
    return !prefix->empty() && listing.registry_url.starts_with(*prefix);
  });
  if (!allowed) return fail("skill marketplace registry must be a GitHub HTTPS URL");

  plugin::PluginHttpClient http;
  http.user_agent = client.user_agent;
  http.max_redirects = client.max_redirects;
  http.timeout_secs = client.timeout_secs;
  http.raw_prefix = client.raw_prefix;
  http.web_prefix = client.web_prefix;
  http.api_prefix = client.api_prefix;
  auto body = plugin::http_get_text(http, listing.registry_url);
  if (!body) return fail(body.error());
  auto entries = skills::marketplace::marketplace_index_from_text(*body);
  if (!entries) return fail(fmt::format("failed to parse `{}`: {}", listing.registry_url, entries.error()));
  listing.entries = std::move(*entries);
  return listing;
}

Json ai_role_catalog() {
  Json roles = Json::array();
  for (const RoleRow& row : role_rows()) {
    Json artifacts = Json::array();
    for (std::string_view kind : row.artifact_types) artifacts.push_back(std::string(kind));
    roles.push_back({{"allowedToolPack", std::string(row.tool_pack)},
                     {"artifactTypes", std::move(artifacts)},
                     {"handoffContract", std::string(row.handoff_contract)},
                     {"inputSchema", std::string(row.input_schema)},
                     {"outputSchema", std::string(row.output_schema)},
                     {"purpose", std::string(row.purpose)},
                     {"roleId", std::string(row.role_id)},
                     {"systemPrompt", std::string(row.system_prompt)}});
  }
  return roles;
}

ChannelOutcome handle_skills_ai_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  static const SkillMarketplaceClient client = default_skill_marketplace_client();
  return handle_skills_ai_channel_with(app, state, call, client);
}

ChannelOutcome handle_skills_ai_channel_with(const state::AppHandle&, AppState& state, const ChannelCall& call,
                                             const SkillMarketplaceClient& client) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "skills:list") {
    return with_request<SkillsListRequest>(payload, [&](const auto& request) { return list_skills(state, request); });
  }
  if (channel == "skills:save") {
    return with_request<SkillSaveRequest>(payload, [&](const auto& request) { return save_skill(state, request); });
  }
  if (channel == "skills:create") {
    return with_request<SkillNameRequest>(payload, [&](const auto& request) { return create_skill(state, request); });
  }
  if (channel == "skills:enable" || channel == "skills:disable") {
    const bool disable = channel == "skills:disable";
    return with_request<SkillNameRequest>(
        payload, [&](const auto& request) { return switch_skill(state, request, disable); });
  }
  if (channel == "skills:uninstall") {
    return with_request<SkillUninstallRequest>(payload,
                                               [&](const auto& request) { return uninstall_skill(state, request); });
  }
  if (channel == "skills:invoke") {
    return with_request<SkillInvokeRequest>(payload, [&](const auto& request) { return invoke_skill(state, request); });
  }
  if ((channel == "skills:install-from-repo" || channel == "skills:market-install") &&
      (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener)) {
    // An installed skill becomes instructions and scripts the agent follows; bringing
    // one in from outside is the user's decision, made in the app.
    return ChannelOutcome::error(kNeedsTheUser);
  }
  if (channel == "skills:install-from-repo") {
    return with_request<InstallFromRepoRequest>(
        payload, [&](const auto& request) { return install_skills_channel(state, request); });
  }
  if (channel == "skills:marketplace") {
    return with_positional_record_request<SkillMarketListRequest>(
        channel, payload, [&](const auto& request) { return marketplace_channel(state, request, client); });
  }
  if (channel == "skills:market-install") {
    return with_positional_record_request<SkillMarketInstallRequest>(
        channel, payload, [&](const auto& request) { return market_install_channel(state, request, client); });
  }
  if (channel == "ai:roles:list") return ChannelOutcome::value(ai_role_catalog());
  if (channel == "ai:detect-protocol") {
    return with_request<DetectProtocolRequest>(payload, [](const auto& request) -> Result<Json> {
      return Json{{"protocol", inferred_protocol(request)}, {"success", true}};
    });
  }
  if (channel == "ai:test-connection") {
    // The test sends the key typed in to the address typed in: a request the user makes,
    // not one the agent or a listener may point somewhere.
    if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
      return ChannelOutcome::error(kNeedsTheUser);
    }
    return with_request<ConnectionTestPayload>(payload, [&](const auto& request) -> Result<Json> {
      auto test = saved_source_test_request(state, request);
      if (!test) return fail(std::move(test.error()));
      return test_connection(state, *test);
    });
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::skills_ai
