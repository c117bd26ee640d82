/*
 * Answers plan normalisation with an empty object for every input, and joins a package's cover and
 * images into one list of records.
 */
#include "commands/manuscripts/richpost_plan.h"

namespace vantor::commands::manuscripts {

Json normalize_richpost_page_plan(const Json&, std::string_view, const std::vector<PackageContentBlock>&, double, double,
                                  const std::optional<PackageBoundAsset>&, const std::vector<PackageBoundAsset>&,
                                  std::string_view, const manuscript_package::theme::RichpostThemeSpec&) {
  return Json::object();
}
std::vector<PackageBoundAsset> richpost_asset_records(const std::optional<PackageBoundAsset>& cover,
                                                      const std::vector<PackageBoundAsset>& images) {
  std::vector<PackageBoundAsset> records;
  // The cover goes first: cover A with images B and C gives A, B, C, and without a cover B, C.
  // Duplicates stay, so a cover that is also an image appears twice.
  if (cover) records.push_back(*cover);
  records.insert(records.end(), images.begin(), images.end());
  return records;
}

}  // namespace vantor::commands::manuscripts
