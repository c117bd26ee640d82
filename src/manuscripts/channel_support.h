#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "workspace/chat_helpers.h"

// Small pieces every manuscripts channel body shares.
namespace vantor::manuscripts {

// A refusal the user is meant to read: {"error": text, "success": false}.
inline Json refusal(std::string_view text) { return Json{{"error", std::string(text)}, {"success", false}}; }

// The answer of a channel whose operation is not part of the program yet:
// "<channel> is not available".
Result<Json> channel_not_available(std::string_view channel);

// Keeps one package's read-modify-write steps apart: two channels changing the same
// package one after the other each see the other's result instead of the later write
// silently dropping the earlier one. Held only around reading, changing and writing the
// package's files, never across a model call, a render or another long wait. The lock
// is per package folder (its absolute, lexically normal form) and lives for the process.
std::unique_lock<std::mutex> lock_manuscript_package(const std::filesystem::path& package_folder);

// Replaces a manuscript file (or a file derived from one) as a whole: the bytes go to a
// temporary sibling, are synced and renamed over the target, and the folder is synced,
// so a crash, a killed process or a power cut after it returns leaves the new text, and
// one before leaves the old text, never a torn or empty one. Missing parent
// folders are created; an existing file keeps its permission bits, and a symbolic link
// is written through to the file it names, as an in-place write would.
Result<void> replace_manuscript_file(const std::filesystem::path& path, std::string_view text);

// How the temporary files `replace_manuscript_file` writes beside their target begin:
// the same hidden prefix as every whole-file write of the workspace.
inline constexpr std::string_view kTemporarySiblingPrefix = workspace::kTemporarySiblingPrefix;

}  // namespace vantor::manuscripts
