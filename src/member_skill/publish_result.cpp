/*
 * Turns a publishing outcome into the JSON object callers receive, each field unchanged under its
 * own key, so renaming a key changes the answer.
 */
#include "member_skill/publish_result.h"

#include <nlohmann/json.hpp>

namespace vantor::member_skill {

Json member_skill_result_value(const MemberSkillPublishResult& result) {
  return Json{
      {"skillName", result.skill_name},
      {"status", result.status},
      {"version", result.version},
      {"packagePath", result.package_path},
      {"language", result.language},
      {"refreshedCatalog", result.refreshed_catalog},
      {"candidate", result.candidate},
  };
}

}  // namespace vantor::member_skill
