#pragma once

#include <string>

#include "base/json.h"

namespace vantor::member_skill {

// The outcome of publishing, rolling back or promoting a member skill.
struct MemberSkillPublishResult {
  std::string skill_name;
  std::string status;        // always "ready"
  std::string version;       // the version published, restored or promoted
  std::string package_path;  // the current package folder, never a candidate folder
  std::string language;
  bool refreshed_catalog = false;  // the catalogue refresh changed the store's skills
  bool candidate = false;          // the distillation was left as a candidate
};

// {"candidate", "language", "packagePath", "refreshedCatalog", "skillName", "status",
// "version"}: the answer of the advisors channel for the three operations.
Json member_skill_result_value(const MemberSkillPublishResult& result);

}  // namespace vantor::member_skill
