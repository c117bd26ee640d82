#include "skills/marketplace.h"

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(skills::marketplace::OrveltSkillMarketplaceEntry, "OrveltSkillMarketplaceEntry",
    required("id", &R::id), required("name", &R::name), required("author", &R::author),
    required("description", &R::description), required("repo", &R::repo));

// a short array leaves the rest absent
VANTOR_RECORD_ALL_DEFAULTED(skills::marketplace::OrveltSkillMarketplaceRequest, "OrveltSkillMarketplaceRequest",
    optional("url", &R::url));

VANTOR_RECORD_ALL_DEFAULTED(skills::marketplace::OrveltSkillMarketInstallRequest, "OrveltSkillMarketInstallRequest",
    optional("slug", &R::slug), optional("id", &R::id), optional("repo", &R::repo),
    optional("refName", &R::ref_name), optional("ref", &R::ref));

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
