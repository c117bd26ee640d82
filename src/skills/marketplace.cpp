#include "skills/marketplace.h"

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::Schema<skills::marketplace::OrveltSkillMarketplaceEntry> {
  using R = skills::marketplace::OrveltSkillMarketplaceEntry;
  static constexpr std::string_view name = "OrveltSkillMarketplaceEntry";
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("name", &R::name), required("author", &R::author),
                      required("description", &R::description), required("repo", &R::repo));
};

template <>
struct record_io::Schema<skills::marketplace::OrveltSkillMarketplaceRequest> {
  using R = skills::marketplace::OrveltSkillMarketplaceRequest;
  static constexpr std::string_view name = "OrveltSkillMarketplaceRequest";
  static constexpr bool whole_default = true;  // a short array leaves the rest absent
  static constexpr auto fields = std::make_tuple(optional("url", &R::url));
};

template <>
struct record_io::Schema<skills::marketplace::OrveltSkillMarketInstallRequest> {
  using R = skills::marketplace::OrveltSkillMarketInstallRequest;
  static constexpr std::string_view name = "OrveltSkillMarketInstallRequest";
  static constexpr bool whole_default = true;
  static constexpr auto fields =
      std::make_tuple(optional("slug", &R::slug), optional("id", &R::id), optional("repo", &R::repo),
                      optional("refName", &R::ref_name), optional("ref", &R::ref));
};

}  // namespace vantor

namespace vantor::skills::marketplace {

VANTOR_DEFINE_RECORD_IO(OrveltSkillMarketplaceEntry)
VANTOR_DEFINE_RECORD_IO(OrveltSkillMarketplaceRequest)
VANTOR_DEFINE_RECORD_IO(OrveltSkillMarketInstallRequest)

Result<std::vector<OrveltSkillMarketplaceEntry>> marketplace_index_from_text(std::string_view text) {
  return record_io::from_text<std::vector<OrveltSkillMarketplaceEntry>>(text);
}

Result<OrveltSkillMarketplaceRequest> marketplace_request_from_value(Json payload) {
  return record_io::from_value<OrveltSkillMarketplaceRequest>(std::move(payload));
}

Result<OrveltSkillMarketInstallRequest> market_install_request_from_value(Json payload) {
  return record_io::from_value<OrveltSkillMarketInstallRequest>(std::move(payload));
}

}  // namespace vantor::skills::marketplace
