#pragma once

// The git branch a workspace folder is on, as the transcript stamps it on every save.
// Asking git costs a child process, so the answer is remembered per folder and git is
// asked again only when the work tree's HEAD file changed (or its ".git" appeared,
// moved or went away), before answering, or when the answer is a few seconds old: then
// in the background, the remembered answer standing until git has answered again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantor::session_runtime {

// The branch the folder's git work tree is on, trimmed ("HEAD" when detached); nothing
// when git fails or is missing. Safe to call from any thread.
std::optional<std::string> workspace_git_branch(const std::filesystem::path& folder);

// How many times this process has started git to ask for a branch.
std::uint64_t git_branch_queries_started();

}  // namespace vantor::session_runtime
