#include "tools/catalog/resource_family_schema.h"

#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor::tools::catalog {
namespace {

std::optional<std::string_view> family_of(std::string_view action_name) {
  std::string_view segment = action_name.substr(0, action_name.find('.'));
  if (segment == "kestrix") {
    if (action_name.starts_with("kestrix.profile.")) return "profile";
    if (action_name.starts_with("kestrix.task.")) return "task";
    return std::nullopt;
  }
  struct Mapping {
    std::string_view segment, family;
  };
  static constexpr Mapping kMappings[] = {
      {"web", "web"},         {"mcp", "mcp"},           {"team", "runtime"},
      {"runtime", "runtime"}, {"session", "session"},   {"image", "image"},
      {"video", "video"},     {"voice", "voice"},       {"media", "media"},
      {"memory", "memory"},   {"assets", "asset"},      {"skills", "skill"},
      {"subjects", "subject"}, {"generation", "generation"},
      {"manuscripts", "manuscript"}, {"cli_runtime", "cli_runtime"}};
  for (const Mapping& mapping : kMappings) {
    if (mapping.segment == segment) return mapping.family;
  }
  return std::nullopt;
}

}  // namespace

Json vantor_resource_schema_for_actions(std::span<const ActionDescriptor> actions) {
  Json families = Json::array();
  if (actions.empty()) {
    for (std::string_view family :
         {"manuscript", "profile", "memory", "asset", "subject", "image", "video", "voice",
          "generation", "media", "session", "web", "task", "editor", "skill", "mcp", "runtime",
          "cli_runtime"}) {
      families.push_back(family);
    }
  } else {
    std::set<std::string_view> found;
    for (const ActionDescriptor& action : actions) {
      if (auto family = family_of(action.name)) found.insert(*family);
    }
    if (found.empty()) found.insert("runtime");
    for (std::string_view family : found) families.push_back(family);
  }
  return Json{{"type", "string"},
              {"description",
               "Product resource family. Prefer Read/List/Search/Write for simple resource access; "
               "use Operate for product operations with side effects or workflow semantics."},
              {"enum", std::move(families)}};
}

}  // namespace vantor::tools::catalog
