#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The advisors (persona members of the user's team) and the advisor templates offered as
// starting points for a new one.
namespace vantor::commands::advisor_ops {

// A ready-made persona read from a JSON file of the prompt library.
struct AdvisorTemplateRecord {
  std::string id;
  std::string name;
  std::string avatar;
  std::string description;
  std::string category;
  std::vector<std::string> tags;
  std::string personality;
  std::string system_prompt;
  std::optional<std::string> knowledge_language;

  bool operator==(const AdvisorTemplateRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(AdvisorTemplateRecord);

// Every advisor, newest updatedAt first (stable; texts compared byte by byte). The store
// is first filled from the workspace when it holds no advisors; a failure there is
// ignored. Fails only with the store lock's text.
Result<Json> list_advisors(AppState& state);

// The templates of every "runtime/advisors/templates" folder of the prompt library
// roots: each "*.json" file read and normalised, a later file replacing an earlier one
// of the same id, sorted by name. One unreadable or invalid file fails the listing with
// "读取模板失败 <path>: <error>" or "模板格式无效 <path>: <error>".
Result<Json> advisors_list_templates_value();

// The same over the given prompt library roots.
Result<Json> list_templates_in_roots(const std::vector<std::filesystem::path>& library_roots);

}  // namespace vantor::commands::advisor_ops
