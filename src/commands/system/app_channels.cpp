#include "commands/system/app_channels.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "ai_model_manager/scopes.h"
#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/settings_projection.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/app_update/app_update.h"
#include "commands/file_ops/paths.h"
#include "commands/system/system.h"
#include "helpers/desktop_io.h"
#include "persistence/store_access.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "record_io/request.h"
#include "state/app_state.h"

namespace vantor::commands::system {

namespace {

namespace fs = std::filesystem;

// Files the default application would run or install rather than show: desktop
// launchers, self-running images, scripts and installer packages.
constexpr std::array<std::string_view, 20> kLauncherExtensions = {
    ".desktop", ".kdelnk",     ".appimage", ".run",  ".bin", ".sh",  ".bash", ".zsh", ".csh", ".command",
    ".exe",     ".msi",        ".bat",      ".cmd",  ".com", ".jar", ".deb",  ".rpm", ".snap", ".flatpakref"};

constexpr const char* kProgramRefused = "出于安全考虑，不能打开可执行文件或启动器：";
constexpr const char* kSchemeRefused = "只能打开 http 或 https 链接";

std::mutex resource_override_lock;
std::optional<fs::path> resource_override;

bool is_launcher_extension(const fs::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  for (std::string_view launcher : kLauncherExtensions) {
    if (extension == launcher) return true;
  }
  return false;
}

// "scheme:" at the start, with a scheme of two or more characters (so a drive letter is
// no scheme).
bool starts_with_url_scheme(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text.front())) return false;
  for (char c : text.substr(0, colon)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<Json> opened(const std::string& target, std::string_view answer_key) {
  if (auto done = platform::opener::open_with_default_application(target); !done) return fail(done.error());
  return Json{{"success", true}, {answer_key, target}};
}

// The path a front-end path text names (virtual and workspace-relative paths resolved);
// the text itself when it names none.
fs::path file_action_path(const AppState& state, const std::string& target) {
  auto resolved = file_ops::resolve_file_action_path(state, target);
  return resolved ? *resolved : fs::path(target);
}

}  // namespace

bool is_http_url(std::string_view text) {
  const std::string lower = ascii_lower(trim_text(text));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::vector<fs::path> bundled_html_resource_path(const fs::path& resource_dir, std::string_view file_name) {
  const fs::path name{std::string(file_name)};
  std::vector<fs::path> candidates;
  std::vector<std::string> seen;
  for (const fs::path& candidate : {resource_dir / name, resource_dir / "resources" / name, resource_dir / "_up_" / name,
                                    resource_dir / "_up_" / "resources" / name}) {
    std::string text = utf8_lossy(candidate.string());
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(std::move(text));
    candidates.push_back(candidate);
  }
  return candidates;
}

Result<void> refuse_program_launch(const fs::path& path) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  for (const fs::path& name : {path, error ? path : real}) {
    if (is_launcher_extension(name)) return fail(kProgramRefused + path.string());
  }
  const fs::file_status status = fs::status(path, error);
  if (!error && fs::is_regular_file(status)) {
    constexpr fs::perms kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if ((status.permissions() & kAnyExecute) != fs::perms::none) return fail(kProgramRefused + path.string());
  }
  return {};
}

Result<Json> open_path(const AppState& state, const std::optional<std::string>& target) {
  if (!target) return fail("path is required");
  if (is_http_url(*target)) return opened(*target, "path");

  fs::path path = file_action_path(state, *target);
  // What is still an address after resolution would reach the opener as one: only web
  // addresses may.
  if (starts_with_url_scheme(path.string())) return fail(kSchemeRefused);
  if (auto allowed = refuse_program_launch(path); !allowed) return fail(allowed.error());
  return opened(path.string(), "path");
}

Result<Json> open_release_page(const std::optional<std::string>& url) {
  const std::string address = url.value_or(app_download_page_url());
  if (!is_http_url(address)) return fail("Invalid download URL");
  return opened(address, "url");
}

Result<fs::path> application_resource_dir() {
  {
    std::lock_guard lock(resource_override_lock);
    if (resource_override) return *resource_override;
  }
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("无法定位应用资源目录：" + error.message());
  return program.parent_path();
}

void set_application_resource_dir_override(std::optional<fs::path> folder) {
  std::lock_guard lock(resource_override_lock);
  resource_override = std::move(folder);
}

Result<Json> open_knowledge_api_guide() {
  auto resources = application_resource_dir();
  if (!resources) return fail(resources.error());
  for (const fs::path& candidate : bundled_html_resource_path(*resources, kKnowledgeApiGuideFile)) {
    std::error_code error;
    (void)fs::status(candidate, error);
    if (error || !fs::exists(candidate, error)) continue;
    return opened(candidate.string(), "path");
  }
  return fail("知识导入 API 文档页不存在");
}

Result<Json> pick_workspace_dir() {
  auto picked = pick_files_native("选择工作区目录", true, false);
  if (!picked) return fail(picked.error());
  if (picked->empty()) return Json{{"success", false}, {"canceled", true}, {"path", nullptr}};
  return Json{{"success", true}, {"canceled", false}, {"path", utf8_lossy(picked->front())}};
}

Json read_clipboard_text_value() {
  auto text = platform::clipboard::read_clipboard_text();
  return Json(text ? utf8_lossy(*text) : std::string());
}

Result<Json> write_clipboard_text(std::string text) {
  if (auto set = platform::clipboard::set_clipboard_data(text, "text/plain;charset=utf-8"); !set) {
    return fail(set.error());
  }
  return Json{{"success", true}, {"text", text}};
}

Result<ResolveRouteRequest> read_resolve_route_request(const Json& payload) {
  ResolveRouteRequest request;
  if (payload.is_null()) return request;
  if (!payload.is_object()) return fail(record_io::request_not_an_object());
  // "scope" and "action" are this channel's own, read as the payload accessors read them
  // (a value that is no text is none); every other key is a route part.
  Json parts = payload;
  for (auto [key, member] : {std::pair{"scope", &ResolveRouteRequest::scope},
                             std::pair{"action", &ResolveRouteRequest::action}}) {
    auto found = parts.find(key);
    if (found == parts.end()) continue;
    if (found->is_string()) request.*member = normalize_optional_string(found->get<std::string>());
    parts.erase(found);
  }
  std::string error;
  if (!ai_model_manager::read_request_value(parts, request.overrides, "", error)) return fail(std::move(error));
  for (std::string_view key : {"runtimeMode", "runtime_mode"}) {
    auto found = parts.find(key);
    if (found == parts.end() || !found->is_string()) continue;
    request.runtime_mode = normalize_optional_string(found->get<std::string>());
    if (request.runtime_mode) break;
  }
  return request;
}

Result<Json> resolve_model_route(AppState& state, const ResolveRouteRequest& request) {
  using ai_model_manager::AiModelScope;
  const AiModelScope scope = request.action ? ai_model_manager::routes::scope_for_tool_action(*request.action)
                             : request.scope
                                 ? AiModelScope::from_route_scope(*request.scope)
                                 : AiModelScope::from_route_scope(request.runtime_mode.value_or("chat"));
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return auth::runtime_slot(state).with(
        [&](const auth::AuthRuntimeState& runtime) -> Json {
          const Json settings = auth::project_settings_for_runtime(store.settings, runtime);
          auto route = ai_model_manager::AiModelManager::resolve(settings, scope, request.overrides);
          if (!route) return Json{{"success", false}, {"error", "unresolved"}};
          const bool key_present = route->api_key && !is_blank(*route->api_key);
          return Json{{"scope", route->scope},
                      {"mode", route->mode},
                      {"sourceId", route->source_id},
                      {"sourceName", route->source_name},
                      {"presetId", route->preset_id},
                      {"baseURL", route->base_url},
                      {"modelName", route->model},
                      {"protocol", route->protocol},
                      {"apiKeyPresent", key_present},
                      {"provider", route->provider ? Json(*route->provider) : Json(nullptr)},
                      {"providerTemplate",
                       route->provider_template ? Json(*route->provider_template) : Json(nullptr)},
                      {"isOfficial", route->is_official},
                      {"isLocal", route->is_local}};
        },
        auth::kAuthRuntimePoisoned);
  });
}

}  // namespace vantor::commands::system
