#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "commands/advisor_ops/operations.h"
#include "persistence/saved_store_change.h"
#include "diagnostics/debug_trace.h"
#include "diagnostics/metrics.h"
#include "helpers/desktop_io.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge_index/jobs.h"
#include "persistence/store_access.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::commands::advisor_ops {

namespace fs = std::filesystem;

namespace advisor_knowledge_files {

constexpr std::string_view kFilesDialogTitle = "选择要导入该成员知识库的文件";
constexpr std::string_view kFolderDialogTitle = "选择要导入该成员知识库的文件夹";
constexpr std::string_view kAvatarDialogTitle = "选择成员头像图片";

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The path with every link resolved; a path that cannot be resolved counts as itself
// made absolute, which none of the roots can contain by accident.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) real = fs::absolute(path, error).lexically_normal();
  return real;
}

bool within_any(const fs::path& real, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return is_within(real, root); });
}

bool permitted(const fs::path& path, const KnowledgeSourceLimits& limits) {
  const fs::path real = resolved(path);
  if (limits.allowed_roots && !within_any(real, *limits.allowed_roots)) return false;
  return !within_any(real, limits.refused_roots) || within_any(real, limits.exempt_roots);
}

Json file_entry(const fs::path& path) {
  return Json{{"name", path.filename().string()}, {"path", path.string()}};
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace advisor_knowledge_files

Result<KnowledgeSourceLimits> knowledge_source_limits(const AppState& state, ChannelCaller caller) {
  KnowledgeSourceLimits limits;
  const fs::path config_folder = state.store_file_path().parent_path();
  if (!config_folder.empty()) limits.refused_roots.push_back(advisor_knowledge_files::resolved(config_folder));
  auto workspace = workspace::workspace_root(state);
  // A workspace kept inside the configuration folder stays importable; one that holds
  // the configuration folder does not open it.
  if (workspace && advisor_knowledge_files::within_any(advisor_knowledge_files::resolved(*workspace),
                                                       limits.refused_roots)) {
    limits.exempt_roots.push_back(advisor_knowledge_files::resolved(*workspace));
  }
  if (caller == ChannelCaller::agent || caller == ChannelCaller::local_listener) {
    if (!workspace) return fail(workspace.error());
    limits.allowed_roots = std::vector<fs::path>{advisor_knowledge_files::resolved(*workspace)};
  }
  return limits;
}

Result<void> collect_advisor_knowledge_files_from_path(const fs::path& path, std::vector<fs::path>& files,
                                                       const KnowledgeSourceLimits& limits,
                                                       VisitedFolders& visited) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);  // links followed
  if (error) return {};
  if (fs::is_regular_file(status)) {
    if (advisor_knowledge_files::permitted(path, limits)) files.push_back(path);
    return {};
  }
  if (!fs::is_directory(status)) return {};
  if (!advisor_knowledge_files::permitted(path, limits)) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // A folder reached a second time (through a link back up the tree) is not walked again.
  if (!visited.emplace(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)).second) {
    return {};
  }
  std::vector<fs::path> entries;
  fs::directory_iterator it(path, error);
  if (error) return fail(os_error(error, "读取文件夹失败 " + path.string() + ": "));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail(os_error(error));
    entries.push_back(it->path());
  }
  if (error) return fail(os_error(error));
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (auto added = collect_advisor_knowledge_files_from_path(entry, files, limits, visited); !added) return added;
  }
  return {};
}

