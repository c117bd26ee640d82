// src/kestrix_profile/profile_files.h
//
// The Kestrix creator profile folder of the current workspace (`kestrix/profile`) and
// its default documents. Defaults never overwrite a file that exists; errors are the
// workspace's or the operating system's own texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/app_state.h"

namespace vantor::kestrix_profile {

// `workspace_root`/kestrix/profile, created with its parents on every call.
Result<std::filesystem::path> kestrix_profile_root(const AppState& state);

// Writes `bytes` as the whole file unless something (a file or a folder) is already at
// `path`; creates the parent folders first.
Result<void> ensure_file_if_missing(const std::filesystem::path& path, std::string_view bytes);

// Creates the profile folder and every missing default file: Agent.md, Soul.md,
// identity.md, user.md, CreatorProfile.md, onboarding-state.json, style-profile.json,
// and BOOTSTRAP.md while onboarding is not completed (removed once it is). Stops at
// the first failure; files written before it stay.
Result<void> ensure_kestrix_profile_files(const AppState& state);

// The default texts (lines joined with "\n", no final line feed).
std::string default_agent_profile_doc();
std::string default_soul_profile_doc();
std::string default_identity_profile_doc();  // stamped with the current time
std::string default_user_profile_doc();
std::string default_creator_profile_doc();
std::string build_default_bootstrap_profile_doc();

// The whole file as UTF-8 text; empty when missing, unreadable or not valid UTF-8.
std::string read_text_if_exists(const std::filesystem::path& path);

}  // namespace vantor::kestrix_profile
