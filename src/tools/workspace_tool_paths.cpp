#include "tools/workspace_tool_paths.h"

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

Result<fs::path> contained_path(const fs::path& candidate, const fs::path& root, std::string_view outside_error) {
  std::optional<fs::path> resolved = workspace::resolve_path_physically(candidate);
  std::error_code error;
  fs::path resolved_root = fs::canonical(root, error);
  if (error) resolved_root = root;
  if (!resolved || !workspace::path_is_within(*resolved, resolved_root)) return fail(std::string(outside_error));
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

Result<fs::path> resolve_in_working_directory(const fs::path& root, std::string_view trimmed) {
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
  return contained_path(candidate, root, "path is outside currentPackageRoot");
}

}  // namespace

Result<fs::path> resolve_workspace_tool_path(const WorkspaceToolPathRoots& roots, std::string_view path) {
  const std::string_view trimmed = trim_text(path);
  if (trimmed.empty()) return fail("path is required");

  if (roots.working_directory) return resolve_in_working_directory(*roots.working_directory, trimmed);

  const std::string slashed = with_forward_slashes(trimmed);
  if (slashed.starts_with(kBuiltinSkillsPrefix)) {
    const fs::path rest(slashed.substr(kBuiltinSkillsPrefix.size()));
    for (const fs::path& root : roots.builtin_skill_roots) {
      std::error_code error;
      const fs::path candidate = root / rest;
      if (!fs::exists(candidate, error)) continue;
      return contained_path(candidate, root, "path is outside builtin-skills");
    }
  }

  if (!roots.workspace_root) return fail("workspace root is unavailable");
  Result<fs::path> workspace = roots.workspace_root();
  if (!workspace) return fail(workspace.error());
  const fs::path given{std::string(trimmed)};
  const fs::path candidate = given.is_absolute() ? given : *workspace / given;
  return contained_path(candidate, *workspace, "path is outside currentSpaceRoot");
}

std::optional<std::string> session_working_directory(const AppStore& store, std::string_view session_id) {
  const ChatSessionRecord* session = find_chat_session(store, session_id);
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
        state, [&](const AppStore& store) { return session_working_directory(store, *session_id); });
    if (folder && *folder) roots.working_directory = fs::path(**folder);
  }
  roots.builtin_skill_roots = helpers::vantor_builtin_skill_roots();
  roots.workspace_root = [&state]() { return workspace_root(state); };
  return resolve_workspace_tool_path(roots, path);
}

}  // namespace vantor::tools
