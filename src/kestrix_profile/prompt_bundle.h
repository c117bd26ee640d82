// src/kestrix_profile/prompt_bundle.h
//
// The Kestrix creator profile read in one go for the prompts that need it. Nothing is
// written here except the default profile files that are missing; documents are kept
// exactly as stored.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>  // held by value

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

struct KestrixProfilePromptBundle {
  std::filesystem::path root_dir;
  std::string agent_md;  // Agent.md with the team-creation rules ensured
  std::string soul_md;
  std::string identity_md;
  std::string user_md;
  std::string creator_profile_md;
  std::string bootstrap_md;
  Json onboarding_state;  // the file's JSON value, or the default state
};

// The team-creation rules that every Agent.md handed to a model carries.
std::string kestrix_team_rules_text();

// Ensures the profile files, then reads them. Missing or unreadable documents are
// empty texts; an unreadable or malformed onboarding state is the default state. Fails
// only with the error of preparing the profile folder.
Result<KestrixProfilePromptBundle> load_kestrix_profile_prompt_bundle(const AppState& state);

}  // namespace vantor::kestrix_profile
