#pragma once

// The records of the skill marketplace: the entries of its index document and the
// payloads of the marketplace listing and install requests. Each reads from an object
// (exact keys, unknown keys skipped) or from an array of its values in key order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::skills::marketplace {

// One index entry; every key is a required string.
struct OrveltSkillMarketplaceEntry {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string repo;  // any source form the repository installer accepts

  bool operator==(const OrveltSkillMarketplaceEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltSkillMarketplaceEntry);

// The payload of the marketplace listing.
struct OrveltSkillMarketplaceRequest {
  std::optional<std::string> url;  // an index to load instead of the default one

  bool operator==(const OrveltSkillMarketplaceRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltSkillMarketplaceRequest);

// The payload of a market install; null counts as absent.
struct OrveltSkillMarketInstallRequest {
  std::optional<std::string> slug;
  std::optional<std::string> id;
  std::optional<std::string> repo;
  std::optional<std::string> ref_name;  // "refName", used before "ref"
  std::optional<std::string> ref;

  bool operator==(const OrveltSkillMarketInstallRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltSkillMarketInstallRequest);

// The index document: one JSON array of entries; the first broken entry fails it all.
Result<std::vector<OrveltSkillMarketplaceEntry>> marketplace_index_from_text(std::string_view text);
Result<OrveltSkillMarketplaceRequest> marketplace_request_from_value(Json payload);
Result<OrveltSkillMarketInstallRequest> market_install_request_from_value(Json payload);

}  // namespace vantor::skills::marketplace
