#include "tools/workspace_tool_paths.h"

#include <algorithm>
#include <string>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_services.h"
#include "helpers/prompt_library.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuiltinSkillsPrefix = "builtin-skills/";
std::string with_forward_slashes(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  return copy;
}

fs::path canonical_or_given(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

// Whether `resolved` lies in one of the private folders that the root (resolved) holds.
// A root inside a private folder (or equal to one) keeps its own files: the folder's
// private files are outside that root anyway.
bool in_private_folder_of(const fs::path& resolved, const fs::path& root, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
    const fs::path place = canonical_or_given(folder);
    return !workspace::path_is_within(root, place) && workspace::path_is_within(resolved, place);
  });
}

Result<fs::path> contained_path(const fs::path& candidate, const fs::path& root, std::string_view outside_error,
                                const std::vector<fs::path>& private_folders) {
  std::optional<fs::path> resolved = workspace::resolve_path_physically(candidate);
  const fs::path resolved_root = canonical_or_given(root);
  if (!resolved || !workspace::path_is_within(*resolved, resolved_root) ||
      in_private_folder_of(*resolved, resolved_root, private_folders)) {
    return fail(std::string(outside_error));
  }
  return *resolved;
}

// The last named component of the working directory, trimmed; empty when it has none
// or it is not UTF-8.
std::string working_directory_name(const fs::path& root) {
  std::vector<std::string> parts;
  for (const fs::path& part : root.relative_path()) {
    std::string text = part.string();
    if (!text.empty() && text != ".") parts.push_back(std::move(text));
  }
  if (parts.empty() || parts.back() == ".." || !is_valid_utf8(parts.back())) return {};
  return std::string(trim_text(parts.back()));
}

Result<fs::path> resolve_in_working_directory(const fs::path& root, std::string_view trimmed,
                                              const std::vector<fs::path>& private_folders) {
  std::string text;
  if (fs::path(std::string(trimmed)).is_absolute()) {
    text = std::string(trimmed);
  } else {
    text = with_forward_slashes(trimmed);
    // Models often repeat the package folder's own name (or its theme path) in front
    // of a path that is already relative to it.
    const std::string name = working_directory_name(root);
    if (!name.empty()) {
      const std::string themed = "themes/" + name + "/";
      const std::string plain = name + "/";
      if (text.starts_with(themed)) {
        text.erase(0, themed.size());
      } else if (text.starts_with(plain)) {
        text.erase(0, plain.size());
      }
    }
  }
  const fs::path candidate_text(text);
  const fs::path candidate = candidate_text.is_absolute() ? candidate_text : root / candidate_text;
  return contained_path(candidate, root, "path is outside currentPackageRoot", private_folders);
}

}  // namespace

Result<fs::path> resolve_workspace_tool_path(const WorkspaceToolPathRoots& roots, std::string_view path) {
  const std::string_view trimmed = trim_text(path);
  if (trimmed.empty()) return fail("path is required");

  if (roots.working_directory) {
    return resolve_in_working_directory(*roots.working_directory, trimmed, roots.private_folders);
  }

  const std::string slashed = with_forward_slashes(trimmed);
  if (slashed.starts_with(kBuiltinSkillsPrefix)) {
    const fs::path rest(slashed.substr(kBuiltinSkillsPrefix.size()));
    for (const fs::path& root : roots.builtin_skill_roots) {
      std::error_code error;
      const fs::path candidate = root / rest;
      if (!fs::exists(candidate, error)) continue;
      return contained_path(candidate, root, "path is outside builtin-skills", roots.private_folders);
    }
  }

  if (!roots.workspace_root) return fail("workspace root is unavailable");
  Result<fs::path> workspace = roots.workspace_root();
  if (!workspace) return fail(workspace.error());
  const fs::path given{std::string(trimmed)};
  const fs::path candidate = given.is_absolute() ? given : *workspace / given;
  return contained_path(candidate, *workspace, "path is outside currentSpaceRoot", roots.private_folders);
}

std::optional<std::string> session_working_directory(const store::AppStore& store, std::string_view session_id) {
  const store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id);
  if (session == nullptr || !session->metadata) return std::nullopt;
  auto folder = payload_string(*session->metadata, "workingDirectory");
  if (!folder) return std::nullopt;
  std::error_code error;
  if (!fs::exists(fs::path(*folder), error)) return std::nullopt;
  return folder;
}

Result<fs::path> resolve_workspace_tool_path_for_session(AppState& state, std::optional<std::string_view> session_id,
                                                         std::string_view path) {
  if (is_blank(path)) return fail("path is required");
  WorkspaceToolPathRoots roots;
  if (session_id) {
    auto folder = persistence::with_store(
        state, [&](const store::AppStore& store) { return session_working_directory(store, *session_id); });
    if (folder && *folder) roots.working_directory = fs::path(**folder);
  }
  roots.builtin_skill_roots = helpers::vantor_builtin_skill_roots();
  roots.workspace_root = [&state]() { return workspace::workspace_root(state); };
  if (state.store_path.has_parent_path()) roots.private_folders.push_back(state.store_path.parent_path());
  return resolve_workspace_tool_path(roots, path);
}

}  // namespace vantor::tools
