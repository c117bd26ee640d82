/*
 * Gives fixed answers to the template, role, zone and plan calls: names become "body", zones and
 * plans an empty object.
 */
#include "commands/manuscripts/richpost_zones.h"

namespace vantor::commands::manuscripts {

// Empty and unknown names give "body" as well, so normalising a name twice changes nothing.
std::string normalize_richpost_template(std::string_view) { return "body"; }
std::string richpost_master_name_from_template(std::string_view) { return "body"; }
std::string richpost_master_role(std::string_view, std::string_view) { return "body"; }
Json richpost_zone_assignment_with_fragments(const std::vector<std::string>&, const std::vector<std::string>&,
                                             const std::vector<Json>&) {
  return Json::object();
}
Json build_default_richpost_zones(const std::map<std::string, PackageContentBlock>&, std::string_view,
                                  std::string_view, const std::vector<std::string>&,
                                  const std::vector<std::string>&) {
  return Json::object();
}
// No ids for any zones value, which agrees with the empty objects the zone builders return.
std::vector<std::string> richpost_zone_asset_ids(const Json&) { return {}; }
Json default_richpost_page_plan(std::string_view, const std::vector<PackageContentBlock>&,
                                const std::optional<PackageBoundAsset>&, double, double,
                                const std::vector<PackageBoundAsset>&, std::string_view,
                                const manuscript_package::theme::RichpostThemeSpec&) {
  // An object and not null, but one without a single key, so a reader has to allow for absent
  // pages.
  return Json::object();
}
// The pages keep their order and content and gain no id. The by-value parameter is moved out on
// return, so only the caller's way of passing the list decides whether it is copied.
std::vector<Json> assign_richpost_page_ids(std::vector<Json> pages) { return pages; }

}  // namespace vantor::commands::manuscripts