Result<std::vector<fs::path>> collect_advisor_knowledge_files(const std::vector<std::string>& paths,
                                                             const KnowledgeSourceLimits& limits) {
  std::vector<fs::path> files;
  VisitedFolders visited;
  for (const auto& text : paths) {
    if (text.empty()) continue;
    if (auto added = collect_advisor_knowledge_files_from_path(text, files, limits, visited); !added) {
      return fail(added.error());
    }
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

Result<Json> select_advisor_avatar(AppState& state) {
  auto chosen = pick_files_native(advisor_knowledge_files::kAvatarDialogTitle, false, false);
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) return Json(nullptr);
  auto folder = workspace::advisor_avatar_dir(state);
  if (!folder) return fail(folder.error());
  auto copied = workspace::copy_file_into_dir(chosen->front(), *folder);
  if (!copied) return fail(copied.error());
  return Json(helpers::file_url_for_path(copied->path));
}

Result<Json> upload_advisor_knowledge(const state::AppHandle& app, AppState& state,
                                      const AdvisorKnowledgeUploadRequest& request, ChannelCaller caller) {
  const std::uint64_t started = static_cast<std::uint64_t>(now_ms());
  const std::string& advisor_id = request.advisor_id;
  std::vector<std::string> sources = request.file_paths.value_or(std::vector<std::string>{});
  if (!request.file_paths) {
    auto chosen = pick_files_native(advisor_knowledge_files::kFilesDialogTitle, false, true);
    if (!chosen) return fail(chosen.error());
    sources = std::move(*chosen);
  }

  Json answer;
  if (sources.empty()) {
    answer = Json{{"error", "未选择文件"}, {"success", false}};
  } else {
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor_id);
    if (!folder) return fail(folder.error());
    auto known = persistence::with_store(state, [&](const store::AppStore& store) {
      return std::any_of(store.advisors.begin(), store.advisors.end(),
                         [&](const store::AdvisorRecord& advisor) { return advisor.id == advisor_id; });
    });
    if (!known) return fail(known.error());
    if (!*known) {
      answer = Json{{"error", "成员不存在"}, {"success", false}};
    } else {
      auto limits = knowledge_source_limits(state, caller);
      if (!limits) return fail(limits.error());
      auto files = collect_advisor_knowledge_files(sources, *limits);
      if (!files) return fail(files.error());
      if (files->empty()) {
        answer = Json{{"error", "未找到可导入的文件"}, {"success", false}};
      } else {
        std::vector<std::string> names;
        for (const auto& file : *files) {
          auto copied = workspace::copy_file_into_dir(file, *folder);
          if (!copied) return fail(copied.error());
          names.push_back(copied->stored_name);
        }
        auto recorded = persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
          for (auto& advisor : store.advisors) {
            if (advisor.id != advisor_id) continue;
            for (const auto& name : names) {
              if (std::find(advisor.knowledge_files.begin(), advisor.knowledge_files.end(), name) ==
                  advisor.knowledge_files.end()) {
                advisor.knowledge_files.push_back(name);
              }
            }
            advisor.updated_at = now_iso();
            return Json{{"files", names}, {"success", true}};
          }
          return Json{{"error", "成员不存在"}, {"success", false}};
        });
        if (!recorded) return fail(recorded.error());
        answer = std::move(*recorded);
      }
    }
  }

  const std::size_t imported = answer.contains("files") ? answer["files"].size() : 0;
  auto total = persistence::with_store(state, [&](const store::AppStore& store) -> std::size_t {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == advisor_id) return advisor.knowledge_files.size();
    }
    return 0;
  });
  if (!total) return fail(total.error());
  const std::int64_t now = now_ms();
  diagnostics::AdvisorKnowledgeIngestMetric metric;
  metric.advisor_id = advisor_id;
  metric.imported_file_count = static_cast<std::int64_t>(imported);
  metric.total_knowledge_file_count = static_cast<std::int64_t>(*total);
  metric.elapsed_ms = std::max<std::int64_t>(0, now - static_cast<std::int64_t>(started));
  metric.created_at = now;
  (void)diagnostics::record_advisor_knowledge_ingest_metric(state, std::move(metric));
  log_timing_event(state, "advisor", "advisors:upload-knowledge:" + advisor_id, "advisors:upload-knowledge", started,
                   "importedFiles=" + std::to_string(imported) + " totalKnowledgeFiles=" + std::to_string(*total));
  Json member_skill = publish_member_skill_if_enabled(state, advisor_id, "advisor-knowledge-import");
  emit_advisors_changed(app, advisor_id);
  knowledge_index::jobs::schedule_rebuild(app, state, "advisor-knowledge-import");
  answer["memberSkill"] = std::move(member_skill);
  return answer;
}

Result<Json> delete_advisor_knowledge(const state::AppHandle& app, AppState& state,
                                      const AdvisorKnowledgeDeleteRequest& request) {
  const std::string advisor_id = request.advisor_id.value_or("");
  const std::string file_name = request.file_name.value_or("");
  // The file goes only once the member without it is on disk.
  auto before = persistence::StorePartsBefore<&store::AppStore::advisors>::take(state);
  if (!before) return fail(before.error());
  auto answer = persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
    for (auto& advisor : store.advisors) {
      if (advisor.id != advisor_id) continue;
      std::erase(advisor.knowledge_files, file_name);
      advisor.updated_at = now_iso();
      return Json{{"success", true}};
    }
    return Json{{"error", "成员不存在"}, {"success", false}};
  });
  if (!answer) return fail(answer.error());
  if (auto saved = before->save_or_put_back(state); !saved) return Json{{"error", saved.error().message()}, {"success", false}};
  auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor_id);
  if (!folder) return fail(folder.error());
  // Only a plain name of the folder itself is removed: "../x" or "a/b" never reach
  // outside it.
  if (advisor_knowledge_files::plain_file_name(file_name)) {
    std::error_code ignored;
    fs::remove(*folder / file_name, ignored);
  }
  (void)publish_member_skill_if_enabled(state, advisor_id, "advisor-knowledge-delete");
  emit_advisors_changed(app, advisor_id);
  knowledge_index::jobs::schedule_rebuild(app, state, "advisor-knowledge-delete");
  return std::move(*answer);
}

Result<Json> pick_advisor_knowledge_files() {
  auto chosen = pick_files_native(advisor_knowledge_files::kFilesDialogTitle, false, true);
  if (!chosen) return fail(chosen.error());
  Json files = Json::array();
  for (const auto& path : *chosen) files.push_back(advisor_knowledge_files::file_entry(path));
  return Json{{"files", files}, {"success", true}};
}

Result<Json> pick_advisor_knowledge_folder(const AppState& state, ChannelCaller caller) {
  auto chosen = pick_files_native(advisor_knowledge_files::kFolderDialogTitle, true, false);
  if (!chosen) return fail(chosen.error());
  auto limits = knowledge_source_limits(state, caller);
  if (!limits) return fail(limits.error());
  auto collected = collect_advisor_knowledge_files(*chosen, *limits);
  if (!collected) return fail(collected.error());
  Json files = Json::array();
  for (const auto& path : *collected) files.push_back(advisor_knowledge_files::file_entry(path));
  return Json{{"files", files}, {"success", true}};
}

}  // namespace vantor::commands::advisor_ops
