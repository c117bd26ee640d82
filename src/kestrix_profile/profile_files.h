// src/kestrix_profile/profile_files.h
//
// The Kestrix creator profile folder of the current workspace (`kestrix/profile`) and
// its default documents. Defaults never overwrite a file that exists; errors are the
// workspace's or the operating system's own texts.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "kestrix_profile/profile_lock.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

// `workspace_root`/kestrix/profile, created with its parents on every call. Waits while
// the start-up's write of the default files holds the folder (see below).
Result<std::filesystem::path> kestrix_profile_root(const AppState& state);

// The default files of a fresh home are written beside the first answers rather than
// before them. From hold_profile_folder_for_defaults() until the write is done, every
// use of the folder through this area waits, so nothing reads it half made (a missing
// Agent.md, a BOOTSTRAP.md not yet decided).
void hold_profile_folder_for_defaults();
// Writes the default files (as ensure_kestrix_profile_files) and then releases the
// hold, whatever the write gives; the hold is released on this thread's first call.
Result<void> write_default_files_and_release_hold(const AppState& state);
// Releases the hold without writing (nothing is left to write for).
void release_profile_folder_hold();

// The current space's profile lock (see profile_lock.h), held on return. Hold it
// around a load, change and save of profile files; never across an agent turn.
Result<KestrixProfileLock> lock_kestrix_profile(const AppState& state);

// Writes `bytes` as the whole file unless something (a file or a folder) is already at
// `path`; creates the parent folders first.
Result<void> ensure_file_if_missing(const std::filesystem::path& path, std::string_view bytes);

// Creates the profile folder and every missing default file: Agent.md, Soul.md,
// identity.md, user.md, CreatorProfile.md, onboarding-state.json, style-profile.json,
// and BOOTSTRAP.md while onboarding is not completed (removed once it is). Stops at
// the first failure; files written before it stay.
Result<void> ensure_kestrix_profile_files(const AppState& state);

// The lines joined with "\n", without a final line feed: the form of every generated
// profile document.
std::string join_profile_lines(std::initializer_list<std::string_view> lines);

// The default texts (lines joined with "\n", no final line feed).
std::string default_agent_profile_doc();
std::string default_soul_profile_doc();
std::string default_identity_profile_doc();  // stamped with the current time
std::string default_user_profile_doc();
std::string default_creator_profile_doc();
std::string build_default_bootstrap_profile_doc();

// The whole file as UTF-8 text; empty when missing, unreadable or not valid UTF-8.
std::string read_text_if_exists(const std::filesystem::path& path);

// Model output without a surrounding ``` fence: trimmed; when it starts with three
// backticks, the first line and everything from the last closing fence are dropped.
std::string strip_optional_code_fence(std::string_view text);

// A Markdown text the model gave, without a code fence and trimmed; nothing when it is
// missing or empty.
std::optional<std::string> markdown_without_fence(const std::optional<std::string>& text);

// The trimmed text when it starts with "#", else "# <file name>\n\n" before it. Fails
// with "<file name> 文档不能为空" for a blank text.
Result<std::string> normalize_profile_doc_markdown(std::string_view file_name, std::string_view markdown);

// style-profile.json as parsed (any JSON type); an empty object when the file cannot be
// read or is not JSON. Ensures the default files first.
Result<Json> load_kestrix_style_profile(const AppState& state);
// Replaces style-profile.json with the value, pretty-printed (keys in byte order, no
// final line feed).
Result<void> save_kestrix_style_profile(const AppState& state, const Json& profile);

// Replaces one document from the front end: "soul" → Soul.md, "user" → user.md,
// "creator_profile" → CreatorProfile.md, "agent" → Agent.md. Answers {"content",
// "docType", "fileName", "path", "success": true}; any other type fails with
// "unsupported profile doc type: <type>".
Result<Json> update_kestrix_profile_doc(const AppState& state, std::string_view doc_type,
                                        std::string_view markdown);

}  // namespace vantor::kestrix_profile
